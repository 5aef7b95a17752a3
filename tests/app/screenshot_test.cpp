// test-labels: integration
// The program shows its window on a real X server: Xvfb on a display it
// picks itself, kronoframe started there with a private home and settings,
// and a picture of the whole screen taken with ImageMagick's import once the
// window has been painted. The picture must show the window: its light
// background between the cards, the dark preview pane in the middle and the
// footer's Start button (disabled, so in its pale gold). The PNG stays in the build tree for a
// person to look at; the test prints its path.
#include "support/test_support.h"
#include "support/x_server.h"

#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

namespace {

QString L(const char* s) { return QString::fromUtf8(s); }
std::string S(const QString& s) { return s.toStdString(); }

bool wait_for(const std::function<bool()>& pred, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Stops a child on every way out of the test.
struct Stopper {
    QProcess& p;
    ~Stopper() {
        if (p.state() == QProcess::NotRunning) return;
        p.terminate();
        if (!p.waitForFinished(3000)) {
            p.kill();
            p.waitForFinished(3000);
        }
    }
};

TEST(ScreenshotTest, TheWindowShowsOnAnXServer) {
    const QString import = QStandardPaths::findExecutable(L("import"));
    if (!kf_test::XServer::available() || import.isEmpty()) GTEST_SKIP() << "Xvfb or ImageMagick's import is missing";
    const QString program = QStringLiteral(KF_APP_DIR "/kronoframe");
    ASSERT_TRUE(QFileInfo(program).isExecutable());

    kf_test::TempDir dir;
    for (const char* d : {"home", "tmp"}) ASSERT_TRUE(QDir().mkpath(dir.file(L(d))));

    kf_test::XServer server({L("-screen"), L("0"), L("1600x1000x24")});
    ASSERT_TRUE(server.problem().isEmpty()) << S(server.problem());
    const QString display = server.display();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(L("QT_QPA_PLATFORM"));
    env.remove(L("WAYLAND_DISPLAY"));
    env.insert(L("DISPLAY"), display);
    env.insert(L("HOME"), dir.file(L("home")));
    env.insert(L("TMPDIR"), dir.file(L("tmp")));
    env.insert(L("XDG_RUNTIME_DIR"), dir.path());
    env.insert(L("KRONOFRAME_SETTINGS_INI"), dir.file(L("settings.ini")));
    env.insert(L("KRONOFRAME_START_LOG"), dir.file(L("start.log")));
    env.insert(L("KRONOFRAME_NO_UPDATE_CHECK"), L("1"));
    // The shipped Linux edition with its codec still to be downloaded,
    // without the offer to download it, so nothing opens over the window.
    env.insert(L("KRONOFRAME_NEED_OPENH264"), L("1"));
    env.insert(L("KRONOFRAME_NO_CODEC_OFFER"), L("1"));
    env.insert(L("KRONOFRAME_OPENH264_SHA256"), QString(64, QLatin1Char('0')));
    QProcess app;
    Stopper stop_app{app};
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(program, {});
    ASSERT_TRUE(app.waitForStarted(5000));
    ASSERT_TRUE(wait_for(
        [&] {
            for (const QString& line : kf_test::read_lines(dir.file(L("start.log"))))
                if (line.startsWith(L("painted "))) return true;
            return app.state() == QProcess::NotRunning;
        },
        20000));
    ASSERT_EQ(app.state(), QProcess::Running) << "kronoframe ended before its window was painted";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    const QString out_dir = QStringLiteral(KF_APP_DIR "/tests/screenshots");
    ASSERT_TRUE(QDir().mkpath(out_dir));
    const QString png = out_dir + L("/main_window.png");
    QFile::remove(png);
    QProcess shot;
    shot.start(import, {L("-display"), display, L("-window"), L("root"), png});
    ASSERT_TRUE(shot.waitForFinished(30000));
    ASSERT_EQ(shot.exitCode(), 0) << S(QString::fromUtf8(shot.readAllStandardError()));
    std::printf("screenshot: %s\n", qPrintable(png));

    const QImage img(png);
    ASSERT_FALSE(img.isNull());
    std::map<QRgb, long> counts;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) ++counts[img.pixel(x, y) & 0xffffff];
    EXPECT_GT(counts.size(), 20u) << "the screen is nearly blank";
    // The window's background shows between the cards of its 1360 x 860
    // pixels, and the dark preview pane with the empty page fills the
    // middle.
    EXPECT_GT(counts[QColor(L("#f3f5f9")).rgb() & 0xffffff], 1360L * 860 / 12);
    EXPECT_GT(counts[QColor(L("#0f1b31")).rgb() & 0xffffff], 1360L * 860 / 6);
    // The disabled Start button in the footer.
    EXPECT_GT(counts[QColor(L("#e6dcc3")).rgb() & 0xffffff], 1000L);
}

}  // namespace
