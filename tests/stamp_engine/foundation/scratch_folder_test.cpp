// The private scratch folder: where it is made as the environment points,
// that it is private, and that its removal takes everything inside without
// following a link out of it.
#include "stamp_engine/foundation/scratch_folder.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace stamp_engine;

namespace {

QString L(const char* s) { return QString::fromUtf8(s); }

std::string s(const QString& q) { return q.toStdString(); }

// The first usable of TMPDIR, TEMP and TMP wins; a relative or missing one
// is passed over.
TEST(ScratchFolder, MadeWhereTheEnvironmentPoints) {
    kf_test::TempDir a;
    kf_test::TempDir b;
    struct Case {
        const char* name;
        std::optional<std::string> tmpdir;
        std::optional<std::string> temp;
        QString parent;
    };
    const Case cases[] = {
        {"TMPDIR", s(a.path()), s(b.path()), a.path()},
        {"relative TMPDIR", std::string("relative/dir"), s(b.path()), b.path()},
        {"missing TMPDIR", s(a.file(L("missing"))), s(b.path()), b.path()},
        {"none set", std::nullopt, std::nullopt, L("/tmp")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const kf_test::EnvGuard tmpdir("TMPDIR", c.tmpdir);
        const kf_test::EnvGuard temp("TEMP", c.temp);
        const kf_test::EnvGuard tmp("TMP", std::nullopt);
        QString made;
        {
            const ScratchFolder folder("kf_scratch_test_");
            made = folder.path();
            EXPECT_EQ(QFileInfo(made).path(), c.parent);
            EXPECT_TRUE(QFileInfo(made).fileName().startsWith(L("kf_scratch_test_"))) << s(made);
            EXPECT_EQ(QFileInfo(made).permissions() & 0x0077, QFileDevice::Permissions()) << "private";
            EXPECT_EQ(folder.file(L("x.bin")), made + L("/x.bin"));
        }
        EXPECT_FALSE(QFileInfo::exists(made));
    }
}

// Nested folders go with the rest; a link is removed as a link, so what it
// points to outside survives, whether a file, a folder or nothing.
TEST(ScratchFolder, RemovalNeverFollowsALink) {
    kf_test::TempDir outside;
    kf_test::write_file(outside.file(L("dir/keep")), "keep");
    kf_test::write_file(outside.file(L("file")), "keep");
    const kf_test::EnvGuard tmpdir("TMPDIR", s(outside.path()));
    QString made;
    {
        const ScratchFolder folder("kf_scratch_test_");
        made = folder.path();
        kf_test::write_file(folder.file(L("sub/deeper/f")), "x");
        ASSERT_EQ(::symlink(s(outside.file(L("dir"))).c_str(), s(folder.file(L("to_dir"))).c_str()), 0);
        ASSERT_EQ(::symlink(s(outside.file(L("file"))).c_str(), s(folder.file(L("sub/to_file"))).c_str()), 0);
        ASSERT_EQ(::symlink(s(outside.file(L("gone"))).c_str(), s(folder.file(L("dangling"))).c_str()), 0);
    }
    EXPECT_FALSE(QFileInfo::exists(made));
    EXPECT_TRUE(QFileInfo::exists(outside.file(L("dir/keep"))));
    EXPECT_TRUE(QFileInfo::exists(outside.file(L("file"))));
    EXPECT_EQ(QDir(outside.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name),
              (QStringList{L("dir"), L("file")}));
}

// A folder of a process that died is removed at the next start; one that a
// running instance holds, and anything this program did not make, stays.
TEST(WorkFolderCleanup, RemovesOnlyFoldersNoRunningInstanceHolds) {
    kf_test::TempDir tmp;
    const kf_test::EnvGuard guard("TMPDIR", s(tmp.path()));
    const auto folder = [&](const char* name, mode_t mode, bool marked = true) {
        const QString p = tmp.file(L(name));
        EXPECT_EQ(::mkdir(p.toUtf8().constData(), mode), 0) << name;
        kf_test::write_file(p + L("/inside.txt"), "x");
        if (marked) kf_test::write_file(p + L("/") + L(WORK_FOLDER_MARKER), "");
        return p;
    };

    // A child that made its folders and then was killed, and one that is
    // still running with its own.
    const auto child_folder = [](bool stay) {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const ScratchFolder work("kronoframe_");
            const std::string p = work.path().toStdString() + "\n";
            (void)!::write(fds[1], p.data(), p.size());
            if (stay) ::pause();
            ::kill(::getpid(), SIGKILL);  // no destructor runs
        }
        ::close(fds[1]);
        std::string got;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') got += c;
        ::close(fds[0]);
        if (!stay) ::waitpid(pid, nullptr, 0);
        return std::make_pair(pid, QString::fromStdString(got));
    };
    const auto [dead_pid, dead] = child_folder(false);
    const auto [live_pid, live] = child_folder(true);

    const QString stale = folder("kronoframe_AbC123", 0700);
    const QString stale_pv = folder("kronoframe_pv_xY9z00", 0700);
    const ScratchFolder own("kronoframe_join_");
    const HeldFolder window = make_held_temp_folder("kronoframe_ui_");
    const QString shared = folder("kronoframe_Open01", 0755);   // not private: not ours
    const QString odd = folder("kronoframe_short", 0700);       // not a name we make
    const QString other = folder("someone_AbC123", 0700);
    kf_test::TempDir target;
    const QString link = tmp.file(L("kronoframe_Link01"));
    ASSERT_EQ(::symlink(target.path().toUtf8().constData(), link.toUtf8().constData()), 0);
    kf_test::write_file(target.file(L("keep.txt")), "keep");
    const QString file = kf_test::write_file(tmp.file(L("kronoframe_File01")), "a file");

    QStringList removed = cleanup_stale_work_folders();
    removed.sort();
    QStringList want{dead, stale, stale_pv};
    want.sort();
    EXPECT_EQ(removed, want);
    for (const QString& p : want) EXPECT_FALSE(QFileInfo::exists(p)) << s(p);
    for (const QString& p : {live, own.path(), QString::fromStdString(window.path), shared, odd, other, file})
        EXPECT_TRUE(QFileInfo::exists(p)) << s(p);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(target.file(L("keep.txt"))));

    // Once the running instance is gone, its folder goes at the next start.
    ::kill(live_pid, SIGKILL);
    ::waitpid(live_pid, nullptr, 0);
    EXPECT_EQ(cleanup_stale_work_folders(), QStringList{live});
    EXPECT_TRUE(QFileInfo::exists(own.path()));
}

// Regression: the removal went down one call per folder level, with each
// level's folder held open, so a stale work folder 25,000 levels deep ran
// the window's start out of stack (under the sanitizer build, or with a
// smaller stack), and with fewer descriptors than levels it stopped where
// they ran out and left the rest. The walk now keeps one folder open at a
// time and no call per level. A folder 5,000 levels deep shows both with a
// half-megabyte stack and with 64 descriptors.
TEST(WorkFolderCleanup, AStaleFolderOfAnyDepthIsRemoved) {
    constexpr int LEVELS = 5000;
    struct Case {
        const char* name;
        rlim_t stack;        // bytes; 0: as it is
        rlim_t descriptors;  // 0: as many as the system allows
    };
    const Case cases[] = {{"a small stack", 512 * 1024, 0}, {"64 descriptors", 0, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kf_test::TempDir tmp;
        const kf_test::EnvGuard guard("TMPDIR", s(tmp.path()));
        const std::string top = s(tmp.file(L("kronoframe_Deep01")));
        ASSERT_EQ(::mkdir(top.c_str(), 0700), 0);
        kf_test::write_file(QString::fromStdString(top + "/" + WORK_FOLDER_MARKER), "");
        int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int level = 0; level < LEVELS && fd >= 0; ++level) {
            ASSERT_EQ(::mkdirat(fd, "d", 0700), 0);
            if (level % 1000 == 0) ::close(::openat(fd, "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
            const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = next;
        }
        ASSERT_GE(fd, 0);
        ::close(fd);

        // In a child, so that a crash fails the test rather than ending it.
        const pid_t pid = ::fork();
        if (pid == 0) {
            struct rlimit limit {};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = c.descriptors ? c.descriptors : limit.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &limit);
            // The main thread's stack grows on demand up to this limit.
            ::getrlimit(RLIMIT_STACK, &limit);
            if (c.stack) limit.rlim_cur = c.stack;
            ::setrlimit(RLIMIT_STACK, &limit);
            ::_exit(cleanup_stale_work_folders() == QStringList{QString::fromStdString(top)} ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
        struct stat st {};
        EXPECT_NE(::lstat(top.c_str(), &st), 0) << "the folder, or a part of it, is still there";
    }
}

// Regression: the clean-up took any private folder named "kronoframe_",
// letters and six more characters for one of its own, so a user's folders
// of that name went at start with everything in them. Only the program's
// own prefixes with mkdtemp's suffix count, and only with the marker the
// program leaves in every folder it makes.
TEST(WorkFolderCleanup, UsersOwnFoldersNamedLikeOursSurvive) {
    kf_test::TempDir tmp;
    const kf_test::EnvGuard guard("TMPDIR", s(tmp.path()));
    struct Case {
        const char* name;
        const char* marker;  // what is at the marker's place inside; nullptr: nothing
        bool removed;
    };
    const Case cases[] = {
        {"kronoframe_backup", nullptr, false},        // "kronoframe_" and six letters
        {"kronoframe_photos", nullptr, false},
        {"kronoframe_test_videos", nullptr, false},   // no prefix of ours
        {"kronoframe_test_videos", "file", false},
        {"kronoframe_pv_holiday", "file", false},     // seven characters after the prefix
        {"kronoframe_mine_AbC123", "file", false},    // a prefix the program never uses
        {"kronoframe_ui_AbC123", "folder", false},    // the marker must be a file
        {"kronoframe_ui_AbC124", "link", false},      // ... and not a link to one
        {"kronoframe_AbC123", nullptr, false},        // our name, not our folder
        {"kronoframe_AbC125", "file", true},          // left behind by a program that died
        {"kronoframe_photo_selftest_Zz09aB", "file", true},
        {"kf_ocr_Qw3rty", "file", true},
    };
    const QString elsewhere = kf_test::write_file(tmp.file(L("elsewhere/marker")), "");
    for (const Case& c : cases) {
        const QString p = tmp.file(L(c.name));
        QDir(p).removeRecursively();
        ASSERT_EQ(::mkdir(p.toUtf8().constData(), 0700), 0) << c.name;
        kf_test::write_file(p + L("/holiday.mp4"), "the user's own file");
        const QString marker = p + L("/") + L(WORK_FOLDER_MARKER);
        const std::string what = c.marker ? c.marker : "";
        if (what == "file") kf_test::write_file(marker, "");
        if (what == "folder") {
            ASSERT_TRUE(QDir().mkpath(marker));
        }
        if (what == "link") {
            ASSERT_EQ(::symlink(s(elsewhere).c_str(), s(marker).c_str()), 0);
        }
        SCOPED_TRACE(std::string(c.name) + " / " + what);
        EXPECT_EQ(cleanup_stale_work_folders(), c.removed ? QStringList{p} : QStringList{});
        EXPECT_EQ(QFileInfo::exists(p + L("/holiday.mp4")), !c.removed);
    }
    EXPECT_TRUE(QFileInfo::exists(elsewhere));
}

// A mount made for one case, undone when it ends (lazily, so that nothing
// a case left open keeps it).
class Mounted {
public:
    Mounted(const QString& source, const QString& at, const char* type, unsigned long flags)
        : at_(s(at)), error_(::mount(s(source).c_str(), at_.c_str(), type, flags, nullptr) == 0 ? 0 : errno) {}
    ~Mounted() {
        if (error_ == 0) ::umount2(at_.c_str(), MNT_DETACH);
    }
    Mounted(const Mounted&) = delete;
    Mounted& operator=(const Mounted&) = delete;
    int error() const { return error_; }

private:
    std::string at_;
    int error_;
};

// Another file system mounted inside a working folder, or on it: a folder
// of the user's mounted with --bind (which has the device of the folder it
// shows, so only its mount tells it apart) or a tmpfs. Neither the start-up
// clean-up nor the end of a folder in use ever enters it, so what is
// mounted there stays whole; what is the program's own around it goes.
// Before, the removal went down into the mount and emptied it.
TEST(WorkFolderCleanup, NeverEntersAFileSystemMountedInside) {
    enum class Removal { stale_cleanup, guard_ends };
    enum class Where { inside, on_the_folder };
    struct Case {
        const char* name;
        Removal removal;
        const char* type;  // nullptr: a bind mount of the user's folder
        Where where;
    };
    const Case cases[] = {
        {"a bind mount inside a stale folder", Removal::stale_cleanup, nullptr, Where::inside},
        {"a tmpfs inside a stale folder", Removal::stale_cleanup, "tmpfs", Where::inside},
        {"a bind mount on a stale folder's name", Removal::stale_cleanup, nullptr, Where::on_the_folder},
        {"a bind mount inside a folder in use", Removal::guard_ends, nullptr, Where::inside},
        {"a tmpfs inside a folder in use", Removal::guard_ends, "tmpfs", Where::inside},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kf_test::TempDir tmp;
        kf_test::TempDir user;
        const kf_test::EnvGuard guard("TMPDIR", s(tmp.path()));
        kf_test::write_file(user.file(L("keep.txt")), "the user's own file");
        kf_test::write_file(user.file(L("deeper/keep.txt")), "the user's own file");

        std::optional<ScratchFolder> in_use;
        QString folder = tmp.file(L("kronoframe_AbC123"));
        if (c.removal == Removal::guard_ends) {
            in_use.emplace("kronoframe_");
            folder = in_use->path();
        } else {
            ASSERT_EQ(::mkdir(s(folder).c_str(), 0700), 0);
            kf_test::write_file(folder + L("/") + L(WORK_FOLDER_MARKER), "");
        }
        if (c.where == Where::on_the_folder) {
            // The user's folder looks like one of ours in every other way.
            ASSERT_EQ(::chmod(s(user.path()).c_str(), 0700), 0);
            kf_test::write_file(user.file(L(WORK_FOLDER_MARKER)), "");
        }
        kf_test::write_file(folder + L("/ours.txt"), "x");
        kf_test::write_file(folder + L("/sub/deeper/ours.txt"), "x");
        const QString at = c.where == Where::inside ? folder + L("/sub/mnt") : folder;
        ASSERT_TRUE(QDir().mkpath(at));
        const Mounted mounted(c.type ? L("none") : user.path(), at, c.type ? c.type : "", c.type ? 0 : MS_BIND);
        if (mounted.error() == EPERM || mounted.error() == EACCES)
            GTEST_SKIP() << "mounting is not allowed here: run as root to test this";
        ASSERT_EQ(mounted.error(), 0) << std::strerror(mounted.error());
        if (c.type) kf_test::write_file(at + L("/keep.txt"), "the user's own file");

        if (c.removal == Removal::guard_ends)
            in_use.reset();
        else
            (void)cleanup_stale_work_folders();

        const QString mounted_file = c.type ? at + L("/keep.txt") : user.file(L("keep.txt"));
        EXPECT_TRUE(QFileInfo::exists(mounted_file)) << "the mounted file system was entered";
        if (!c.type) {
            EXPECT_TRUE(QFileInfo::exists(user.file(L("deeper/keep.txt"))));
        }
        if (c.where == Where::inside) {
            // What is the program's own around the mount goes.
            EXPECT_FALSE(QFileInfo::exists(folder + L("/ours.txt")));
            EXPECT_FALSE(QFileInfo::exists(folder + L("/sub/deeper")));
        }
    }
}

}  // namespace
