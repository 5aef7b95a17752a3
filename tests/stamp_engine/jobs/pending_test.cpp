// test-labels: unit
#include "stamp_engine/jobs/pending.h"

#include "stamp_engine/foundation/fs_text.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <algorithm>
#include <filesystem>
#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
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

// An id that no process has now: the highest one the kernel says is free.
long long dead_pid() {
    long long max = 32768;
    if (auto text = slurp("/proc/sys/kernel/pid_max")) max = std::stoll(*text);
    for (long long pid = max - 1; pid > 300; --pid) {
        if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH) return pid;
    }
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
        const std::string rec = pending_ + "/r.txt";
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

TEST_F(PendingTest, NameThatIsNotUtf8KeepsItsBytes) {
    const std::string raw = file("clip\xff\xfe_stamped.mp4.part");
    const QString part = fs_decode(raw);
    _pending_add(part);
    const auto content = slurp(fs_encode(_pending_rec(part)));
    ASSERT_TRUE(content);
    EXPECT_EQ(*content, std::to_string(::getpid()) + "\n" + raw + "\n");
    // Another name that would read the same with the bytes replaced gets a
    // record of its own.
    EXPECT_NE(_pending_rec(part), _pending_rec(fs_decode(file("clip\xef\xbf\xbd\xef\xbf\xbd_stamped.mp4.part"))));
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
        {"further lines ignored", d + "\n@\nmore\nlines\n", "p_stamped.mp4.part", kFile, true, true},
        {"no final line end", d + "\n@", "q_stamped.mp4.part", kFile, true, true},
        {"a folder at the path", d + "\n@\n", "r_stamped.mp4.part", kFolder, false, false},
        {"a dangling link at the path", d + "\n@\n", "s_stamped.mp4.part", kDanglingLink, true, true},
        {"a name that is not UTF-8", d + "\n@\n", "t\xff\xfe_stamped.mp4.part", kFile, true, true},
        {"a path with a line break", d + "\n@\n", "u\nv_stamped.mp4.part", kFile, false, true},
        {"one line only", d + "\n", "w_stamped.mp4.part", kFile, false, false},
        {"one line, no line end", d, "w1_stamped.mp4.part", kFile, false, false},
        {"empty record", "", "x_stamped.mp4.part", kFile, false, false},
        {"id not UTF-8", "\xff" + d + "\n@\n", "y_stamped.mp4.part", kFile, false, false},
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
        const std::string rec = pending_ + "/rec" + std::to_string(i) + ".txt";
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

TEST_F(PendingTest, RecordThatCannotBeDeletedIsDeletedAtTheNextStart) {
    const auto [part, rec] = stale_part();

    // The partial file goes; the record's own deletion fails.
    detail::pending_calls().unlink = [](const char* p) -> int {
        if (std::string_view(p).ends_with(".txt")) {
            errno = EACCES;
            return -1;
        }
        return ::unlink(p);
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
    detail::pending_calls().unlink = counting_unlink;

    EXPECT_EQ(cleanup_stale_parts(), QStringList());
    EXPECT_EQ(g_unlinks, 1);  // the pass makes no retries
    EXPECT_TRUE(lexists(part));
    EXPECT_TRUE(lexists(rec));

    EXPECT_EQ(cleanup_stale_parts(), QStringList{fs_decode(part)});
    EXPECT_TRUE(entries(pending_).empty());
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
    _pending_add(part);
    _release_part(part);
    EXPECT_FALSE(lexists(fs_encode(part)));
    EXPECT_FALSE(lexists(fs_encode(_pending_rec(part))));

    // A file that will not go still loses its record.
    detail::pending_calls().sleep = recording_sleep;
    ASSERT_EQ(::mkdir(fs_encode(part).c_str(), 0755), 0);
    _pending_add(part);
    _release_part(part);
    EXPECT_TRUE(lexists(fs_encode(part)));
    EXPECT_FALSE(lexists(fs_encode(_pending_rec(part))));
}
