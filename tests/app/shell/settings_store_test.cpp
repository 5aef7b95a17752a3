// test-labels: unit
#include "app/shell/settings_store.h"

#include "stamp_engine/foundation/file_io.h"
#include "stamp_engine/foundation/folders.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using kronoframe::_qsettings;

// Every store this program opens lands in a private configuration folder, so
// no test ever reads or writes the real user's settings. It is set before
// the first QSettings of the process, which is when Qt reads the variable.
const kf_test::TempDir& config_home() {
    static const kf_test::TempDir dir;
    static const bool set = ::setenv("XDG_CONFIG_HOME", dir.path().toUtf8().constData(), 1) == 0;
    (void)set;
    return dir;
}
const bool g_config_home_set = (config_home(), true);

// The text of a regular file; "" for anything else, which is never waited
// on or read without end.
QString read_text(const QString& path) {
    return QString::fromStdString(stamp_engine::read_regular_file(path).value_or(std::string()));
}

// Lets a test see the shipped program, where every test hook is inert.
struct ShippedProgram {
    ShippedProgram() { stamp_engine::detail::set_frozen_for_test(true); }
    ~ShippedProgram() { stamp_engine::detail::set_frozen_for_test(false); }
};

TEST(AppSettings, PerUserStoreIsTheIniFileTheCompatChildReads) {
    kf_test::EnvGuard hook("KRONOFRAME_SETTINGS_INI", std::nullopt);
    const QString expected = config_home().path() + QStringLiteral("/Tallowmere Labs/Krono Frame.conf");
    {
        auto s = _qsettings();
        EXPECT_EQ(s->fileName(), expected);
        s->setValue(QStringLiteral("update/highest_seen"), QStringLiteral("1.2.8"));
        s->sync();
        ASSERT_EQ(s->status(), QSettings::NoError);
    }
    // The compatibility child reads this file as plain INI text.
    const QString text = read_text(expected);
    EXPECT_TRUE(text.contains(QStringLiteral("[update]"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("highest_seen=1.2.8"))) << text.toStdString();
    // Every call opens the same store.
    EXPECT_EQ(_qsettings()->value(QStringLiteral("update/highest_seen")).toString(), QStringLiteral("1.2.8"));
}

TEST(AppSettings, TestHookPointsTheStoreAtItsOwnIniFile) {
    kf_test::TempDir dir;
    const QString ini = dir.file(QStringLiteral("kf.ini"));
    kf_test::EnvGuard hook("KRONOFRAME_SETTINGS_INI", "  " + ini.toStdString() + "\n");
    {
        auto s = _qsettings();
        EXPECT_EQ(s->fileName(), ini);
        s->setValue(QStringLiteral("last_dir"), QStringLiteral("/media/cam"));
    }
    EXPECT_TRUE(read_text(ini).contains(QStringLiteral("last_dir=/media/cam")));
    EXPECT_FALSE(_qsettings()->fileName().startsWith(config_home().path()));
}

TEST(AppSettings, ShippedProgramIgnoresTheTestHook) {
    kf_test::TempDir dir;
    const QString ini = dir.file(QStringLiteral("kf.ini"));
    kf_test::EnvGuard hook("KRONOFRAME_SETTINGS_INI", ini.toStdString());
    ShippedProgram shipped;
    auto s = _qsettings();
    EXPECT_EQ(s->fileName(), config_home().path() + QStringLiteral("/Tallowmere Labs/Krono Frame.conf"));
    s->setValue(QStringLiteral("geometry"), QStringLiteral("x"));
    s->sync();
    EXPECT_FALSE(QFile::exists(ini));
}

// Empties the folder; links are removed, never followed.
void clear(const kf_test::TempDir& dir) {
    for (const auto& e : std::filesystem::directory_iterator(dir.path().toStdString()))
        std::filesystem::remove_all(e.path());
}

// Runs fn in a child under a memory cap and a time-out and gives what it
// returned, or "did not end" when it blocked: a regression fails here
// instead of hanging the suite or filling the memory.
std::string in_child(const std::function<std::string()>& fn) {
    int fds[2];
    if (::pipe(fds) != 0) return "no pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const rlimit cap{std::size_t(2) << 30, std::size_t(2) << 30};
        ::setrlimit(RLIMIT_AS, &cap);
        std::string got;
        try {
            got = fn();
        } catch (...) {
            got = "threw";
        }
        (void)!::write(fds[1], got.data(), got.size());
        std::_Exit(0);
    }
    ::close(fds[1]);
    std::string got;
    bool ended = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, int(left.count())) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) {
            ended = true;
            break;
        }
        got.append(buf, std::size_t(n));
    }
    ::close(fds[0]);
    if (!ended) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return ended ? got : "did not end";
}

// Regression: a settings file that was a FIFO hung the start, as Qt waits
// to read it (and a link to a device it reads without end). Any entry at the
// settings file's place that is no regular file is renamed aside, never
// followed, and the store starts from the defaults with a sentence.
TEST(AppSettings, SettingsFileThatIsNoRegularFileIsSetAside) {
    kf_test::TempDir dir;
    const QString ini = dir.file(QStringLiteral("kf.ini"));
    kf_test::EnvGuard hook("KRONOFRAME_SETTINGS_INI", ini.toStdString());
    const auto symlink_to = [&](const QString& target) {
        ASSERT_EQ(::symlink(target.toUtf8().constData(), ini.toUtf8().constData()), 0);
    };
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* kind;  // nullptr: a file in use, kept and read
    };
    const QString kept = dir.file(QStringLiteral("real.ini"));
    bool no_device = false;
    const Case cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(ini.toUtf8().constData(), 0600), 0); }, "a FIFO"},
        {"a folder", [&] { kf_test::write_file(ini + QStringLiteral("/inside"), "x"); }, "a folder"},
        // A device of the test's own: a regression would write through the
        // link, and Qt replaces a file it writes, even a device in /dev.
        {"a link to a device",
         [&] {
             const QString zero = dir.file(QStringLiteral("zero"));
             if (::mknod(zero.toUtf8().constData(), S_IFCHR | 0600, makedev(1, 5)) != 0) {
                 std::printf("no device can be made here (%s): that row is left out\n", std::strerror(errno));
                 no_device = true;
                 return;
             }
             symlink_to(zero);
         },
         "a link to a device"},
        {"a link to a FIFO",
         [&] {
             ASSERT_EQ(::mkfifo(dir.file(QStringLiteral("fifo")).toUtf8().constData(), 0600), 0);
             symlink_to(dir.file(QStringLiteral("fifo")));
         },
         "a link to a FIFO"},
        {"a dangling link", [&] { symlink_to(dir.file(QStringLiteral("gone"))); }, "a link to nothing"},
        {"a loop of links",
         [&] {
             symlink_to(ini + QStringLiteral("2"));
             ASSERT_EQ(::symlink(ini.toUtf8().constData(), (ini + QStringLiteral("2")).toUtf8().constData()), 0);
         },
         "a loop of links"},
        {"a regular file", [&] { kf_test::write_file(ini, "[General]\nlast_dir=/media/cam\n"); }, nullptr},
        {"a link to a regular file",
         [&] {
             kf_test::write_file(kept, "[General]\nlast_dir=/media/cam\n");
             symlink_to(kept);
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear(dir);
        no_device = false;
        c.make();
        if (no_device) continue;
        const std::string got = in_child([] {
            kronoframe::SettingsStore store = kronoframe::open_settings_store();
            store.settings->setValue(QStringLiteral("geometry"), QStringLiteral("x"));
            store.settings->sync();
            return store.note.toStdString() + "|" + store.settings->value(QStringLiteral("last_dir")).toString().toStdString();
        });
        if (!c.kind) {
            EXPECT_EQ(got, "|/media/cam");
            EXPECT_TRUE(read_text(ini).contains(QStringLiteral("geometry=x")));
            continue;
        }
        EXPECT_EQ(got, std::string("The settings file kf.ini was ") + c.kind +
                           ", not a regular file: it was set aside as kf.ini.set-aside and the default settings are "
                           "used.|");
        // The new file holds what was saved; what stood there is kept, as it was.
        EXPECT_TRUE(read_text(ini).contains(QStringLiteral("geometry=x")));
        EXPECT_FALSE(QFileInfo(ini).isSymLink());
        const QFileInfo aside(ini + QStringLiteral(".set-aside"));
        EXPECT_TRUE(aside.exists() || aside.isSymLink());
    }
    EXPECT_TRUE(read_text(kept).contains(QStringLiteral("geometry=x")));  // written through the user's link

    // A taken name is never replaced.
    clear(dir);
    ASSERT_EQ(::mkfifo(ini.toUtf8().constData(), 0600), 0);
    kf_test::write_file(ini + QStringLiteral(".set-aside"), "older");
    EXPECT_EQ(in_child([] { return kronoframe::open_settings_store().note.toStdString(); }),
              "The settings file kf.ini was a FIFO, not a regular file: it was set aside as kf.ini.set-aside-2 and the "
              "default settings are used.");
    EXPECT_EQ(read_text(ini + QStringLiteral(".set-aside")), QStringLiteral("older"));
    // Every set-aside name taken: nothing is replaced, and the store lives
    // in memory for this run.
    for (int n = 3; n <= 100; ++n)
        kf_test::write_file(ini + QStringLiteral(".set-aside-%1").arg(n), "older");
    ASSERT_EQ(::mkfifo(ini.toUtf8().constData(), 0600), 0);
    const std::string got = in_child([] {
        kronoframe::SettingsStore store = kronoframe::open_settings_store();
        store.settings->setValue(QStringLiteral("last_dir"), QStringLiteral("/kept/in/memory"));
        store.settings->sync();
        return store.note.toStdString() + "|" + store.settings->value(QStringLiteral("last_dir")).toString().toStdString();
    });
    // Why in words (before, the system's "(File exists)"); its own text is
    // for the stamping log.
    EXPECT_EQ(got, "The settings file kf.ini was a FIFO, not a regular file, and it could not be set aside (every "
                   "spare name beside it is taken): the default settings are used, and changes are not "
                   "saved.|/kept/in/memory");
    EXPECT_TRUE(
        read_text(stamp_engine::data_dir() + QStringLiteral("/stamp.log")).contains(QStringLiteral("File exists")));
    struct stat st {};
    ASSERT_EQ(::lstat(ini.toUtf8().constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(read_text(ini + QStringLiteral(".set-aside-100")), QStringLiteral("older"));
}

TEST(AppSettings, WindowTitleHasTwoBlanksEachSideOfItsHyphen) {
    EXPECT_EQ(kronoframe::window_title(),
              QStringLiteral("Krono Frame by Tallowmere Labs  -  "
                             "Burn/Add running Date & Time details into your videos and photos"));
}

TEST(AppSettings, AssetIsInTheAssetsFolderBesideTheProgramEvenWhenMissing) {
    const QString base = stamp_engine::app_dir() + QStringLiteral("/assets/");
    EXPECT_EQ(kronoframe::asset(QStringLiteral("app.png")), base + QStringLiteral("app.png"));
    const QString missing = kronoframe::asset(QStringLiteral("no-such-icon.png"));
    EXPECT_EQ(missing, base + QStringLiteral("no-such-icon.png"));
    EXPECT_FALSE(QFile::exists(missing));
}

}  // namespace
