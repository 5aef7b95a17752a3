// test-labels: unit
#include "stamp_engine/jobs/pending.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/file_io.h"
#include "stamp_engine/foundation/fs_text.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <algorithm>
#include <filesystem>
#include <cerrno>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace stamp_engine;
using kf_test::EnvGuard;
using kf_test::TempDir;

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

std::optional<std::string> slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void spit(const std::string& p, const std::string& data) {
    std::ofstream(p, std::ios::binary) << data;
}

// An id that no process can have while a test runs: one past the most the
// kernel ever hands out (PID_MAX_LIMIT, 2^22 on 64-bit systems). The
// highest free id below pid_max, taken before, is the next one handed out
// once the ids wrap, and on a busy machine they wrap within a test.
long long dead_pid() {
    constexpr long long beyond_any = (1LL << 22) + 1;
    if (::kill(pid_t(beyond_any), 0) != 0 && errno == ESRCH) return beyond_any;
    return -1;
}

std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
}

// The pending folder lives in a private home for the whole test.
class PendingTest : public ::testing::Test {
protected:
    TempDir home_;
    TempDir files_;
    EnvGuard guard_{"HOME", home_.path().toStdString()};
    std::string pending_ = fs_encode(home_.path()) + "/.local/share/KronoFrame/pending";
    detail::PendingCalls saved_ = detail::pending_calls();
    void TearDown() override { detail::pending_calls() = saved_; }

    std::string file(const std::string& name) const { return fs_encode(files_.path()) + "/" + name; }

    // A partial file and its record, owned by a process that has ended.
    std::pair<std::string, std::string> stale_part() {
        const long long dead = dead_pid();
        EXPECT_GT(dead, 0);
        const std::string part = file("clip_stamped.mp4.part");
        spit(part, "video");
        std::filesystem::create_directories(pending_);
        const std::string rec = fs_encode(_pending_rec(fs_decode(part)));
        spit(rec, std::to_string(dead) + "\n" + part + "\n");
        return {part, rec};
    }
};

// The seams count and fake what the retry loop does.
int g_unlinks = 0;
int g_unlink_failures_left = 0;
std::vector<double> g_sleeps;
int counting_unlink(const char* p) {
    ++g_unlinks;
    if (g_unlink_failures_left > 0) {
        --g_unlink_failures_left;
        errno = EBUSY;
        return -1;
    }
    return ::unlink(p);
}
int counting_unlinkat(int dir, const char* name, int flags) {
    ++g_unlinks;
    if (g_unlink_failures_left > 0) {
        --g_unlink_failures_left;
        errno = EBUSY;
        return -1;
    }
    return ::unlinkat(dir, name, flags);
}
void recording_sleep(double s) { g_sleeps.push_back(s); }

}  // namespace

TEST_F(PendingTest, RecordNameAndContent) {
    const QString part = QStringLiteral("/home/ann/Videos/clip_stamped.mp4.part");
    const QString rec = _pending_rec(part);
    EXPECT_EQ(rec, fs_decode(pending_) + QStringLiteral("/4aefe770c7950aa943a96f0da7aaed5f934ef080.txt"));

    _pending_add(part);
    const std::string expected = std::to_string(::getpid()) + "\n/home/ann/Videos/clip_stamped.mp4.part\n";
    EXPECT_EQ(slurp(fs_encode(rec)), expected);

    // A stale record of the same path (a crashed run) is rewritten with
    // this process's id.
    spit(fs_encode(rec), "1\n/home/ann/Videos/clip_stamped.mp4.part\n");
    _pending_add(part);
    EXPECT_EQ(slurp(fs_encode(rec)), expected);

    _pending_remove(part);
    EXPECT_FALSE(lexists(fs_encode(rec)));
    _pending_remove(part);  // a missing record is no error
}

TEST_F(PendingTest, NameThatIsNotUtf8IsWrittenEscaped) {
    const std::string raw = file("clip\xff\xfe_stamped.mp4.part");
    const QString part = fs_decode(raw);
    _pending_add(part);
    const auto content = slurp(fs_encode(_pending_rec(part)));
    ASSERT_TRUE(content);
    // The record stays UTF-8 text; the name's own bytes come back from it.
    EXPECT_TRUE(QByteArrayView(content->data(), qsizetype(content->size())).isValidUtf8());
    EXPECT_EQ(*content, std::to_string(::getpid()) + "\npct:" +
                            QByteArray::fromStdString(raw).toPercentEncoding("/").toStdString() + "\n");
    // Another name that would read the same with the bytes replaced gets a
    // record of its own.
    EXPECT_NE(_pending_rec(part), _pending_rec(fs_decode(file("clip\xef\xbf\xbd\xef\xbf\xbd_stamped.mp4.part"))));
}

// A record is written for one path and the clean-up deletes that path and
// nothing else, however the path is spelled: a source named with a line
// break once made the next start delete the user's file named by the piece
// before the break, while the real partial file stayed for good.
TEST_F(PendingTest, CleanupDeletesExactlyTheRecordedPath) {
    const long long dead = dead_pid();
    ASSERT_GT(dead, 0);
    struct Case {
        const char* name;
        std::string part;   // the partial file's name in files_
        std::string piece;  // a user's file that must stay (empty: none)
    };
    const std::vector<Case> cases = {
        {"plain", "a_stamped.mp4.part", ""},
        {"line feed", "evil.part\nx_stamped.mp4.part", "evil.part"},
        {"carriage return", "bad.part\ry_stamped.mp4.part", "bad.part"},
        {"CR LF", "worse.part\r\nz_stamped.mp4.part", "worse.part"},
        {"Latin-1 bytes", "caf\xe9_stamped.mp4.part", ""},
        {"looks escaped", "pct:%41_stamped.mp4.part", ""},
        {"percent signs", "100%25_stamped.mp4.part", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string part = file(c.part);
        spit(part, "half a video");
        if (!c.piece.empty()) spit(file(c.piece), "the user's own file");
        _pending_add(fs_decode(part));
        // The job's process has died since.
        const std::string rec = fs_encode(_pending_rec(fs_decode(part)));
        auto content = slurp(rec);
        ASSERT_TRUE(content);
        content->replace(0, content->find('\n'), std::to_string(dead));
        spit(rec, *content);

        EXPECT_EQ(cleanup_stale_parts(), QStringList{fs_decode(part)});
        EXPECT_FALSE(lexists(part));
        EXPECT_FALSE(lexists(rec));
        if (!c.piece.empty()) {
            EXPECT_EQ(slurp(file(c.piece)), "the user's own file");
        }
    }
}

// Records written by older versions stay readable: a path with a line
// break was written as it stands, and is still known by the record's name.
TEST_F(PendingTest, OlderRecordOfAPathWithALineBreak) {
    const long long dead = dead_pid();
    ASSERT_GT(dead, 0);
    const std::string part = file("old\nclip_stamped.mp4.part");
    spit(part, "half a video");
    spit(file("old"), "keep");
    std::filesystem::create_directories(pending_);
    const std::string rec = fs_encode(_pending_rec(fs_decode(part)));
    spit(rec, std::to_string(dead) + "\n" + part + "\n");

    EXPECT_EQ(cleanup_stale_parts(), QStringList{fs_decode(part)});
    EXPECT_FALSE(lexists(part));
    EXPECT_FALSE(lexists(rec));
    EXPECT_EQ(slurp(file("old")), "keep");
}

TEST_F(PendingTest, MissingFolderIsMadeAndNothingIsCleaned) {
    ASSERT_FALSE(lexists(pending_));
    EXPECT_EQ(cleanup_stale_parts(), QStringList());
    struct stat st {};
    ASSERT_EQ(::stat(pending_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(PendingTest, AddWithoutDataFolderGoesOnSilently) {
    // The data folder's place is a file: no record, no exception.
    spit(fs_encode(home_.path()) + "/.local", "x");
    _pending_add(QStringLiteral("/v/clip_stamped.mp4.part"));
    _pending_remove(QStringLiteral("/v/clip_stamped.mp4.part"));
    EXPECT_EQ(cleanup_stale_parts(), QStringList());
}

TEST_F(PendingTest, CleanupPassTable) {
    const long long dead = dead_pid();
    ASSERT_GT(dead, 0);
    const std::string d = std::to_string(dead);
    const std::string own = std::to_string(::getpid());
    const std::string parent = std::to_string(::getppid());

    enum What { kFile, kFolder, kDanglingLink, kNothing };
    struct Case {
        const char* name;
        std::string record;  // "@" stands for the partial path
        std::string file;    // the partial file's name in files_
        What what;           // what sits at that path
        bool file_deleted;
        bool record_deleted;
    };
    const std::vector<Case> cases = {
        {"dead owner", d + "\n@\n", "a_stamped.mp4.part", kFile, true, true},
        {"dead owner, file gone", d + "\n@\n", "b_stamped.mp4.part", kNothing, false, true},
        {"dead owner, not a partial name", d + "\n@\n", "notes.txt", kFile, false, true},
        {"dead owner, .PART is not .part", d + "\n@\n", "c_stamped.mp4.PART", kFile, false, true},
        {"own id", own + "\n@\n", "d_stamped.mp4.part", kFile, false, false},
        {"live process of this user", parent + "\n@\n", "e_stamped.mp4.part", kFile, false, false},
        {"id zero", "0\n@\n", "f_stamped.mp4.part", kFile, false, false},
        {"negative id", "-" + d + "\n@\n", "g_stamped.mp4.part", kFile, false, false},
        {"minus one", "-1\n@\n", "g1_stamped.mp4.part", kFile, false, false},
        {"beyond process ids", "4294967296\n@\n", "h_stamped.mp4.part", kFile, false, false},
        {"beyond any number", "99999999999999999999999\n@\n", "i_stamped.mp4.part", kFile, false, false},
        {"letters", "abc\n@\n", "j_stamped.mp4.part", kFile, false, false},
        {"number and letters", d + "x\n@\n", "k_stamped.mp4.part", kFile, false, false},
        {"digits with a blank inside", d + " 1\n@\n", "k1_stamped.mp4.part", kFile, false, false},
        {"blanks around the id", "  " + d + " \t\n@\n", "l_stamped.mp4.part", kFile, true, true},
        {"plus sign", "+" + d + "\n@\n", "m_stamped.mp4.part", kFile, true, true},
        {"CR LF line ends", d + "\r\n@\r\n", "n_stamped.mp4.part", kFile, true, true},
        {"lone CR line ends", d + "\r@\r", "o_stamped.mp4.part", kFile, true, true},
        // Only the owner and the path, or those and one identity line, are
        // a record this program wrote: any other line after the path names
        // no file, so the record goes and the file stays.
        {"further lines after the path", d + "\n@\nmore\nlines\n", "p_stamped.mp4.part", kFile, false, true},
        {"a third line of numbers only", d + "\n@\n1:2:3\n", "p1_stamped.mp4.part", kFile, false, true},
        {"a third line with a blank for the mark", d + "\n@\nid 1:2:3\n", "p2_stamped.mp4.part", kFile, false,
         true},
        {"a blank third line", d + "\n@\n\n", "p3_stamped.mp4.part", kFile, false, true},
        {"a third line of control bytes", d + "\n@\n\x01\x02\x7f\n", "p4_stamped.mp4.part", kFile, false, true},
        {"a line after the identity", d + "\n@\n#\nmore\n", "p5_stamped.mp4.part", kFile, false, true},
        {"no final line end", d + "\n@", "q_stamped.mp4.part", kFile, true, true},
        {"a folder at the path", d + "\n@\n", "r_stamped.mp4.part", kFolder, false, false},
        {"a dangling link at the path", d + "\n@\n", "s_stamped.mp4.part", kDanglingLink, true, true},
        {"a record that is not UTF-8", d + "\n@\n", "t\xff\xfe_stamped.mp4.part", kFile, false, false},
        {"a path with a line break", d + "\n@\n", "u\nv_stamped.mp4.part", kFile, true, true},
        {"named for another path", d + "\n@\n", "z_stamped.mp4.part", kFile, false, false},
        {"one line only", d + "\n", "w_stamped.mp4.part", kFile, false, false},
        {"one line, no line end", d, "w1_stamped.mp4.part", kFile, false, false},
        {"empty record", "", "x_stamped.mp4.part", kFile, false, false},
        {"id not UTF-8", "\xff" + d + "\n@\n", "y_stamped.mp4.part", kFile, false, false},
        // "#" stands for the identity line of the file at the path. A record
        // whose identity cannot be read names no file: it goes, and the
        // file stays.
        {"the file's identity", d + "\n@\n#\n", "id1_stamped.mp4.part", kFile, true, true},
        {"the identity with blanks around it", d + "\n@\n  #\t\n", "id2_stamped.mp4.part", kFile, true, true},
        {"an identity that is no numbers", d + "\n@\nid:garbage\n", "id3_stamped.mp4.part", kFile, false, true},
        {"an identity of two numbers", d + "\n@\nid:2049:1234\n", "id4_stamped.mp4.part", kFile, false, true},
        {"an identity with a fourth number", d + "\n@\nid:1:2:3:4\n", "id5_stamped.mp4.part", kFile, false, true},
        {"a negative number in the identity", d + "\n@\nid:-1:2:3\n", "id6_stamped.mp4.part", kFile, false, true},
        {"a number beyond 64 bits in the identity", d + "\n@\nid:1:18446744073709551616:0\n",
         "id7_stamped.mp4.part", kFile, false, true},
        {"the identity in capitals", d + "\n@\nID:1:2:3\n", "id8_stamped.mp4.part", kFile, false, true},
        {"a blank line before the identity", d + "\n@\n\n#\n", "id9_stamped.mp4.part", kFile, false, true},
        {"the identity after another line", d + "\n@\nmore\n#\n", "id10_stamped.mp4.part", kFile, false, true},
        {"the identity twice", d + "\n@\n#\n#\n", "id11_stamped.mp4.part", kFile, false, true},
        {"a live owner's unreadable identity", own + "\n@\nid:garbage\n", "id12_stamped.mp4.part", kFile, false,
         false},
    };

    ASSERT_TRUE(std::filesystem::create_directories(pending_));
    QStringList expected;
    std::vector<std::string> records;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string path = file(c.file);
        switch (c.what) {
        case kFile: spit(path, "video"); break;
        case kFolder: ASSERT_EQ(::mkdir(path.c_str(), 0755), 0); break;
        case kDanglingLink: ASSERT_EQ(::symlink("/nowhere/at/all", path.c_str()), 0); break;
        case kNothing: break;
        }
        std::string body = c.record;
        if (const auto at = body.find('@'); at != std::string::npos) body.replace(at, 1, path);
        for (auto at = body.find('#'); at != std::string::npos; at = body.find('#'))
            body.replace(at, 1, detail::record_id_line(*regular_file_id(fs_decode(path))));
        // Each record under the name made from its path, except the one
        // named for another path.
        const std::string named_for = c.file == "z_stamped.mp4.part" ? file("other_stamped.mp4.part") : path;
        const std::string rec = fs_encode(_pending_rec(fs_decode(named_for)));
        spit(rec, body);
        records.push_back(rec);
        if (c.file_deleted) expected.append(fs_decode(path));
    }
    // A sub-folder among the records is skipped and kept.
    ASSERT_EQ(::mkdir((pending_ + "/sub").c_str(), 0755), 0);
    // The piece before the line break must not be deleted either.
    spit(file("u"), "keep");

    QStringList got = cleanup_stale_parts();
    got.sort();
    expected.sort();
    EXPECT_EQ(got, expected);

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string path = file(c.file);
        if (c.what != kNothing) {
            EXPECT_EQ(lexists(path), !c.file_deleted);
        }
        EXPECT_EQ(lexists(records[i]), !c.record_deleted);
    }
    EXPECT_TRUE(lexists(pending_ + "/sub"));
    EXPECT_EQ(slurp(file("u")), "keep");
}

// A folder of many records is shared out among threads: each record is
// still acted on as alone, and the paths deleted come back in the listing's
// order.
TEST_F(PendingTest, ManyRecordsAreCleanedAsEachAlone) {
    const long long dead = dead_pid();
    ASSERT_GT(dead, 0);
    ASSERT_TRUE(std::filesystem::create_directories(pending_));
    const std::string own = std::to_string(::getpid());
    constexpr int RECORDS = 1200;
    std::vector<std::string> kept;
    for (int i = 0; i < RECORDS; ++i) {
        // Every third record is a live owner's, every seventh names no
        // partial file; the rest are gone owners' partial files.
        const bool live = i % 3 == 0;
        const bool not_part = !live && i % 7 == 0;
        const std::string path = file("clip_" + std::to_string(i) + (not_part ? ".mp4" : "_stamped.mp4.part"));
        spit(path, "video");
        spit(fs_encode(_pending_rec(fs_decode(path))), (live ? own : std::to_string(dead)) + "\n" + path + "\n" +
                                                           detail::record_id_line(*regular_file_id(fs_decode(path))) +
                                                           "\n");
        if (live || not_part) kept.push_back(path);
    }
    // The records in the order the clean-up lists them, and the partial
    // file each names.
    QStringList expected;
    for (const std::string& name : entries(pending_)) {
        const auto body = slurp(pending_ + "/" + name);
        ASSERT_TRUE(body);
        const std::string path = body->substr(body->find('\n') + 1, body->find('\n', body->find('\n') + 1) -
                                                                       body->find('\n') - 1);
        if (body->starts_with(std::to_string(dead) + "\n") && path.ends_with(".part")) expected.append(fs_decode(path));
    }

    EXPECT_EQ(cleanup_stale_parts(), expected);
    for (const std::string& path : kept) EXPECT_TRUE(lexists(path)) << path;
    for (const QString& path : expected) EXPECT_FALSE(lexists(fs_encode(path))) << path.toStdString();
    // What stays is the live owners' records.
    EXPECT_EQ(entries(pending_).size(), std::size_t((RECORDS + 2) / 3));
}

// A path with a NUL byte in it, "<dir>/notes.txt\0.part", passed the ".part"
// test on its whole bytes while the existence check and the delete stopped
// at the NUL, so the start-up clean-up deleted the user's notes.txt. No file
// has such a path: the record goes and nothing is deleted.
TEST_F(PendingTest, ARecordedPathWithANulDeletesNothing) {
    const long long dead = dead_pid();
    ASSERT_GT(dead, 0);
    ASSERT_TRUE(std::filesystem::create_directories(pending_));
    struct Case {
        const char* name;
        std::string before_nul;  // the user's file the path names up to its NUL
        bool escaped;            // the path line in its "pct:" form
        bool with_id;            // an identity line of that file follows
    };
    const Case cases[] = {
        {"raw", "notes.txt", false, false},
        {"escaped", "letter.doc", true, false},
        {"raw, with the identity of the file before the NUL", "photo.jpg", false, true},
        {"escaped, with that identity", "song.mp3", true, true},
        {"raw, a partial name before the NUL", "other_stamped.mp4.part", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string victim = file(c.before_nul);
        spit(victim, "the user's own file");
        const std::string path = victim + std::string("\0", 1) + ".part";
        const std::string line =
            c.escaped ? "pct:" + QByteArray::fromStdString(path).toPercentEncoding("/").toStdString() : path;
        std::string body = std::to_string(dead) + "\n" + line + "\n";
        if (c.with_id) body += detail::record_id_line(*regular_file_id(fs_decode(victim))) + "\n";
        const std::string rec = fs_encode(_pending_rec(fs_decode(path)));
        spit(rec, body);

        EXPECT_EQ(cleanup_stale_parts(), QStringList());
        EXPECT_EQ(slurp(victim), "the user's own file");
        EXPECT_FALSE(lexists(rec)) << "a record that names no file is acted on at every start";
    }
}

// Claims record absolute paths. A record of a relative one would delete a
// file wherever the program was started from: it names no file, and goes.
TEST_F(PendingTest, ARecordedRelativePathDeletesNothing) {
    const long long dead = dead_pid();
    ASSERT_GT(dead, 0);
    ASSERT_TRUE(std::filesystem::create_directories(pending_));
    const std::string victim = file("clip_stamped.mp4.part");
    spit(victim, "a partial file of the user's own");
    const std::string relative = "clip_stamped.mp4.part";
    const std::string rec = fs_encode(_pending_rec(fs_decode(relative)));
    spit(rec, std::to_string(dead) + "\n" + relative + "\n");
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(std::filesystem::path(victim).parent_path());

    const QStringList removed = cleanup_stale_parts();
    std::filesystem::current_path(before);
    EXPECT_EQ(removed, QStringList());
    EXPECT_EQ(slurp(victim), "a partial file of the user's own");
    EXPECT_FALSE(lexists(rec)) << "a record that names no file is acted on at every start";
}

// What is at a job's own record name when it writes its record. The record
// is made anew, so nothing there is opened: a FIFO never holds the job, and
// a link never lets the record be written into a user's file. A crashed
// run's record, or a hard link, loses its name to the new record; anything
// else is refused with a sentence and left as it is.
TEST_F(PendingTest, AnEntryAtTheRecordsNameIsNeverOpened) {
    const QString part = fs_decode(file("clip_stamped.mp4.part"));
    const FileId id{1, 2, 3};
    ASSERT_TRUE(std::filesystem::create_directories(pending_));
    const std::string rec = fs_encode(_pending_rec(part));
    const std::string mine = file("mine.txt");
    int reader = -1;
    struct Case {
        const char* name;
        std::function<void()> make;
        bool refused;
        mode_t left;  // the type of what stays at the record's name
    };
    const std::vector<Case> cases = {
        {"a FIFO nobody reads", [&] { ASSERT_EQ(::mkfifo(rec.c_str(), 0600), 0); }, true, S_IFIFO},
        {"a FIFO with a reader",
         [&] {
             ASSERT_EQ(::mkfifo(rec.c_str(), 0600), 0);
             reader = ::open(rec.c_str(), O_RDONLY | O_NONBLOCK);
             ASSERT_GE(reader, 0);
         },
         true, S_IFIFO},
        {"a folder", [&] { ASSERT_EQ(::mkdir(rec.c_str(), 0700), 0); }, true, S_IFDIR},
        {"a link to a user's file", [&] { ASSERT_EQ(::symlink(mine.c_str(), rec.c_str()), 0); }, true, S_IFLNK},
        {"a dangling link", [&] { ASSERT_EQ(::symlink("/nowhere/at/all", rec.c_str()), 0); }, true, S_IFLNK},
        {"a hard link to a user's file", [&] { ASSERT_EQ(::link(mine.c_str(), rec.c_str()), 0); }, false, S_IFREG},
        {"a crashed run's record", [&] { spit(rec, "1\n/v/old.part\n"); }, false, S_IFREG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        spit(mine, "MINE");
        c.make();
        // In a child that a hung open cannot keep from ending.
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::alarm(5);
            int code = 0;
            try {
                _pending_add(part, id);
            } catch (const RuntimeError& e) {
                code = e.message() == detail::record_in_the_way_message(fs_decode(rec)) ? 2 : 3;
            } catch (...) {
                code = 4;
            }
            ::_exit(code);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status)) << "the record's open hung";
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.refused ? 2 : 0);
        struct stat st {};
        ASSERT_EQ(::lstat(rec.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & S_IFMT, c.left);
        if (!c.refused) {
            EXPECT_EQ(st.st_nlink, 1u);
            EXPECT_EQ(slurp(rec), std::to_string(pid) + "\n" + fs_encode(part) + "\n" + detail::record_id_line(id) +
                                      "\n");
        }
        EXPECT_EQ(slurp(mine), "MINE");
        if (reader >= 0) ::close(reader);
        reader = -1;
        if (S_ISDIR(st.st_mode)) ::rmdir(rec.c_str());
        else ::unlink(rec.c_str());
    }
}

TEST_F(PendingTest, RecordThatCannotBeDeletedIsDeletedAtTheNextStart) {
    const auto [part, rec] = stale_part();

    // The partial file goes; the record's own deletion fails.
    detail::pending_calls().unlinkat = [](int dir, const char* name, int flags) -> int {
        if (std::string_view(name).ends_with(".txt")) {
            errno = EACCES;
            return -1;
        }
        return ::unlinkat(dir, name, flags);
    };
    EXPECT_EQ(cleanup_stale_parts(), QStringList{fs_decode(part)});
    EXPECT_FALSE(lexists(part));
    EXPECT_TRUE(lexists(rec));

    detail::pending_calls() = saved_;
    EXPECT_EQ(cleanup_stale_parts(), QStringList());
    EXPECT_TRUE(entries(pending_).empty());
}

TEST_F(PendingTest, PartialFileThatCannotBeDeletedKeepsItsRecord) {
    const auto [part, rec] = stale_part();
    g_unlinks = 0;
    g_unlink_failures_left = 1;
    detail::pending_calls().unlinkat = counting_unlinkat;

    EXPECT_EQ(cleanup_stale_parts(), QStringList());
    EXPECT_EQ(g_unlinks, 1);  // the pass makes no retries
    EXPECT_TRUE(lexists(part));
    EXPECT_TRUE(lexists(rec));

    EXPECT_EQ(cleanup_stale_parts(), QStringList{fs_decode(part)});
    EXPECT_TRUE(entries(pending_).empty());
}

// A record of the path alone was deleted by that path, and a link on the
// way (a folder in the work folder turned into a link to a user's folder)
// made it delete the user's file of that name. Such a record deletes only
// where no part of its path is a link; a record that names its file's
// identity is checked on the entry it deletes, so a link on its way is
// harmless.
TEST_F(PendingTest, ARecordNeverDeletesThroughALink) {
    const long long dead = dead_pid();
    ASSERT_GT(dead, 0);
    const std::string user = file("user");
    const std::string work = file("work");
    std::filesystem::create_directories(user + "/deeper");
    std::filesystem::create_directories(work);
    std::filesystem::create_directories(pending_);
    ASSERT_EQ(::symlink(user.c_str(), (work + "/linkdir").c_str()), 0);
    ASSERT_EQ(::symlink(work.c_str(), file("worklink").c_str()), 0);

    struct Case {
        const char* name;
        std::string part;      // as the record names it
        std::string real;      // where the file is
        bool with_identity;
        bool deleted;
    };
    const std::vector<Case> cases = {
        {"path alone, its folder a link", work + "/linkdir/download.part", user + "/download.part", false, false},
        {"path alone, a link higher up", work + "/linkdir/deeper/download.part", user + "/deeper/download.part",
         false, false},
        {"path alone, the work folder reached by a link", file("worklink") + "/clip.part", work + "/clip.part",
         false, false},
        {"path alone, no link on the way", work + "/clip.part", work + "/clip.part", false, true},
        {"identity, its folder reached by a link", file("worklink") + "/clip.part", work + "/clip.part", true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        spit(c.real, "MINE");
        std::string content = std::to_string(dead) + "\n" + c.part + "\n";
        if (c.with_identity) content += detail::record_id_line(*regular_file_id(fs_decode(c.real))) + "\n";
        const std::string rec = fs_encode(_pending_rec(fs_decode(c.part)));
        spit(rec, content);

        EXPECT_EQ(cleanup_stale_parts(), c.deleted ? QStringList{fs_decode(c.part)} : QStringList());
        EXPECT_EQ(lexists(c.real), !c.deleted);
        if (!c.deleted) {
            EXPECT_EQ(slurp(c.real), "MINE");
        }
        EXPECT_FALSE(lexists(rec)) << "the record goes either way";
        ::unlink(c.real.c_str());
    }
    EXPECT_TRUE(lexists(work + "/linkdir"));
}

// The clean-up opened each record by the pending folder's name: a link to a
// user's folder put at that name made it read and remove the record-shaped
// files there. The folder is opened once, never through a link at its name,
// and every record is read and removed through that handle.
TEST_F(PendingTest, ThePendingFolderIsTheOneListed) {
    const long long dead = dead_pid();
    ASSERT_GT(dead, 0);
    const std::string user = file("user");
    const std::string work = file("work");
    std::filesystem::create_directories(user);
    std::filesystem::create_directories(work);
    std::filesystem::create_directories(pending_);
    // Records of ended owners, and files of the same names and contents in
    // the user's folder: everything a record needs to be acted on.
    constexpr int RECORDS = 40;
    std::vector<std::string> names;
    for (int i = 0; i < RECORDS; ++i) {
        const std::string part = work + "/file" + std::to_string(i) + ".part";
        spit(part, "half a video");
        const std::string rec = fs_encode(_pending_rec(fs_decode(part)));
        const std::string name = rec.substr(rec.rfind('/') + 1);
        names.push_back(name);
        spit(user + "/" + name, std::to_string(dead) + "\n" + part + "\n");
        spit(rec, std::to_string(dead) + "\n" + part + "\n");
    }
    const auto user_files_stay = [&] {
        for (const std::string& name : names) EXPECT_TRUE(lexists(user + "/" + name)) << name;
    };

    // The pending folder is a link to the user's folder before the clean-up
    // starts: nothing is listed through it.
    const std::string moved = pending_ + ".real";
    ASSERT_EQ(::rename(pending_.c_str(), moved.c_str()), 0);
    ASSERT_EQ(::symlink(user.c_str(), pending_.c_str()), 0);
    EXPECT_EQ(cleanup_stale_parts(), QStringList());
    user_files_stay();
    ASSERT_EQ(::unlink(pending_.c_str()), 0);
    ASSERT_EQ(::rename(moved.c_str(), pending_.c_str()), 0);

    // Swapped for the link once the clean-up has listed the folder and
    // removed its first entry: the rest still comes from the folder listed.
    static std::string g_pending, g_moved, g_user;
    static bool g_swapped;
    g_pending = pending_;
    g_moved = moved;
    g_user = user;
    g_swapped = false;
    detail::pending_calls().unlinkat = [](int dir, const char* name, int flags) -> int {
        const int r = ::unlinkat(dir, name, flags);
        if (!g_swapped) {
            g_swapped = true;
            ::rename(g_pending.c_str(), g_moved.c_str());
            ::symlink(g_user.c_str(), g_pending.c_str());
        }
        return r;
    };
    const QStringList removed = cleanup_stale_parts();
    detail::pending_calls() = saved_;
    EXPECT_TRUE(g_swapped);
    user_files_stay();
    EXPECT_TRUE(entries(moved).empty()) << "every record of the folder listed is handled";
    EXPECT_EQ(removed.size(), RECORDS);
    EXPECT_TRUE(entries(work).empty());
}

TEST_F(PendingTest, TwoCopiesLeaveEachOthersRecordsAlone) {
    // A record written through the normal path by this process, read by a
    // pass of "another copy" (the same process id here counts as alive).
    const std::string part = file("clip_stamped.mp4.part");
    spit(part, "");
    _pending_add(fs_decode(part));
    EXPECT_EQ(cleanup_stale_parts(), QStringList());
    EXPECT_TRUE(lexists(part));
    EXPECT_TRUE(lexists(fs_encode(_pending_rec(fs_decode(part)))));
}

TEST(PidAlive, Table) {
    const long long dead = dead_pid();
    ASSERT_GT(dead, 0);
    struct Case {
        long long pid;
        bool alive;
    };
    const Case cases[] = {
        {::getpid(), true},
        {::getppid(), true},
        {dead, false},
        {0, false},          // would be this process's group
        {-1, false},         // would be every process
        {-dead, false},
        {4294967296LL, false},
    };
    for (const auto& c : cases) EXPECT_EQ(_pid_alive(c.pid), c.alive) << c.pid;
}

TEST_F(PendingTest, SilentRemove) {
    g_unlinks = 0;
    g_sleeps.clear();
    detail::pending_calls().unlink = counting_unlink;
    detail::pending_calls().sleep = recording_sleep;

    // Missing: returns at once.
    _silent_remove(fs_decode(file("missing")));
    EXPECT_EQ(g_unlinks, 0);
    EXPECT_TRUE(g_sleeps.empty());

    // Busy twice, then gone.
    spit(file("busy"), "x");
    g_unlink_failures_left = 2;
    _silent_remove(fs_decode(file("busy")));
    EXPECT_FALSE(lexists(file("busy")));
    EXPECT_EQ(g_unlinks, 3);
    EXPECT_EQ(g_sleeps, (std::vector<double>{0.15, 0.15}));

    // A folder never goes: 20 tries and 20 waits, 3 s in all, silently.
    g_unlinks = 0;
    g_sleeps.clear();
    ASSERT_EQ(::mkdir(file("dir.part").c_str(), 0755), 0);
    _silent_remove(fs_decode(file("dir.part")));
    EXPECT_TRUE(lexists(file("dir.part")));
    EXPECT_EQ(g_unlinks, 20);
    EXPECT_EQ(g_sleeps, std::vector<double>(20, 0.15));
}

TEST_F(PendingTest, ReleaseDeletesFileThenRecord) {
    const QString part = fs_decode(file("clip_stamped.mp4.part"));
    spit(fs_encode(part), "half a video");
    const FileId made = *regular_file_id(part);
    _pending_add(part, made);
    _release_part(part, made);
    EXPECT_FALSE(lexists(fs_encode(part)));
    EXPECT_FALSE(lexists(fs_encode(_pending_rec(part))));

    // A file that will not go still loses its record.
    detail::pending_calls().sleep = recording_sleep;
    detail::pending_calls().unlink = [](const char* p) -> int {
        if (std::string_view(p).ends_with(".part")) {
            errno = EBUSY;
            return -1;
        }
        return ::unlink(p);
    };
    spit(fs_encode(part), "half a video");
    const FileId stuck = *regular_file_id(part);
    _pending_add(part, stuck);
    _release_part(part, stuck);
    EXPECT_TRUE(lexists(fs_encode(part)));
    EXPECT_FALSE(lexists(fs_encode(_pending_rec(part))));
}

// The release of a failed job went by the partial file's name alone: a file
// put at that name while the job ran was deleted in its stead. Only the
// file the claim made goes; whatever stands there instead stays, and the
// record goes all the same.
TEST_F(PendingTest, ReleaseLeavesAnEntryThatTookThePartialFilesPlace) {
    const QString part = fs_decode(file("clip_stamped.mp4.part"));
    const std::string native = fs_encode(part);
    struct Case {
        const char* name;
        std::function<void()> swap;
    };
    const Case cases[] = {
        {"another file", [&] { spit(native, "MINE"); }},
        {"a link to another file", [&] {
             spit(file("mine.txt"), "MINE");
             ASSERT_EQ(::symlink(file("mine.txt").c_str(), native.c_str()), 0);
         }},
        {"a folder", [&] { ASSERT_EQ(::mkdir(native.c_str(), 0755), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        spit(native, "half a video");
        const FileId made = *regular_file_id(part);
        _pending_add(part, made);
        ASSERT_EQ(::unlink(native.c_str()), 0);
        c.swap();
        _release_part(part, made);
        EXPECT_TRUE(lexists(native));
        EXPECT_FALSE(lexists(fs_encode(_pending_rec(part))));
        std::filesystem::remove_all(native);
    }
    EXPECT_EQ(slurp(file("mine.txt")), "MINE");

    // Swapped in between two tries of a busy file: the second try stops.
    spit(native, "half a video");
    const FileId made = *regular_file_id(part);
    static std::string g_native;
    g_native = native;
    detail::pending_calls().unlink = [](const char*) -> int {
        ::unlink(g_native.c_str());
        spit(g_native, "MINE");
        errno = EBUSY;
        return -1;
    };
    detail::pending_calls().sleep = recording_sleep;
    _release_part(part, made);
    detail::pending_calls() = saved_;
    EXPECT_EQ(slurp(native), "MINE");
}

// A record that names the file its claim made: the start-up clean-up
// deletes that file and nothing that took its place.
TEST_F(PendingTest, CleanupDeletesOnlyTheRecordedFile) {
    const long long dead = dead_pid();
    ASSERT_GT(dead, 0);
    struct Case {
        const char* name;
        std::function<void(const std::string& part)> swap;  // after the record is written
        bool deleted;
    };
    const std::vector<Case> cases = {
        {"the claimed file", [](const std::string&) {}, true},
        {"another file", [](const std::string& part) {
             // Made later than the claimed file, as a user's file always is:
             // a file made on the inode just freed within the same tick of
             // the file system's clock could not be told from the deleted
             // one, and a test this fast could make it so.
             const auto claimed = regular_file_id(fs_decode(part));
             for (int tries = 0; tries < 50; ++tries) {
                 ::unlink(part.c_str());
                 spit(part, "MINE");
                 if (regular_file_id(fs_decode(part)) != claimed) break;
                 std::this_thread::sleep_for(std::chrono::milliseconds(20));
             }
         }, false},
        {"a link", [this](const std::string& part) {
             ::unlink(part.c_str());
             spit(file("mine.txt"), "MINE");
             ASSERT_EQ(::symlink(file("mine.txt").c_str(), part.c_str()), 0);
         }, false},
        {"a dangling link", [](const std::string& part) {
             ::unlink(part.c_str());
             ASSERT_EQ(::symlink("/nowhere/at/all", part.c_str()), 0);
         }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string part = file("clip_stamped.mp4.part");
        spit(part, "half a video");
        _pending_add(fs_decode(part), regular_file_id(fs_decode(part)));
        const std::string rec = fs_encode(_pending_rec(fs_decode(part)));
        auto content = slurp(rec);
        ASSERT_TRUE(content);
        content->replace(0, content->find('\n'), std::to_string(dead));
        spit(rec, *content);
        c.swap(part);

        EXPECT_EQ(cleanup_stale_parts(), c.deleted ? QStringList{fs_decode(part)} : QStringList());
        EXPECT_EQ(lexists(part), !c.deleted);
        EXPECT_FALSE(lexists(rec)) << "the record stays and is acted on at every start";
        if (!c.deleted && c.name != std::string("a dangling link")) {
            EXPECT_EQ(slurp(part), "MINE");
        }
        ::unlink(part.c_str());
    }
}

TEST(RecordId, WrittenAndRead) {
    EXPECT_EQ(detail::record_id_line({2049, 1234567, 1700000000123456789}), "id:2049:1234567:1700000000123456789");
    struct Case {
        const char* line;
        std::optional<FileId> id;
    };
    const Case cases[] = {
        {"id:2049:1234567:1700000000123456789", FileId{2049, 1234567, 1700000000123456789}},
        {" id:0:18446744073709551615:0\t", FileId{0, 18446744073709551615ULL, 0}},
        {"id:1:18446744073709551616:0", std::nullopt},
        {"id:1:2", std::nullopt},
        {"id:1:2:", std::nullopt},
        {"id::2:3", std::nullopt},
        {"id:1:2:3:4", std::nullopt},
        {"id:-1:2:3", std::nullopt},
        {"id:+1:2:3", std::nullopt},
        {"id:1 :2:3", std::nullopt},
        {"ID:1:2:3", std::nullopt},
        {"more", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(detail::parse_record_id(c.line), c.id) << c.line;
}
