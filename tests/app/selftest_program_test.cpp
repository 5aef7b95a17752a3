// test-labels: integration
// The whole `kronoframe --selftest` as a user runs it, with the FFmpeg the
// set-up builds and the installed Tesseract: it must pass, offscreen and on
// a real X display, with its one verdict as the last line and the codec line
// naming the library in use. The program runs
// with a private home and temporary folder, under a 4 GiB address-space
// limit that its children inherit, so a run that goes wrong cannot take the
// machine's memory.
#include "support/dev_codec.h"
#include "support/test_support.h"
#include "support/x_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>

#include <sys/resource.h>

namespace {

QString L(const char* s) { return QString::fromUtf8(s); }

QString program() { return QStringLiteral(KF_APP_DIR "/kronoframe"); }

// Runs the whole self-test with the display variables that `display` sets
// and checks that it passed; what it printed goes to `printed`.
void expect_a_pass(const std::function<void(QProcessEnvironment&)>& display, QStringList& printed) {
    ASSERT_TRUE(QFileInfo(program()).isExecutable()) << "kronoframe is not built";
    if (!QFileInfo(kf_test::built_ffmpeg()).isExecutable()) GTEST_SKIP() << "the built FFmpeg is missing";
    ASSERT_TRUE(QFileInfo(L("/usr/bin/tesseract")).isExecutable()) << "the set-up installs Tesseract";
    ASSERT_TRUE(QFileInfo(QStringLiteral(KF_APP_DIR "/assets/selftest.heic")).isFile())
        << "the build makes the HEIC sample";

    kf_test::TempDir dir;
    for (const char* d : {"home", "tmp", "run"}) ASSERT_TRUE(QDir().mkpath(dir.file(L(d))));
    ASSERT_TRUE(QFile::setPermissions(dir.file(L("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(L("HOME"), dir.file(L("home")));
    env.insert(L("TMPDIR"), dir.file(L("tmp")));
    // Where a desktop session keeps it; without one Qt would make its
    // runtime folder in TMPDIR.
    env.insert(L("XDG_RUNTIME_DIR"), dir.file(L("run")));
    for (const char* hook : {"KRONOFRAME_NO_OCR", "KRONOFRAME_FIXTURE_FFMPEG", "KRONOFRAME_TZ"}) env.remove(L(hook));
    display(env);
    // As the shipped program runs once its codec is downloaded: the codec is
    // needed, and the development library lies verified in the private
    // home's codec folder.
    {
        kf_test::EnvGuard home("HOME", dir.file(L("home")).toStdString());
        ASSERT_TRUE(kf_test::install_dev_codec()) << "the set-up builds the development codec";
    }
    env.insert(L("KRONOFRAME_NEED_OPENH264"), L("1"));
    env.insert(L("KRONOFRAME_OPENH264_SHA256"), QString::fromStdString(kf_test::dev_codec_sha256()));
    QProcess p;
    p.setProcessEnvironment(env);
    p.setChildProcessModifier([] {
        const rlim_t cap = rlim_t(4) << 30;
        const rlimit limit{cap, cap};
        ::setrlimit(RLIMIT_AS, &limit);
    });
    const QString log = dir.file(L("selftest.log"));
    p.start(program(), {L("--selftest"), L("--log"), log});
    ASSERT_TRUE(p.waitForFinished(300000)) << "the self-test did not end within 5 minutes";
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const QString err = QString::fromUtf8(p.readAllStandardError());

    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << out.toStdString() << err.toStdString();
    const QStringList lines = out.split(L("\n"));
    printed = lines;
    // The verdict is told once, after every part.
    EXPECT_EQ(lines.filter(QRegularExpression(L("^SELFTEST "))), QStringList{L("SELFTEST PASSED")})
        << out.toStdString();
    EXPECT_EQ(lines.value(lines.size() - 2), L("SELFTEST PASSED")) << out.toStdString();
    // The codec line names the library in use: the development one.
    EXPECT_TRUE(lines.value(1).startsWith(L("OpenH264 ") + kf_test::DEV_CODEC_VERSION + L(": ok  (")))
        << lines.value(1).toStdString();
    EXPECT_TRUE(lines.filter(QRegularExpression(L("^(FAIL|NOT VERIFIED|SELFTEST FAILED)"))).isEmpty())
        << out.toStdString();
    EXPECT_EQ(lines.filter(QRegularExpression(L("^PASS: photo "))).size(), 2);

    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), out);
    // Every working folder of the run is gone.
    EXPECT_TRUE(QDir(dir.file(L("tmp"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty())
        << QDir(dir.file(L("tmp"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(L(" ")).toStdString();
}

TEST(SelftestProgram, PassesWithTheBuiltToolsAndTesseract) {
    QStringList lines;
    expect_a_pass([](QProcessEnvironment&) {}, lines);
}

// Regression: on a real X display the run printed "SELFTEST PASSED" and
// then ended by SIGABRT, without its log: the report's display check hung
// up as the X server's only client, and Qt met the server's reset. Here the
// server ends at that reset (-terminate), so the fault shows every time.
TEST(SelftestProgram, PassesOnARealXDisplay) {
    if (!kf_test::XServer::available()) GTEST_SKIP() << "Xvfb is not installed";
    kf_test::XServer x({L("-terminate"), L("-screen"), L("0"), L("1024x768x24")});
    ASSERT_TRUE(x.problem().isEmpty()) << x.problem().toStdString();
    QStringList lines;
    expect_a_pass(
        [&](QProcessEnvironment& env) {
            for (const char* name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"}) env.remove(L(name));
            env.insert(L("DISPLAY"), x.display());
        },
        lines);
    // The problem report's checks ran on that display.
    EXPECT_EQ(lines.filter(QRegularExpression(L("^PASS: report-"))).size(), 4) << lines.join(L("\n")).toStdString();
}

}  // namespace
