// test-labels: gui
// The self-test driver when the display of the problem report's part goes
// away while its checks run: Qt then ends the process with exit(), and the
// run must still end as every run does, with a line that says what
// happened, the verdict last and the log file written. The driver runs in
// a probe program of its own (selftest_display_probe.cpp) on a private
// Xvfb, which the test ends between the report's connection and its checks.
#include "support/test_support.h"
#include "support/x_server.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <optional>

namespace {

QString L(const char* s) { return QString::fromUtf8(s); }

QString read_text(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Regression: an X server that died during the report part ended the
// self-test with status 1, no FAIL line and no log file, which was written
// only at the end of a run that never came.
TEST(SelftestDisplay, AnXServerThatDiesDuringTheReportPartIsAFailLineAndTheLogIsWritten) {
    if (!kf_test::XServer::available()) GTEST_SKIP() << "Xvfb is not installed";
    std::optional<kf_test::XServer> x;
    x.emplace(QStringList{L("-screen"), L("0"), L("640x480x24")});
    ASSERT_TRUE(x->problem().isEmpty()) << x->problem().toStdString();

    kf_test::TempDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE"}) env.remove(L(name));
    env.insert(L("QT_QPA_PLATFORM"), L("xcb"));
    env.insert(L("DISPLAY"), x->display());
    env.insert(L("XAUTHORITY"), L("/nonexistent"));
    env.insert(L("HOME"), dir.path());
    env.insert(L("XDG_RUNTIME_DIR"), dir.path());
    QProcess p;
    p.setProcessEnvironment(env);
    const QString log = dir.file(L("selftest.log"));
    p.start(QStringLiteral(KF_SELFTEST_DISPLAY_PROBE), {L("--selftest"), L("--log"), log});
    ASSERT_TRUE(p.waitForStarted(10000));
    p.setReadChannel(QProcess::StandardError);
    QString err;
    while (!err.contains(L("connected\n")) && p.waitForReadyRead(20000))
        err += QString::fromUtf8(p.readAllStandardError());
    ASSERT_TRUE(err.contains(L("connected\n"))) << err.toStdString();

    x.reset();  // the server is gone before the report's checks start
    p.write("go\n");
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(60000)) << "the probe did not end";
    const QString out = QString::fromUtf8(p.readAllStandardOutput());

    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 1);
    const QStringList lines = out.split(L("\n"), Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 2) << out.toStdString();
    EXPECT_EQ(lines[lines.size() - 2],
              L("FAIL: Report a Problem selftest lost its display: the display server it was using went away "
                "while its checks ran"))
        << out.toStdString();
    EXPECT_EQ(lines.last(), L("SELFTEST FAILED"));
    EXPECT_TRUE(lines.contains(L("PASS: signed-update check works in this build (stand-in)"))) << out.toStdString();
    EXPECT_EQ(read_text(log), out);
}

}  // namespace
