// test-labels: integration gui
// The command line, judged by the built program itself: each case starts
// kronoframe as a child on Qt's offscreen platform with a private home,
// temporary folder and settings file, in a working folder that holds a few
// files, and reads the exit status and the start log (test hook
// KRONOFRAME_START_LOG) for the paths handed to the file list, the
// failed-update message and whether the window was painted. The window
// closes itself right after its first paint (KRONOFRAME_QUIT_AFTER_PAINT).
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

using kf_test::TempDir;

QString L(const char* s) { return QString::fromUtf8(s); }
std::string S(const QString& s) { return s.toStdString(); }

QString program() { return QStringLiteral(KF_APP_DIR "/kronoframe"); }

struct Outcome {
    int rc = -1;
    QStringList added;          // "add:" lines, in order
    std::optional<QString> update;  // the "update:" line's text
    bool painted = false;
    QString err;                // standard error
    QStringList leftovers;      // preview folders left in TMPDIR
};

class ProgramStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QFileInfo(program()).isExecutable()) << "kronoframe is not built";
        for (const char* d : {"home", "tmp", "work", "work/folder"}) ASSERT_TRUE(QDir().mkpath(dir_.file(L(d))));
        for (const char* f : {"work/clip.mp4", "work/notes.txt", "work/2", "work/-selftest"})
            kf_test::write_file(dir_.file(L(f)), "x");
    }

    // env: changes to the child's environment (an empty value removes).
    Outcome run(const QStringList& args, const std::vector<std::pair<QString, QString>>& env = {}) {
        QFile::remove(dir_.file(L("start.log")));
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(L("HOME"), dir_.file(L("home")));
        e.insert(L("TMPDIR"), dir_.file(L("tmp")));
        e.insert(L("XDG_RUNTIME_DIR"), dir_.path());
        e.insert(L("QT_QPA_PLATFORM"), L("offscreen"));
        e.insert(L("KRONOFRAME_SETTINGS_INI"), dir_.file(L("settings.ini")));
        e.insert(L("KRONOFRAME_START_LOG"), dir_.file(L("start.log")));
        e.insert(L("KRONOFRAME_QUIT_AFTER_PAINT"), L("1"));
        e.insert(L("KRONOFRAME_NO_UPDATE_CHECK"), L("1"));
        // The shipped Linux edition, whose codec is still to be downloaded:
        // no encoder test runs at start, and no offer to download it opens.
        e.insert(L("KRONOFRAME_NEED_OPENH264"), L("1"));
        e.insert(L("KRONOFRAME_NO_CODEC_OFFER"), L("1"));
        e.insert(L("KRONOFRAME_OPENH264_SHA256"), QString(64, QLatin1Char('0')));
        // A download the self-test starts fails at once, with no network.
        e.insert(L("KRONOFRAME_OPENH264_URL"), L("https://127.0.0.1:9/libopenh264.so.8.bz2"));
        for (const auto& [k, v] : env) {
            if (v.isEmpty())
                e.remove(k);
            else
                e.insert(k, v);
        }
        QProcess p;
        p.setProcessEnvironment(e);
        p.setWorkingDirectory(dir_.file(L("work")));
        p.start(program(), args);
        Outcome o;
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
            ADD_FAILURE() << "kronoframe did not end";
            return o;
        }
        o.rc = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        o.err = QString::fromUtf8(p.readAllStandardError());
        for (const QString& line : kf_test::read_lines(dir_.file(L("start.log")))) {
            if (line.startsWith(L("add: "))) o.added << line.mid(5);
            if (line.startsWith(L("update: "))) o.update = line.mid(8);
            if (line.startsWith(L("painted "))) o.painted = true;
        }
        o.leftovers = QDir(dir_.file(L("tmp"))).entryList({L("kronoframe_ui_*")}, QDir::AllEntries | QDir::Hidden);
        return o;
    }

    TempDir dir_;
};

TEST_F(ProgramStartTest, ArgumentTable) {
    struct Case {
        const char* name;
        QStringList args;
        int rc;
        QStringList added;
        bool window;
    };
    const std::vector<Case> cases = {
        {"no arguments", {}, 0, {}, true},
        // Without its codec the self-test runs and fails.
        {"self-test behind a file", {L("clip.mp4"), L("--selftest")}, 1, {}, false},
        {"self-test wins over compat-check", {L("--compat-check"), L("--selftest")}, 1, {}, false},
        // The update check is off (a test hook), so no check is due.
        {"compat-check", {L("notes.txt"), L("--compat-check")}, 0, {}, false},
        {"capitals are not the switch", {L("--SELFTEST"), L("clip.mp4")}, 0, {L("--SELFTEST"), L("clip.mp4")}, true},
        {"a value appended is not the switch", {L("--selftest=1"), L("--compat-check=1")}, 0,
         {L("--selftest=1"), L("--compat-check=1")}, true},
        {"one dash is a path", {L("-selftest")}, 0, {L("-selftest")}, true},
        {"--log and a file: both handed over", {L("--log"), L("notes.txt")}, 0, {L("--log"), L("notes.txt")}, true},
        // The file list tells the names it cannot add, which it is given:
        // an option that is not the program's own among them.
        {"a missing file is handed over to be told", {L("gone.mp4"), L("clip.mp4")}, 0,
         {L("gone.mp4"), L("clip.mp4")}, true},
        {"a folder is handed over", {L("folder")}, 0, {L("folder")}, true},
        {"the same file twice, both handed over", {L("clip.mp4"), L("notes.txt"), L("clip.mp4")}, 0,
         {L("clip.mp4"), L("notes.txt"), L("clip.mp4")}, true},
        {"an absolute path", {dir_.file(L("work/notes.txt"))}, 0, {dir_.file(L("work/notes.txt"))}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = run(c.args);
        EXPECT_EQ(o.rc, c.rc) << S(o.err);
        EXPECT_EQ(o.added, c.added);
        EXPECT_EQ(o.painted, c.window);
        EXPECT_FALSE(o.update.has_value());
        EXPECT_TRUE(o.leftovers.isEmpty()) << S(o.leftovers.join(L(", ")));
    }
}

TEST_F(ProgramStartTest, SpecialModesSaySoAndMakeNothing) {
    Outcome o = run({L("--selftest")});
    EXPECT_EQ(o.rc, 1);  // the codec is missing and cannot be downloaded
    const QStringList log = kf_test::read_lines(dir_.file(L("home/.local/share/KronoFrame/selftest.log")));
    ASSERT_FALSE(log.isEmpty()) << S(o.err);
    EXPECT_TRUE(log.first().startsWith(L("Krono Frame 1.2.8 self-test  ("))) << S(log.first());
    EXPECT_TRUE(log.value(1).startsWith(L("OpenH264: download FAILED: "))) << S(log.value(1));
    // Not due (the update check is off): done at once, silently, with
    // neither the lock file nor the marker made.
    o = run({L("--compat-check")});
    EXPECT_EQ(o.rc, 0);
    EXPECT_TRUE(o.err.isEmpty()) << S(o.err);
    for (const char* made : {"compat_check.json", "compat_check.json.lock"})
        EXPECT_FALSE(QFileInfo::exists(dir_.file(L("home/.local/share/KronoFrame/")) + L(made))) << made;
    // Neither mode built a window, so no settings were written.
    EXPECT_FALSE(QFileInfo::exists(dir_.file(L("settings.ini"))));
}

// Regression: a settings file that was a FIFO hung the start, Qt waiting to
// read it. It is set aside and the window opens and closes as always; the
// run's time-out makes a hang a failure.
TEST_F(ProgramStartTest, SettingsFileThatIsAFifoDoesNotHangTheStart) {
    const QString ini = dir_.file(L("settings.ini"));
    ASSERT_EQ(::mkfifo(ini.toUtf8().constData(), 0600), 0);
    const Outcome o = run({});
    EXPECT_EQ(o.rc, 0) << S(o.err);
    EXPECT_TRUE(o.painted);
    struct stat st {};
    ASSERT_EQ(::lstat((ini + L(".set-aside")).toUtf8().constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(QFileInfo(ini).isFile());  // the settings the close saved
}

// Regression: with TZ naming a FIFO, or TZDIR whose entry for the zone is
// one, no window appeared: the program's first use of local time (its
// settings, mktime) waited on the FIFO for good. The start now puts UTC in
// place of such a setting before anything reads it, in the window and in
// the command-line modes alike; the run's time-out makes a hang a failure.
TEST_F(ProgramStartTest, AZoneSettingThatIsAFifoDoesNotHangTheStart) {
    const QString fifo = dir_.file(L("zone.fifo"));
    ASSERT_EQ(::mkfifo(fifo.toUtf8().constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(dir_.file(L("zones/Area"))));
    ASSERT_EQ(::mkfifo(dir_.file(L("zones/Area/Fifo")).toUtf8().constData(), 0600), 0);
    struct Case {
        const char* name;
        QStringList args;
        std::vector<std::pair<QString, QString>> env;
        int rc;
        bool window;
    };
    const std::vector<Case> cases = {
        {"TZ names a FIFO", {}, {{L("TZ"), L(":") + fifo}}, 0, true},
        {"TZDIR's entry for TZ is a FIFO", {}, {{L("TZ"), L("Area/Fifo")}, {L("TZDIR"), dir_.file(L("zones"))}}, 0,
         true},
        {"the compatibility check", {L("--compat-check")}, {{L("TZ"), L(":") + fifo}}, 0, false},
        // Without its codec the self-test runs and fails.
        {"the self-test", {L("--selftest")}, {{L("TZ"), L(":") + fifo}}, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = run(c.args, c.env);
        EXPECT_EQ(o.rc, c.rc) << S(o.err);
        EXPECT_EQ(o.painted, c.window);
    }
}

TEST_F(ProgramStartTest, UpdateFailedTakesItsCodeOut) {
    struct Case {
        const char* name;
        QStringList args;
        QStringList added;
        const char* reason;
    };
    const std::vector<Case> cases = {
        // A file named like the code is not listed: the code went with the switch.
        {"code then a video", {L("--update-failed"), L("2"), L("clip.mp4")}, {L("clip.mp4")},
         "The installer reported exit code 2."},
        {"switch last", {L("clip.mp4"), L("--update-failed")}, {L("clip.mp4")}, "The installer reported exit code ?."},
        {"hash code", {L("--update-failed"), L("hash-mismatch")}, {}, "The downloaded installer changed"},
        {"incomplete", {L("--update-failed"), L("incomplete")}, {}, "The installer did not finish."},
        {"markup in the code is dropped", {L("--update-failed"), L("<b>9;</b>")}, {},
         "The installer reported exit code b9b."},
        // Only the first switch and its code go; the second is an option the
        // list tells it cannot add, and the file behind it is judged on its
        // own.
        {"twice", {L("--update-failed"), L("1"), L("--update-failed"), L("2")}, {L("--update-failed"), L("2")},
         "The installer reported exit code 1."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = run(c.args);
        EXPECT_EQ(o.rc, 0) << S(o.err);
        EXPECT_EQ(o.added, c.added);
        ASSERT_TRUE(o.update.has_value());
        EXPECT_TRUE(o.update->startsWith(L("The update could not be installed. ") + L(c.reason))) << S(*o.update);
    }
    const QStringList log = kf_test::read_lines(dir_.file(L("home/.local/share/KronoFrame/update.log")));
    ASSERT_FALSE(log.isEmpty());
    EXPECT_TRUE(log.first().endsWith(L("  relaunched after a FAILED install (2)"))) << S(log.first());
}

TEST_F(ProgramStartTest, NoDisplayIsOneSentenceAndStatusOne) {
    const Outcome o = run({L("clip.mp4")}, {{L("DISPLAY"), {}}, {L("WAYLAND_DISPLAY"), {}}, {L("QT_QPA_PLATFORM"), {}}});
    EXPECT_EQ(o.rc, 1);
    EXPECT_FALSE(o.painted);
    EXPECT_EQ(o.err.trimmed().count(L("\n")), 0) << S(o.err);
    EXPECT_TRUE(o.err.contains(L("needs a desktop"))) << S(o.err);
}

// A display number that no X server on this machine holds (neither its
// socket nor its lock file is there); the machine may be shared.
QString unused_display() {
    for (int n = 97; n < 1000; ++n) {
        if (!QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) &&
            !QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
            return QStringLiteral(":%1").arg(n);
    }
    return QStringLiteral(":999");
}

TEST_F(ProgramStartTest, UnreachableDisplayExitsWithOneInsteadOfAborting) {
    // A display that is set but not there: Qt gives up with a fatal error,
    // which would otherwise abort the process.
    const Outcome o =
        run({}, {{L("DISPLAY"), unused_display()}, {L("WAYLAND_DISPLAY"), {}}, {L("QT_QPA_PLATFORM"), {}}});
    EXPECT_EQ(o.rc, 1) << S(o.err);
    EXPECT_FALSE(o.painted);
}

}  // namespace
