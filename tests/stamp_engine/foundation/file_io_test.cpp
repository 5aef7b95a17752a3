// test-labels: unit
// The file layer: one owner per descriptor, folders made with their
// parents, the temporary-folder list, reads that never block on a FIFO and
// new files that are written whole or not at all, and the program's own
// files replaced whole.
#include "stamp_engine/foundation/file_io.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/fs_text.h"
#include "support/fake_tools.h"
#include "support/test_support.h"

#include <QDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace stamp_engine;
using kf_test::EnvGuard;
using kf_test::TempDir;

// Checks the file layer on real files, links and FIFOs in temporary folders, and compares error
// kinds as text through kf_test::raised, where "none" means that nothing was thrown. Write
// failures are staged by swapping functions into detail::file_calls(), a table shared by the whole
// process, with g_room as the space left on the pretended disk. Set both before the call under
// test and put the default table back after it, or later writes fail too. Results are read back
// with read_regular_file, which has its own table of cases.
QString L(const char* s) { return QString::fromUtf8(s); }

// F_GETFD changes nothing and fails on a closed descriptor. The system reuses numbers, so the
// answer is only meaningful if nothing was opened since the close.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, EachDescriptorIsClosedOnceByItsLastOwner) {
    const int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    {
        UniqueFd first(raw);
        // Ownership passes from first to second to third, so one descriptor has had three owners
        // when the block ends and only the last may close it.
        UniqueFd second(std::move(first));
        EXPECT_FALSE(first);
        UniqueFd third;
        third = std::move(second);
        // The owners moved from close nothing as they end.
        { UniqueFd gone(std::move(first)); }
        EXPECT_TRUE(is_open(raw));
        EXPECT_EQ(third.get(), raw);
    }
    // third went out of scope with the block and was the one owner left to close it.
    EXPECT_FALSE(is_open(raw));

    UniqueFd explicit_close = open_fd("/dev/null", O_RDONLY);
    // The number is saved because the owner is empty after close() and can no longer tell it.
    const int fd = explicit_close.get();
    EXPECT_EQ(explicit_close.close(), 0);
    EXPECT_FALSE(explicit_close);
    EXPECT_FALSE(is_open(fd));
    EXPECT_EQ(explicit_close.close(), 0) << "closing an empty owner is nothing";
}

TEST(MakeFolders, MakesParentsAndRefusesWhatIsInTheWay) {
    TempDir dir;
    kf_test::write_file(dir.file(L("file")), "x");
    // The link points at the temporary folder itself, so "link/e" creates "e" directly inside it.
    ASSERT_EQ(::symlink(dir.path().toUtf8().constData(), dir.file(L("link")).toUtf8().constData()), 0);
    struct Case {
        const char* name;
        const char* path;
        const char* kind;  // "none": made or already there
    };
    // Row order matters: "the same again" is a repeat only because the row before it made a/b/c.
    const Case cases[] = {
        {"new nested folders", "a/b/c", "none"},
        {"the same again", "a/b/c", "none"},
        {"a trailing separator", "a/d/", "none"},
        {"through a link to a folder", "link/e", "none"},
        {"a file at the path", "file", "FileExistsError"},
        {"a file as a parent", "file/f", "FileExistsError"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.file(L(c.path));
        EXPECT_EQ(kf_test::raised([&] { make_folders(path); }).first, c.kind);
        if (std::string(c.kind) == "none") {
            // stat follows links, so the path through the link is judged by the folder it reaches.
            struct stat st {};
            EXPECT_TRUE(::stat(fs_encode(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode));
        }
    }
}

TEST(TempFolders, OnlyAbsoluteVariablesComeBeforeTheSystemFolders) {
    const std::vector<std::string> system = {"/tmp", "/var/tmp", "/usr/tmp"};
    struct Case {
        const char* name;
        std::optional<std::string> tmpdir, temp, tmp;
        std::vector<std::string> first;  // before the system folders
    };
    // The variables count in the order TMPDIR, TEMP, TMP. In the last row "rel/dir" is relative
    // and "" is empty, so only /z stands before the three system folders.
    const Case cases[] = {
        {"none set", std::nullopt, std::nullopt, std::nullopt, {}},
        {"all absolute, in order", "/x", "/y", "/z", {"/x", "/y", "/z"}},
        {"relative and empty ones skipped", "rel/dir", "", "/z", {"/z"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The guards live for one row, so no variable carries over to the next.
        const EnvGuard a("TMPDIR", c.tmpdir), b("TEMP", c.temp), d("TMP", c.tmp);
        std::vector<std::string> want = c.first;
        want.insert(want.end(), system.begin(), system.end());
        EXPECT_EQ(temp_folders(), want);
    }
}

TEST(ReadRegularFile, ReadsOnlyRegularFilesWithinTheCap) {
    TempDir dir;
    const QString file = kf_test::write_file(dir.file(L("ten")), "0123456789");
    ASSERT_EQ(::symlink(fs_encode(file).c_str(), fs_encode(dir.file(L("link"))).c_str()), 0);
    // Nobody opens this FIFO for writing, so a plain blocking open for reading would hang the
    // test.
    ASSERT_EQ(::mkfifo(fs_encode(dir.file(L("fifo"))).c_str(), 0600), 0);
    struct Case {
        const char* name;
        const char* path;
        ReadOptions opt;
        std::optional<std::string> want;
    };
    // The file has ten bytes: a cap of 10 returns them all, 9 returns nothing, and 4 with `cut`
    // returns "0123". Every refusal is an empty optional, so a missing file looks the same as a
    // folder.
    const Case cases[] = {
        {"whole file", "ten", {}, "0123456789"},
        {"exactly the cap", "ten", {.max_bytes = 10}, "0123456789"},
        {"over the cap is refused", "ten", {.max_bytes = 9}, std::nullopt},
        {"over the cap is cut when asked", "ten", {.max_bytes = 4, .cut = true}, "0123"},
        {"a link is followed", "link", {}, "0123456789"},
        {"unless told not to", "link", {.no_follow = true}, std::nullopt},
        {"a FIFO is refused without waiting for a writer", "fifo", {}, std::nullopt},
        {"a folder is refused", ".", {}, std::nullopt},
        {"nothing there", "missing", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_regular_file(dir.file(L(c.path)), c.opt), c.want);
    }
}

// A write seam for the tests below: short writes of at most two bytes, or
// a full disk after `room` bytes.
std::size_t g_room = 0;
// Turns the seven bytes of "stamped" into writes of 2, 2, 2 and 1, so a caller that ignores the
// returned count loses the tail. It calls the default table because file_calls() would lead back
// here.
ssize_t short_writes(int fd, const void* data, std::size_t size) {
    return detail::default_file_calls().write(fd, data, std::min<std::size_t>(size, 2));
}
// With room for 3, the first call stores "sta" and returns 3, and the next fails with ENOSPC. The
// failure therefore comes when part of the text is already on disk.
ssize_t disk_fills(int fd, const void* data, std::size_t size) {
    if (g_room == 0) {
        errno = ENOSPC;
        return -1;
    }
    const std::size_t n = std::min(size, g_room);
    g_room -= n;
    return detail::default_file_calls().write(fd, data, n);
}
// EINVAL is what fsync reports for a descriptor that does not support syncing; the writer has to
// treat it as success.
int sync_unsupported(int) {
    errno = EINVAL;
    return -1;
}

class NewFileTest : public ::testing::Test {
protected:
    // Restores the real calls even when a test ends early, since the table outlives the test.
    void TearDown() override { detail::file_calls() = detail::default_file_calls(); }
    TempDir dir_;
};

TEST_F(NewFileTest, IsWrittenWholeOrNotLeftAtAll) {
    struct Case {
        const char* name;
        detail::FileCalls calls;
        std::size_t room;
        const char* kind;
        bool file_left;
    };
    // A copy, so it keeps the real functions while the shared table is changed.
    const auto real = detail::default_file_calls();
    const Case cases[] = {
        {"plain write", real, 0, "none", true},
        {"short writes are resumed", {short_writes, real.fsync}, 0, "none", true},
        {"a file system that cannot sync loses nothing", {real.write, sync_unsupported}, 0, "none", true},
        {"the disk fills half way", {disk_fills, real.fsync}, 3, "OSError", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        detail::file_calls() = c.calls;
        g_room = c.room;
        // Each row needs a fresh name, because write_new_file_synced refuses a path that exists.
        const QString path = dir_.file(QString::number(++n) + L(".txt"));
        const auto got = kf_test::raised([&] { write_new_file_synced(path, std::string_view("stamped")); });
        // Put back before the checks, so the staged failure covers the one call only.
        detail::file_calls() = real;
        EXPECT_EQ(got.first, c.kind);
        // On the full disk, false means that the partly written file was removed again.
        EXPECT_EQ(lexists(path), c.file_left);
        if (c.file_left) {
            EXPECT_EQ(read_regular_file(path), std::optional<std::string>("stamped"));
        }
    }
}

TEST_F(NewFileTest, NeverOpensAnEntryThatIsAlreadyThere) {
    const QString file = kf_test::write_file(dir_.file(L("taken")), "old");
    const QString dangling = dir_.file(L("dangling"));
    const QString target = dir_.file(L("target"));
    // The target never exists. A create that followed the link would succeed and make it, so the
    // link itself must count as an entry already there.
    ASSERT_EQ(::symlink(fs_encode(target).c_str(), fs_encode(dangling).c_str()), 0);
    for (const QString& path : {file, dangling}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(kf_test::raised([&] { write_new_file_synced(path, std::string_view("new")); }).first,
                  "FileExistsError");
    }
    EXPECT_EQ(read_regular_file(file), std::optional<std::string>("old"));
    EXPECT_FALSE(lexists(target)) << "the create went through the dangling link";
}

TEST(ReplaceFileSynced, WritesWholeAndRenamesOverTheOldFile) {
    TempDir dir;
    const QString path = dir.file(L("x.log"));
    replace_file_synced(path, std::string_view("first\n"));
    // The first call had nothing to replace; this one must put its text over an existing file.
    replace_file_synced(path, std::string_view("second\n"));
    EXPECT_EQ(read_regular_file(path), std::optional<std::string>("second\n"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{L("x.log")});
    // A folder in the way: the system's error, and no temporary file left.
    ASSERT_TRUE(QDir().mkpath(dir.file(L("taken.log"))));
    // A file cannot be renamed over a folder, so the call fails at its last step, after the text
    // was written.
    EXPECT_THROW(replace_file_synced(dir.file(L("taken.log")), std::string_view("x")), OSError);
    // The filter leaves folders out, so taken.log does not appear and x.log must be the only name.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{L("x.log")});
}

TEST_F(NewFileTest, AReplacementThatFailsHalfWayLeavesTheOldFile) {
    const QString path = kf_test::write_file(dir_.file(L("x.log")), "old\n");
    detail::file_calls() = {disk_fills, detail::default_file_calls().fsync};
    // Three of the seven bytes fit, so the write breaks off in the middle. The old text can
    // survive only if the new one goes to another file first.
    g_room = 3;
    const auto got = kf_test::raised([&] { replace_file_synced(path, std::string_view("stamped")); });
    detail::file_calls() = detail::default_file_calls();
    EXPECT_EQ(got.first, "OSError");
    EXPECT_EQ(read_regular_file(path), std::optional<std::string>("old\n"));
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), QStringList{L("x.log")});
}

}  // namespace
