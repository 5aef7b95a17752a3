// test-labels: unit
#include "stamp_engine/jobs/output_names.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/jobs/pending.h"
#include "support/fake_tools.h"
#include "support/file_bytes.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <latch>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace stamp_engine;
using kf_test::EnvGuard;
using kf_test::lexists;
using kf_test::raised;
using kf_test::spit;
using kf_test::TempDir;

namespace {

QString q(const char* utf8) { return QString::fromUtf8(utf8); }

// An absent or unopenable file gives nullopt rather than an empty string, so a comparison with
// expected contents fails for a missing file and an empty file still counts as present.
std::optional<std::string> slurp(const QString& p) {
    std::ifstream in(fs_encode(p), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Pending records go to a private home; the seams are put back after each
// test.
class NamesTest : public ::testing::Test {
protected:
    // The home and the working folder are separate, so pending records never show up among the
    // entries that a test counts in dir_. The home must be declared before guard_, whose
    // initialiser reads its path.
    TempDir home_;
    TempDir dir_;
    EnvGuard guard_{"HOME", home_.path().toStdString()};
    // Both tables are copied while the fixture is constructed, which is before any SetUp runs.
    // TearDown therefore puts back the real calls, even when a derived fixture has installed its
    // fakes.
    detail::RenameCalls saved_ = detail::rename_calls();
    detail::PendingCalls saved_pending_ = detail::pending_calls();
    void TearDown() override {
        detail::rename_calls() = saved_;
        detail::pending_calls() = saved_pending_;
    }

    QString path(const char* name) const { return dir_.file(q(name)); }
    // The record is looked up from the path of the partial file, not from the final name. lexists
    // counts any entry at that name, including a link that leads nowhere.
    bool has_record(const QString& part) const { return lexists(_pending_rec(part)); }
};

}  // namespace

// Only the part after the last dot is dropped, so a.tar.gz gives a.tar. Dots at the very start do
// not begin an extension: .mov and ..mov stay whole. A dot in a folder's name, as in /v.d/clip,
// has no effect.
TEST(OutputNames, Stem) {
    const std::pair<const char*, const char*> cases[] = {
        {"/v/clip.MOV", "clip"}, {"/v/a.tar.gz", "a.tar"}, {"/v/.mov", ".mov"},  {"/v/clip", "clip"},
        {"/v/..mov", "..mov"},   {"/v/a.", "a"},           {"clip.mp4", "clip"}, {"/v.d/clip", "clip"},
        {"/v/clip_stamped (2).mp4", "clip_stamped (2)"},
    };
    for (const auto& [p, stem] : cases) EXPECT_EQ(_stem(q(p)), q(stem)) << p;
}

// Empty parts and "." vanish and ".." takes back the part before it, so /a//b/./c/../d becomes
// /a/b/d. Going up from the root stays at the root. A relative path is put below the working
// directory, and an empty one is that directory.
TEST(OutputNames, Abspath) {
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    const QString cwd = fs_decode(here);
    const std::pair<const char*, QString> cases[] = {
        {"/a//b/./c/../d", q("/a/b/d")},
        {"/../..", q("/")},
        {"/a/b/", q("/a/b")},
        {"x/y", cwd + q("/x/y")},
        {"", cwd},
    };
    for (const auto& [p, abs] : cases) EXPECT_EQ(_abspath(q(p)), abs) << p;
}

// The stem has to end in _stamped, in any case of letters, optionally followed by one blank and a
// number in round brackets. The number is not checked for sense, so (0) passes, while empty
// brackets, letters or a second counter fail.
TEST(OutputNames, IsStampedName) {
    const std::pair<const char*, bool> cases[] = {
        {"clip_stamped.mp4", true},
        {"Clip_STAMPED (12).MOV", true},
        {"clip_joined_stamped.mp4", true},
        {"/x/y/a_stamped", true},
        {"a_stamped (0).jpg", true},
        {"/a_stamped.d/clip.mp4", false},       // the folder does not count
        {"clip_stamped(2).mp4", false},         // no blank
        {"clip_stamped (2) (3).mp4", false},
        {"stamped.mp4", false},                 // no underscore
        {"clip_stamped.mp4.part", false},       // its stem is clip_stamped.mp4
        {"clip_stamped (a).mp4", false},
        {"clip_stamped ().mp4", false},
        {"clip.mp4", false},
    };
    for (const auto& [p, expected] : cases) EXPECT_EQ(is_stamped_name(q(p)), expected) << p;
    // A name whose bytes are not UTF-8 is judged by its readable part.
    EXPECT_TRUE(is_stamped_name(fs_decode("/v/\xff\xfe_stamped (2).mp4")));
    // The undecodable byte sits after _stamped here, so the stem no longer ends in the mark. In
    // the name above, such bytes come before it and do no harm.
    EXPECT_FALSE(is_stamped_name(fs_decode("/v/clip_stamped\xff.mp4")));
}

// A name is free only when neither it nor the same name with .part is present, and the lowest free
// counter wins. With clip_stamped.mp4 and clip_stamped (3).mp4 present, the gap at (2) is used.
// With a folder at the first name and another at (2)'s partial name, the answer is (3).
TEST_F(NamesTest, NextFreeNameTable) {
    // The dangling link is there because a check that follows links would call such a name free,
    // although an exclusive create at it would fail.
    enum Kind { kFile, kFolder, kDanglingLink };
    struct Case {
        const char* src;                  // in its own sub-folder
        std::vector<std::pair<const char*, Kind>> present;
        const char* expected;
        bool join = false;
    };
    const std::vector<Case> cases = {
        {"clip.MOV", {}, "clip_stamped.mp4"},
        {"clip.MOV", {{"clip_stamped.mp4", kFile}}, "clip_stamped (2).mp4"},
        {"clip.MOV", {{"clip_stamped.mp4.part", kFile}}, "clip_stamped (2).mp4"},
        {"clip.MOV", {{"clip_stamped.mp4", kFile}, {"clip_stamped (3).mp4", kFile}}, "clip_stamped (2).mp4"},
        {"clip.MOV", {{"clip_stamped.mp4.part", kDanglingLink}}, "clip_stamped (2).mp4"},
        {"clip.MOV", {{"clip_stamped.mp4", kDanglingLink}}, "clip_stamped (2).mp4"},
        {"clip.MOV", {{"clip_stamped.mp4", kFolder}, {"clip_stamped (2).mp4.part", kFolder}},
         "clip_stamped (3).mp4"},
        {"clip.MOV", {{"clip_stamped (2).mp4", kFile}}, "clip_stamped.mp4"},
        {"clip.MOV", {{"Clip_stamped.mp4", kFile}}, "clip_stamped.mp4"},  // exact comparison on Linux
        {"a.tar.gz", {}, "a.tar_stamped.mp4"},
        {".mov", {}, ".mov_stamped.mp4"},
        {"clip_stamped.mp4", {}, "clip_stamped_stamped.mp4"},
        {"beach.MOV", {}, "beach_joined_stamped.mp4", true},
        {"beach.MOV", {{"beach_joined_stamped.mp4", kFile}}, "beach_joined_stamped (2).mp4", true},
        {"beach.MOV", {{"beach_joined_stamped.mp4.part", kDanglingLink}}, "beach_joined_stamped (2).mp4", true},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.src);
        // Each case gets a numbered folder of its own, so that entries laid out for one case
        // cannot take names in the next.
        const QString sub = dir_.file(QString::number(++i));
        ASSERT_EQ(::mkdir(fs_encode(sub).c_str(), 0755), 0);
        const QString src = sub + QLatin1Char('/') + q(c.src);
        spit(src, "original");
        for (const auto& [name, kind] : c.present) {
            const std::string p = fs_encode(sub + QLatin1Char('/') + q(name));
            // The path was turned into bytes for mkdir and symlink, and is decoded again here
            // because spit is given a QString.
            if (kind == kFile) spit(fs_decode(p), "x");
            if (kind == kFolder) {
                ASSERT_EQ(::mkdir(p.c_str(), 0755), 0);
            }
            if (kind == kDanglingLink) {
                ASSERT_EQ(::symlink("/nowhere/at/all", p.c_str()), 0);
            }
        }
        // The join rule differs only in its suffix, _joined_stamped in place of _stamped. Both
        // rules take the source's folder when no output folder is passed, which is why the
        // expected path starts with sub.
        const QString got = c.join ? join_output_path(src) : output_path_for(src);
        EXPECT_EQ(got, sub + QLatin1Char('/') + q(c.expected));
        // Naming creates nothing.
        EXPECT_FALSE(lexists(got));
    }
}

// The folder /out does not exist at this point: both rules work out a path without needing it on
// disk. "//out/./x/../" comes down to "/out", with x taken back by the ".." after it.
TEST_F(NamesTest, OutputFolderIsMadeAbsoluteAndNormalised) {
    const QString src = path("clip.mov");
    EXPECT_EQ(output_path_for(src, dir_.path() + q("//out/./x/../")), dir_.path() + q("/out/clip_stamped.mp4"));
    EXPECT_EQ(join_output_path(src, dir_.path() + q("/out")), dir_.path() + q("/out/clip_joined_stamped.mp4"));
}

// "a/link/../clip.mp4" opens the clip beside the link's target, not the
// one in a/: the name the job stamps, the copy's folder and the checks
// must all be the file the system opens.
TEST_F(NamesTest, DotDotAfterALinkIsTakenAsTheSystemTakesIt) {
    const QString root = dir_.path();
    ASSERT_TRUE(std::filesystem::create_directories(fs_path(root + q("/real/sub"))));
    ASSERT_TRUE(std::filesystem::create_directories(fs_path(root + q("/a"))));
    // A relative link target counts from the folder that holds the link, so a/link leads to
    // real/sub, and going up from there lands in real, not in a.
    ASSERT_EQ(::symlink("../real/sub", fs_encode(root + q("/a/link")).c_str()), 0);
    // The two clips hold different text, so the comparison by contents further down can tell which
    // of them a path leads to.
    spit(root + q("/real/clip.mp4"), "the clip the system opens");
    spit(root + q("/a/clip.mp4"), "another clip");

    const struct Case {
        const char* given;
        const char* resolved;  // below root
    } cases[] = {
        {"/a/link/../clip.mp4", "/real/clip.mp4"},
        {"/a/link/./../clip.mp4", "/real/clip.mp4"},
        {"/a/link/sub2/../../clip.mp4", "/real/clip.mp4"},  // sub2 does not exist: text
        {"/a/link/x.mp4", "/a/link/x.mp4"},                  // a link without ".." stays
        {"/a/missing/../clip.mp4", "/a/clip.mp4"},           // nothing to follow
        {"/a/../a/clip.mp4", "/a/clip.mp4"},
    };
    // In the sub2 case, the missing sub2 is cancelled as text by the first "..", which leaves
    // a/link/.., and the link is then followed to real. Following links only on the whole path
    // would miss this, as sub2 is not on disk.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(_abspath(root + q(c.given)), root + q(c.resolved));
    }
    // It is the very file the system opens.
    EXPECT_EQ(slurp(root + q("/a/link/../clip.mp4")), slurp(_abspath(root + q("/a/link/../clip.mp4"))));

    // The copy goes beside that file, and an output folder given with ".."
    // after the link is the one the system makes.
    EXPECT_EQ(output_path_for(root + q("/a/link/../clip.mp4")), root + q("/real/clip_stamped.mp4"));
    // The folder out exists in neither place. Only the part of the path up to the link can be
    // looked up on disk, and the missing last name is added to the result.
    EXPECT_EQ(output_path_for(root + q("/a/clip.mp4"), root + q("/a/link/../out")),
              root + q("/real/out/clip_stamped.mp4"));
    StampSettings st;
    st.out_dir = root + q("/a/link/../made");
    // The claim, unlike the naming rules, makes the output folder, so a wrong reading of ".."
    // would leave a stray folder behind. The check that a/made is absent looks for just that.
    const PartClaim c = _claim_part(_abspath(root + q("/a/link/../clip.mp4")), st);
    EXPECT_EQ(c.final, root + q("/real/made/clip_stamped.mp4"));
    EXPECT_TRUE(lexists(root + q("/real/made/clip_stamped.mp4.part")));
    EXPECT_FALSE(lexists(root + q("/a/made")));
    // The claim was never finished, so its partial file is given back by hand. The id goes along
    // with the path, as it tells the file the claim made from another one at that name.
    _release_part(c.part, c.id);
}

TEST_F(NamesTest, NameThatIsNotUtf8KeepsItsBytes) {
    // The bytes ff and fe can never occur in UTF-8. The name has to survive the way into a QString
    // and back unchanged, or the job would look for a file that does not exist.
    const std::string raw_src = fs_encode(dir_.path()) + "/clip\xff\xfe.mov";
    spit(fs_decode(raw_src), "original");
    StampSettings st;
    const PartClaim c = _claim_part(fs_decode(raw_src), st);
    EXPECT_EQ(fs_encode(c.final), fs_encode(dir_.path()) + "/clip\xff\xfe_stamped.mp4");
    struct stat sb {};
    // The name is spelled out in raw bytes instead of encoding c.part, so an error shared by
    // decoding and encoding cannot hide here.
    EXPECT_EQ(::lstat((fs_encode(dir_.path()) + "/clip\xff\xfe_stamped.mp4.part").c_str(), &sb), 0);
    EXPECT_TRUE(has_record(c.part));
    // The next copy sees the partial file by its bytes.
    EXPECT_EQ(fs_encode(output_path_for(fs_decode(raw_src))),
              fs_encode(dir_.path()) + "/clip\xff\xfe_stamped (2).mp4");
    // Finishing moves the partial file to its final name and drops the record. It gives back the
    // claimed name itself, because nothing took that name in the meantime.
    EXPECT_EQ(_finish_part(c.part, fs_decode(raw_src), c.final), c.final);
    EXPECT_TRUE(lexists(c.final));
    EXPECT_FALSE(has_record(c.part));
}

TEST_F(NamesTest, ClaimCreatesAnEmptyPartialFileWithItsRecord) {
    const QString src = path("clip.MOV");
    spit(src, "original");
    // The umask is set so that the expected mode does not depend on who runs the test: 0666
    // without the bits of 022 is 0644. It belongs to the whole process, so it is put back straight
    // after the claim.
    const mode_t old_mask = ::umask(022);
    const PartClaim c = _claim_part(src, StampSettings{});
    ::umask(old_mask);
    EXPECT_EQ(c.final, path("clip_stamped.mp4"));
    EXPECT_EQ(c.part, path("clip_stamped.mp4.part"));
    struct stat sb {};
    ASSERT_EQ(::lstat(fs_encode(c.part).c_str(), &sb), 0);
    EXPECT_TRUE(S_ISREG(sb.st_mode));
    EXPECT_EQ(sb.st_size, 0);
    // A stamped copy is not a program: 0666 before the umask.
    EXPECT_EQ(sb.st_mode & 07777, 0644u);
    // The record names the file the claim made, so that no later start
    // deletes another one put at its name.
    EXPECT_EQ(c.id, regular_file_id(c.part));
    // The record has three lines, each with its line end: the id of the claiming process, the
    // partial file's path in raw bytes, and the line that identifies the file.
    EXPECT_EQ(slurp(_pending_rec(c.part)), std::to_string(::getpid()) + "\n" + fs_encode(c.part) + "\n" +
                                               detail::record_id_line(c.id) + "\n");
    EXPECT_FALSE(lexists(c.final));

    // The claimed name is taken for the next job.
    EXPECT_EQ(_claim_part(src, StampSettings{}).final, path("clip_stamped (2).mp4"));
}

// A child is given the claimed file under the descriptor's own number, so
// that number is never one of the child's standard ones, even in an
// application started without a standard input, whose next file gets 0.
TEST_F(NamesTest, ClaimHoldsItsFileAboveTheStandardDescriptors) {
    const QString src = path("clip.mov");
    spit(src, "original");
    // Descriptor 0 is kept under another number while it is closed. The system hands out the
    // lowest free number, so the next file the claim opens would get 0 unless the claim moves it
    // higher.
    const int saved = ::dup(0);
    ASSERT_GE(saved, 0);
    ::close(0);
    std::optional<PartClaim> c;
    // Whatever the claim throws is held back until descriptor 0 is restored, as leaving early
    // would run the remaining tests without a standard input. A failed claim then shows as an
    // empty c.
    try {
        c = _claim_part(src, StampSettings{});
    } catch (...) {
    }
    ::dup2(saved, 0);
    ::close(saved);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->held);
    EXPECT_GE(c->held->get(), 3);
    // The id read through the descriptor must match the one in the claim, which shows that the
    // held descriptor and the recorded file are the same file and not merely the same name.
    EXPECT_EQ(regular_file_id(c->held->get()), c->id);
    EXPECT_EQ(::fcntl(c->held->get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << "no other child may get it";
}

// Something that is not a record at the name of the claim's record (here a
// FIFO that someone reads, so that a claim that opened it would not hang):
// the claim is refused with a sentence and leaves no partial file; the
// FIFO stays.
TEST_F(NamesTest, SomethingInTheWayOfTheRecordRefusesTheClaim) {
    const QString src = path("clip.mov");
    spit(src, "original");
    const QString part = path("clip_stamped.mp4.part");
    const std::string rec = fs_encode(_pending_rec(part));
    ASSERT_EQ(::mkfifo(rec.c_str(), 0600), 0);
    // O_NONBLOCK lets the read end open although nobody writes yet. With a reader present, an open
    // for writing succeeds at once instead of blocking, so a wrong claim ends in a failed check
    // and not in a hung test.
    const int reader = ::open(rec.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(raised([&] { _claim_part(src, StampSettings{}); }),
              std::make_pair(std::string("RuntimeError"), detail::record_in_the_way_message(fs_decode(rec))));
    ::close(reader);
    EXPECT_FALSE(lexists(part));
    struct stat st {};
    ASSERT_EQ(::lstat(rec.c_str(), &st), 0);
    // The entry is checked with lstat for its type, since a claim that removed the FIFO and wrote
    // a plain record in its place would still leave something at that name.
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(NamesTest, ClaimMakesTheOutputFolder) {
    const QString src = path("clip.mov");
    spit(src, "original");
    StampSettings st;
    st.out_dir = dir_.path() + q("/out/new/sub");
    EXPECT_EQ(_claim_part(src, st).final, dir_.path() + q("/out/new/sub/clip_stamped.mp4"));
    // A path passed as the third argument is used as it is. It wins over out_dir, which is still
    // set to out/new/sub here, and its missing folders are made just the same.
    const PartClaim fixed = _claim_part(src, st, dir_.path() + q("/fixed/a/b.mp4"));
    EXPECT_EQ(fixed.final, dir_.path() + q("/fixed/a/b.mp4"));
    EXPECT_TRUE(lexists(fixed.part));
}

TEST_F(NamesTest, ClaimRefusals) {
    const QString src = path("clip.mov");
    spit(src, "original");
    spit(path("taken.mp4"), "someone's file");
    spit(path("busy.mp4.part"), "another job");
    ASSERT_EQ(::mkdir(fs_encode(path("folder.mp4")).c_str(), 0755), 0);
    // This link leads to the original itself, yet the refusal expected for it is that of an
    // existing name. What lies at the name decides, not where it leads.
    ASSERT_EQ(::symlink(fs_encode(src).c_str(), fs_encode(path("link.mp4")).c_str()), 0);
    spit(path("file"), "a file where a folder should be");
    ASSERT_EQ(::symlink(fs_encode(path("nowhere")).c_str(), fs_encode(path("gone")).c_str()), 0);
    // The name has 247 + 4 = 251 bytes, within the usual limit of 255. With .part it has 256, one
    // too many, so the partial file's create is what fails.
    const QString long_name = QString(247, QLatin1Char('a')) + q(".mp4");

    struct Case {
        const char* name;
        // An empty out_path means that none is passed and the claim picks a name by its rule. The
        // folder cases use this form, the name cases the other.
        QString out_path;
        QString out_dir;
        std::string kind;
        // For FileExistsError the message is just the path that is in the way. For busy.mp4 that
        // is the partial file, as the final name itself is free.
        QString message;
    };
    const Case cases[] = {
        {"the original itself", src, {}, "ValueError", q("Refusing to write over the original file.")},
        {"the original by another spelling", dir_.path() + q("/./x/../clip.mov"), {}, "ValueError",
         q("Refusing to write over the original file.")},
        {"an existing file", path("taken.mp4"), {}, "FileExistsError", path("taken.mp4")},
        {"an existing folder", path("folder.mp4"), {}, "FileExistsError", path("folder.mp4")},
        {"a link to a file", path("link.mp4"), {}, "FileExistsError", path("link.mp4")},
        {"its partial file exists", path("busy.mp4"), {}, "FileExistsError", path("busy.mp4.part")},
        {"a file in the folder's way", {}, path("file/sub"), "NotADirectoryError",
         q("The output folder's path holds ") + path("file") +
             q(", which is a file, not a folder. Choose another output folder.")},
        {"an output folder that is a file", {}, path("file"), "NotADirectoryError",
         q("The output folder ") + path("file") + q(", which is a file, not a folder. Choose another output folder.")},
        {"an output folder that is a dangling link", {}, path("gone"), "NotADirectoryError",
         q("The output folder ") + path("gone") +
             q(", which is a link to something that no longer exists. Choose another output folder.")},
        // A 251-byte name fits; its partial name does not.
        // Its path is quoted shortened in the middle, so the advice after it
        // is never cut off.
        {"a partial name too long for the file system", dir_.path() + q("/") + long_name, {}, "OSError",
         q("The name of the stamped copy is too long for the file system:\n") +
             middle_cut(dir_.path() + q("/") + long_name + q(".part")) +
             q("\nGive the original a shorter name, or choose an output folder with a shorter path, and try "
               "again.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StampSettings st;
        st.out_dir = c.out_dir;
        // The entries are counted before and after instead of being compared with a fixed number,
        // since the folder already holds the obstacles made above.
        const auto before = std::distance(std::filesystem::directory_iterator(fs_encode(dir_.path())),
                                          std::filesystem::directory_iterator());
        const auto [kind, message] = raised([&] {
            _claim_part(src, st, c.out_path.isEmpty() ? std::nullopt : std::optional<QString>(c.out_path));
        });
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(message, c.message);
        // Nothing created: no partial file, no record.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(fs_encode(dir_.path())),
                                std::filesystem::directory_iterator()),
                  before);
        // A record left by a refused claim would name a partial file that this job does not own,
        // so the folder of records has to be empty after every case.
        EXPECT_TRUE(std::filesystem::is_empty(fs_encode(_pending_dir())));
    }
    EXPECT_EQ(slurp(path("busy.mp4.part")), "another job");
}

// A folder on one of the system's own file systems holds no copies: the
// claim says so, naming the folder, before it creates anything. Before,
// the partial file's create failed and the row said "Krono Frame could
// not use /proc/clip_stamped.mp4.part: it is not there (any more)".
TEST_F(NamesTest, AFolderOfTheSystemsOwnIsRefusedAsOne) {
    const QString src = path("clip.mov");
    spit(src, "original");
    for (const char* folder : {"/proc", "/proc/self", "/sys", "/dev/pts"}) {
        SCOPED_TRACE(folder);
        // Not every machine or container has all of these mounted. An absent one is passed over,
        // as it could not show the refusal.
        if (!std::filesystem::is_directory(folder)) continue;
        StampSettings st;
        st.out_dir = q(folder);
        const QString said = q("Krono Frame cannot save into ") + q(folder) +
                             q(": it is part of the system, not a place on a drive. Choose another folder under "
                               "Save > This folder.");
        EXPECT_EQ(system_folder_refusal(q(folder)), said);
        // Both ways of claiming are tried, by rule and by a fixed name, because each could reach
        // the create without asking about the folder first.
        EXPECT_EQ(raised([&] { _claim_part(src, st); }), std::make_pair(std::string("OSError"), said));
        EXPECT_EQ(raised([&] { _claim_named_part(q(folder) + q("/joined.mp4")); }),
                  std::make_pair(std::string("OSError"), said));
        EXPECT_TRUE(std::filesystem::is_empty(fs_encode(_pending_dir())));
    }
    // A folder of files is no such folder.
    EXPECT_EQ(system_folder_refusal(dir_.path()), QString());
    // An empty string means no refusal. A path that does not exist yet gets one too, otherwise an
    // output folder that the claim is about to make could never be used.
    EXPECT_EQ(system_folder_refusal(path("not there")), QString());
}

// The join brings its final name along, so this claim either gets exactly that name or fails. It
// does not move on to a counter as _claim_part does.
TEST_F(NamesTest, ClaimedNameForTheJoin) {
    const PartClaim c = _claim_named_part(dir_.path() + q("/out/beach_joined_stamped.mp4"));
    EXPECT_EQ(c.part, dir_.path() + q("/out/beach_joined_stamped.mp4.part"));
    EXPECT_TRUE(lexists(c.part));
    EXPECT_TRUE(has_record(c.part));
    // No other name is tried.
    EXPECT_EQ(raised([&] { _claim_named_part(c.final); }).first, "FileExistsError");
    // The losing claim must not clean up what belongs to the winner: the first claim's record is
    // still needed to find its partial file after a crash.
    EXPECT_TRUE(has_record(c.part));
}

// Two jobs whose sources share a stem, started together, over and over: no
// name is ever handed out twice.
TEST_F(NamesTest, ClaimRaceNeverGivesOneNameTwice) {
    const QString a = path("a.mov");
    const QString b = path("a.mp4");
    spit(a, "1");
    spit(b, "2");
    // Both sources have the stem a, so the two threads compete for one series of names. None of
    // the claims is finished or released, and each partial file keeps its name taken for the rest
    // of the run.
    constexpr int rounds = 150;
    std::vector<QString> got_a, got_b;
    std::latch start(2);
    auto claimer = [&](const QString& src, std::vector<QString>& out) {
        // The latch holds both threads until the second has arrived, so neither gets through its
        // rounds while the other is still being started.
        start.arrive_and_wait();
        for (int i = 0; i < rounds; ++i) out.push_back(_claim_part(src, StampSettings{}).final);
    };
    std::thread ta(claimer, std::cref(a), std::ref(got_a));
    std::thread tb(claimer, std::cref(b), std::ref(got_b));
    ta.join();
    tb.join();

    QSet<QString> all;
    for (const auto& v : {got_a, got_b}) {
        for (const QString& f : v) {
            EXPECT_FALSE(all.contains(f)) << f.toStdString();
            all.insert(f);
            EXPECT_TRUE(lexists(f + q(".part")));
        }
    }
    // 300 different names out of 300 claims rule out a double. Together with the loop below, which
    // finds every counter from 1 to 300, they also rule out a skipped number.
    EXPECT_EQ(all.size(), 2 * rounds);
    // The lowest counters are the ones used: no gaps.
    for (int n = 1; n <= 2 * rounds; ++n)
        EXPECT_TRUE(all.contains(n == 1 ? path("a_stamped.mp4") : path("a_stamped (%1).mp4").arg(n))) << n;
}

TEST_F(NamesTest, ClaimRaceOnOneNameLoopedManyTimes) {
    // Both threads start on a fresh folder each round, so both pick the
    // same first name and only the exclusive create decides.
    for (int round = 0; round < 200; ++round) {
        const QString sub = dir_.file(QString::number(round));
        ASSERT_EQ(::mkdir(fs_encode(sub).c_str(), 0755), 0);
        const QString src = sub + q("/clip.mov");
        std::latch start(2);
        QString f1, f2;
        // Each thread writes only its own string, and both are read after the joins, so the
        // results need no lock.
        std::thread t1([&] { start.arrive_and_wait(); f1 = _claim_part(src, StampSettings{}).final; });
        std::thread t2([&] { start.arrive_and_wait(); f2 = _claim_part(src, StampSettings{}).final; });
        t1.join();
        t2.join();
        ASSERT_NE(f1, f2) << "round " << round;
        // Which thread wins is open, so the pair is sorted before it is compared. A blank sorts
        // before a dot, which puts the name with (2) first.
        QStringList both{f1, f2};
        both.sort();
        ASSERT_EQ(both, (QStringList{sub + q("/clip_stamped (2).mp4"), sub + q("/clip_stamped.mp4")}));
    }
}

// ----- the no-replace rename -----

namespace {

// Fakes for the seam. Each counts its calls.
std::atomic<int> g_renameat2_calls{0};
// The error numbers choose how a fake behaves. For link and unlink, zero lets the real call
// through, while the renameat2 fake fails whatever the number is.
std::atomic<int> g_renameat2_errno{0};
std::atomic<int> g_link_calls{0};
std::atomic<int> g_link_errno{0};
std::atomic<int> g_unlink_errno{0};
std::atomic<int> g_rename_calls{0};
std::vector<double> g_waits;
// Counts waits from 1: with 3, the third wait reports a cancel. The count is taken after the wait
// is noted, so it is never negative and -1 means no cancel.
int g_cancel_on_wait = -1;

int fake_renameat2(int, const char*, int, const char*, unsigned) {
    ++g_renameat2_calls;
    errno = g_renameat2_errno;
    return -1;
}
// The call is counted before it may fail, so a refused link still shows as one attempt in the
// tables.
int fake_link(const char* a, const char* b) {
    ++g_link_calls;
    if (g_link_errno) {
        errno = g_link_errno;
        return -1;
    }
    return ::link(a, b);
}
int fake_unlink(const char* p) {
    if (g_unlink_errno) {
        errno = g_unlink_errno;
        return -1;
    }
    return ::unlink(p);
}
int counting_rename(const char* a, const char* b) {
    ++g_rename_calls;
    return ::rename(a, b);
}
// Nothing sleeps here. The length is only noted, so tests of almost half a minute of waiting end
// at once. A true result tells the caller that the wait was ended by a cancel.
bool recording_wait(double seconds, const CancelEvent*) {
    g_waits.push_back(seconds);
    return int(g_waits.size()) == g_cancel_on_wait;
}

class RenameTest : public NamesTest {
protected:
    // The real renameat2 is left in place, so a test meets the kernel's own behaviour unless it
    // calls kernel_refuses_flag. Calling SetUp again resets the counters and error numbers but
    // does not bring the real renameat2 back.
    void SetUp() override {
        g_renameat2_calls = 0;
        g_renameat2_errno = 0;
        g_link_calls = 0;
        g_link_errno = 0;
        g_unlink_errno = 0;
        g_rename_calls = 0;
        g_waits.clear();
        g_cancel_on_wait = -1;
        auto& c = detail::rename_calls();
        c.link = fake_link;
        c.unlink = fake_unlink;
        c.rename = counting_rename;
        c.wait = recording_wait;
    }
    void kernel_refuses_flag(int e) {
        g_renameat2_errno = e;
        detail::rename_calls().renameat2 = fake_renameat2;
    }
};

}  // namespace

TEST_F(RenameTest, KernelNoReplaceRename) {
    // The copy saved by the fixture is the untouched table, so this looks at what the C library
    // offers. Without the call, the rest of the test would be about the fallbacks instead.
    ASSERT_NE(saved_.renameat2, nullptr) << "the C library offers renameat2 on Linux";
    spit(path("a.part"), "video");
    // The result tells whether the old name was left behind. A rename in one step cannot leave it,
    // so false is expected. Only the way over a hard link can give true.
    EXPECT_FALSE(_rename_noreplace(path("a.part"), path("a.mp4")));
    EXPECT_EQ(slurp(path("a.mp4")), "video");
    EXPECT_FALSE(lexists(path("a.part")));
    EXPECT_EQ(g_link_calls, 0);

    spit(path("b.part"), "new");
    const auto [kind, message] = raised([&] { _rename_noreplace(path("b.part"), path("a.mp4")); });
    EXPECT_EQ(kind, "FileExistsError");
    // For a taken name the error quotes the target, as that is the entry in the way. Any other
    // failure quotes the source, as the missing gone.part shows below.
    EXPECT_EQ(message, q("[Errno 17] File exists: '") + path("a.mp4") + q("'"));
    EXPECT_EQ(slurp(path("a.mp4")), "video");
    EXPECT_EQ(slurp(path("b.part")), "new");

    // A dangling link is an entry too, and is not replaced.
    ASSERT_EQ(::symlink("/nowhere", fs_encode(path("c.mp4")).c_str()), 0);
    EXPECT_EQ(raised([&] { _rename_noreplace(path("b.part"), path("c.mp4")); }).first, "FileExistsError");

    // Another failure names the file being renamed.
    EXPECT_EQ(raised([&] { _rename_noreplace(path("gone.part"), path("d.mp4")); }),
              (std::pair<std::string, QString>{"FileNotFoundError", q("[Errno 2] No such file or directory: '") +
                                                                        path("gone.part") + q("'")}));
    EXPECT_EQ(g_link_calls, 0);
    EXPECT_EQ(g_rename_calls, 0);
}

// A refusal of the flag or the lack of the call leads to a hard link, which also cannot replace an
// existing name. Where links are refused as well, a plain rename is left, and it needs a look at
// the target first. EXDEV and EACCES are real failures of the rename, so they end it at once.
TEST_F(RenameTest, FallbacksWhereTheFlagIsRefused) {
    struct Case {
        const char* name;
        int renameat2_errno;   // 0: no renameat2 at all
        int link_errno;        // 0: the link works
        bool target_exists;
        std::string kind;      // "none" or the error's kind
        const char* message;   // "@" for the partial path, "#" for the target
        // The counts show which way was taken. With no hard links and a taken name, one link is
        // tried but no rename, because a plain rename would have replaced the other file without a
        // word.
        int links, renames;
    };
    const Case cases[] = {
        {"EINVAL: hard link", EINVAL, 0, false, "none", "", 1, 0},
        {"ENOSYS: hard link", ENOSYS, 0, false, "none", "", 1, 0},
        {"EOPNOTSUPP: hard link", EOPNOTSUPP, 0, false, "none", "", 1, 0},
        {"no renameat2: hard link", 0, 0, false, "none", "", 1, 0},
        {"hard link onto a taken name", EINVAL, 0, true, "FileExistsError",
         "[Errno 17] File exists: '@' -> '#'", 1, 0},
        {"no hard links: plain rename", EINVAL, EPERM, false, "none", "", 1, 1},
        {"no hard links, taken name", EINVAL, EPERM, true, "FileExistsError", "[Errno 17] File exists: '#'", 1, 0},
        {"another kernel error: no fallback", EXDEV, 0, false, "OSError", "[Errno 18] Invalid cross-device link: '@'",
         0, 0},
        {"permission: no fallback", EACCES, 0, false, "PermissionError", "[Errno 13] Permission denied: '@'", 0, 0},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Both branches set the pointer, since SetUp leaves whatever the case before put there. A
        // null pointer stands for a C library without the call.
        if (c.renameat2_errno) kernel_refuses_flag(c.renameat2_errno);
        else detail::rename_calls().renameat2 = nullptr;
        g_link_errno = c.link_errno;
        const QString part = dir_.file(QStringLiteral("f%1.mp4.part").arg(++i));
        const QString target = dir_.file(QStringLiteral("f%1.mp4").arg(i));
        spit(part, "video");
        if (c.target_exists) spit(target, "theirs");

        QString message = q(c.message);
        message.replace(QLatin1Char('@'), part).replace(QLatin1Char('#'), target);
        // Left empty until a rename returns, so that a result of false can be told from a call
        // that threw before giving any result.
        std::optional<bool> left;
        const auto got = raised([&] { left = _rename_noreplace(part, target); });
        EXPECT_EQ(got.first, c.kind);
        if (c.kind != "none") {
            EXPECT_EQ(got.second, message);
            // After a failure the source must still hold the video, as it is the only copy of the
            // finished work.
            EXPECT_EQ(slurp(part), "video");
            if (c.target_exists) {
                EXPECT_EQ(slurp(target), "theirs");
            }
        } else {
            EXPECT_EQ(left, false);
            EXPECT_EQ(slurp(target), "video");
            EXPECT_FALSE(lexists(part));
        }
        EXPECT_EQ(g_link_calls, c.links);
        EXPECT_EQ(g_rename_calls, c.renames);
    }
}

TEST_F(RenameTest, HardLinkWhoseOldNameStaysKeepsTheRecord) {
    // The flag is refused, so the hard link is used. It succeeds, but removing the old name fails,
    // and the same file then has two names.
    kernel_refuses_flag(EINVAL);
    g_unlink_errno = EBUSY;
    const QString src = path("clip.mov");
    const PartClaim c = _claim_part(src, StampSettings{});
    spit(c.part, "video");

    // The copy is complete under its final name, so finishing counts as a success although the
    // partial name could not be removed.
    EXPECT_EQ(_finish_part(c.part, src, c.final), c.final);
    EXPECT_EQ(slurp(c.final), "video");
    EXPECT_TRUE(lexists(c.part));
    // The record stays, so a later start removes the extra name.
    ASSERT_TRUE(has_record(c.part));

    // That start: this process counts as gone once its id is rewritten.
    spit(_pending_rec(c.part), "0\n" + fs_encode(c.part) + "\n");
    EXPECT_EQ(cleanup_stale_parts(), QStringList());  // an id of zero is not trusted
    long long dead = 0;
    // Process ids are tried downwards from 32000 until one belongs to no running process. This is
    // needed because a record whose process is alive is left alone.
    for (long long pid = 32000; pid > 300; --pid) {
        if (!_pid_alive(pid)) {
            dead = pid;
            break;
        }
    }
    ASSERT_GT(dead, 0);
    // This record has only two lines, without the one that identifies the file, and is still acted
    // on.
    spit(_pending_rec(c.part), std::to_string(dead) + "\n" + fs_encode(c.part) + "\n");
    // The partial name goes although fake_unlink still answers EBUSY, which shows that the cleanup
    // does not remove files through the rename table. Only one of the two names is removed, so the
    // video itself survives.
    EXPECT_EQ(cleanup_stale_parts(), QStringList{c.part});
    EXPECT_FALSE(lexists(c.part));
    EXPECT_EQ(slurp(c.final), "video");  // the copy lives on under its final name
}

TEST_F(RenameTest, FinishRemovesTheRecord) {
    const QString src = path("clip.mov");
    const PartClaim c = _claim_part(src, StampSettings{});
    spit(c.part, "video");
    EXPECT_EQ(_finish_part(c.part, src, c.final), c.final);
    EXPECT_FALSE(lexists(c.part));
    EXPECT_FALSE(has_record(c.part));
    // A first try that works must not cost any time, so no wait is expected at all.
    EXPECT_TRUE(g_waits.empty());
}

TEST_F(RenameTest, NameTakenMeanwhileMovesOnWithoutWaiting) {
    struct Case {
        const char* name;
        // A rule gets the source and the target folder and gives the next name to try. The retry
        // has to use the rule that made the first name, or a joined video would end up named like
        // a plain stamped copy.
        NamingRule rule;
        const char* src;
        const char* final;
        const char* expected;
    };
    const Case cases[] = {
        {"stamped copy", output_path_for, "clip.mov", "clip_stamped.mp4", "clip_stamped (2).mp4"},
        {"joined video", join_output_path, "beach.mov", "beach_joined_stamped.mp4", "beach_joined_stamped (2).mp4"},
        {"photo rule",
         [](const QString& s, const QString& folder) {
             return folder + QLatin1Char('/') + _stem(s) + (lexists(folder + q("/pic_stamped.jpg"))
                                                                ? q("_stamped (2).jpg")
                                                                : q("_stamped.jpg"));
         },
         "pic.jpg", "pic_stamped.jpg", "pic_stamped (2).jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_waits.clear();
        // The partial file is written directly, without a claim, so there is no record for it.
        // Finishing has to cope with that.
        const QString part = path(c.final) + q(".part");
        spit(part, "video");
        spit(path(c.final), "another program's file");
        // The rename finds the name taken and asks the rule again, which now sees the other
        // program's file and answers with (2). A taken name does not become free by waiting, so it
        // is not treated like a busy file.
        EXPECT_EQ(_finish_part(part, path(c.src), path(c.final), nullptr, c.rule), path(c.expected));
        EXPECT_EQ(slurp(path(c.final)), "another program's file");
        EXPECT_EQ(slurp(path(c.expected)), "video");
        EXPECT_TRUE(g_waits.empty());
    }
}

TEST_F(RenameTest, EveryTryFailsAfterTheWaits) {
    // EBUSY may pass by itself, so it is tried again after a wait, unlike a taken name. It does
    // not lead to the hard link either.
    kernel_refuses_flag(EBUSY);
    const QString src = path("clip.mov");
    const PartClaim c = _claim_part(src, StampSettings{});
    spit(c.part, "video");

    const auto [kind, message] = raised([&] { _finish_part(c.part, src, c.final); });
    EXPECT_EQ(kind, "OSError");
    EXPECT_EQ(message, q("Could not rename the finished copy: [Errno 16] Device or resource busy: '") + c.part +
                           q("'"));
    EXPECT_EQ(g_renameat2_calls, RENAME_TRIES);
    // The waits double from a quarter of a second and are held at 3 seconds: 0.25 + 0.5 + 1 + 2 is
    // 3.75, and eight times 3 adds 24, which makes 27.75 in all.
    const std::vector<double> waits{0.25, 0.5, 1, 2, 3, 3, 3, 3, 3, 3, 3, 3};
    EXPECT_EQ(g_waits, waits);
    EXPECT_DOUBLE_EQ(std::accumulate(g_waits.begin(), g_waits.end(), 0.0), 27.75);
    // The finished copy stays under its partial name, without a record.
    EXPECT_EQ(slurp(c.part), "video");
    // With its record kept, a later start would take the finished copy for a leftover and delete
    // it. Dropping the record leaves the file for the user to rename.
    EXPECT_FALSE(has_record(c.part));
    EXPECT_FALSE(lexists(c.final));
}

TEST_F(RenameTest, MissingPartialFileFailsWithItsName) {
    const auto [kind, message] =
        raised([&] { _rename_with_retry(path("gone.mp4.part"), path("gone.mov"), path("gone.mp4"), 3); });
    // The kind is the general OSError although the cause was a missing file. The cause is kept
    // only as text at the end of the message.
    EXPECT_EQ(kind, "OSError");
    EXPECT_EQ(message, q("Could not rename the finished copy: [Errno 2] No such file or directory: '") +
                           path("gone.mp4.part") + q("'"));
    // The limit of 3 gives the first three steps of the series. A missing file is waited for as
    // well, it is not taken as final at the first try.
    EXPECT_EQ(g_waits, (std::vector<double>{0.25, 0.5, 1}));
}

TEST_F(RenameTest, EveryNameTakenEndsAfterTheTries) {
    spit(path("p.part"), "video");
    spit(path("t.mp4"), "theirs");
    const auto [kind, message] = raised([&] {
        // This rule offers the same taken name over and over. As taken names are not waited for,
        // only the limit of 4 keeps the loop from running for ever.
        _rename_with_retry(path("p.part"), path("s.mov"), path("t.mp4"), 4, nullptr,
                           [&](const QString&, const QString&) { return path("t.mp4"); });
    });
    EXPECT_EQ(kind, "OSError");
    EXPECT_TRUE(message.startsWith(q("Could not rename the finished copy: "))) << message.toStdString();
    EXPECT_TRUE(g_waits.empty());
    EXPECT_EQ(slurp(path("t.mp4")), "theirs");
}

TEST_F(RenameTest, CancelStopsTheRename) {
    // Every rename answers EBUSY, so the job would go through all its waits if the cancel did not
    // end it.
    kernel_refuses_flag(EBUSY);
    const QString src = path("clip.mov");
    const PartClaim c = _claim_part(src, StampSettings{});
    spit(c.part, "video");

    // Set before the first try: no rename at all.
    CancelEvent cancel;
    cancel.set();
    EXPECT_EQ(raised([&] { _finish_part(c.part, src, c.final, &cancel); }).first, "Cancelled");
    EXPECT_EQ(g_renameat2_calls, 0);

    // Set during the third wait: no further try.
    cancel.clear();
    // The first call ended before any wait, so the list of waits is still empty and the third wait
    // counted is the third of this call. Each wait follows one failed rename, which makes three
    // renames.
    g_cancel_on_wait = 3;
    EXPECT_EQ(raised([&] { _finish_part(c.part, src, c.final, &cancel); }).first, "Cancelled");
    EXPECT_EQ(g_renameat2_calls, 3);
    // The partial file and its record are the job's to release.
    EXPECT_EQ(slurp(c.part), "video");
    // A cancel keeps the record, while running out of tries drops it. The cancelled copy is
    // unwanted, and the record lets a later start remove it if the job ends before releasing it.
    EXPECT_TRUE(has_record(c.part));
    _release_part(c.part, c.id);
    EXPECT_FALSE(lexists(c.part));
    EXPECT_FALSE(has_record(c.part));
}

// The rename tests replace the wait with a fake, so the real one is tried here by itself. False
// means that the time ran out, with no cancel given or with one that was never set.
TEST(RenameWait, EndsAtOnceOnCancel) {
    const auto wait = detail::default_rename_calls().wait;
    EXPECT_FALSE(wait(0.01, nullptr));
    CancelEvent cancel;
    EXPECT_FALSE(wait(0.01, &cancel));
    // A long wait: a wait that ignored the cancel would end false, 30 s later.
    std::thread setter([&] {
        // The short pause makes it likely that the wait has already begun when the cancel is set,
        // so that waking a sleeping wait is tested. If the cancel comes first, the result is still
        // true.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        cancel.set();
    });
    EXPECT_TRUE(wait(30.0, &cancel));
    setter.join();
}
