/*
 * Runs Xvfb, and openbox on it when asked, as child processes and judges readiness by signs the
 * programs give themselves. The constructor waits for the display number on Xvfb's standard
 * output; start_window_manager() waits for a file that openbox's start-up command creates. When a
 * program is missing or does not come up, the reason goes into problem_, which also blocks a later
 * start of the window manager. framed_small_screen() keeps one such pair for the whole process and
 * points the process's environment at it.
 */
#include "support/x_server.h"

#include "support/spin.h"
#include "support/test_support.h"

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <cstdlib>

namespace kf_test {

namespace {

void stop(QProcess& p) {
    if (p.state() == QProcess::NotRunning) return;
    p.terminate();
    // A process that has not ended 3 s after the polite request is killed; the waits also reap it.
    if (!p.waitForFinished(3000)) {
        p.kill();
        p.waitForFinished(3000);
    }
}

QString xvfb() { return QStandardPaths::findExecutable(QStringLiteral("Xvfb")); }
QString openbox() { return QStandardPaths::findExecutable(QStringLiteral("openbox")); }

}  // namespace

bool XServer::available() { return !xvfb().isEmpty(); }
bool XServer::window_manager_available() { return !openbox().isEmpty(); }

XServer::XServer(const QStringList& extra) : server_(std::make_unique<QProcess>()) {
    if (!available()) {
        problem_ = QStringLiteral("Xvfb is not installed");
        return;
    }
    // -displayfd: the server takes a free display and writes its number,
    // so tests running side by side never meet on one.
    server_->setProcessChannelMode(QProcess::SeparateChannels);
    server_->setStandardErrorFile(QProcess::nullDevice());
    server_->start(xvfb(), QStringList{QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                                       QStringLiteral("tcp")} +
                               extra);
    if (!server_->waitForStarted(5000)) {
        problem_ = QStringLiteral("Xvfb did not start");
        return;
    }
    QString said;
    const bool told = wait_until(
        [&] {
            // wait_until() runs no events, so this call is what takes in the server's output and
            // notices its end. The number may come in pieces, so said collects them until the line
            // break.
            server_->waitForReadyRead(20);
            said += QString::fromUtf8(server_->readAllStandardOutput());
            return said.contains(QLatin1Char('\n')) || server_->state() == QProcess::NotRunning;
        },
        10000);
    if (!told || !said.contains(QLatin1Char('\n'))) {
        problem_ = QStringLiteral("Xvfb did not say which display it took");
        return;
    }
    // A line holding 7 becomes ":7"; trimming drops the line break.
    display_ = QLatin1Char(':') + said.trimmed();
}

XServer::~XServer() {
    // The window manager is a client of the server, so it ends first, while its display still
    // exists.
    if (wm_) stop(*wm_);
    stop(*server_);
}

bool XServer::running() const { return server_->state() == QProcess::Running; }

bool XServer::start_window_manager() {
    if (!problem_.isEmpty()) return false;
    if (!window_manager_available()) {
        problem_ = QStringLiteral("openbox is not installed");
        return false;
    }
    // Its settings and log in a folder of its own; it runs the start-up
    // command once it manages the screen, which tells that it is ready.
    wm_home_ = std::make_unique<TempDir>();
    const TempDir& home = *wm_home_;
    const QString ready = home.file(QStringLiteral("ready"));
    // A copy for the child alone; DISPLAY and HOME of the test process stay as they are.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display_);
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.file(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.file(QStringLiteral("cache")));
    wm_ = std::make_unique<QProcess>();
    wm_->setProcessEnvironment(env);
    wm_->setStandardOutputFile(QProcess::nullDevice());
    wm_->setStandardErrorFile(QProcess::nullDevice());
    wm_->start(openbox(), {QStringLiteral("--startup"),
                           QStandardPaths::findExecutable(QStringLiteral("touch")) + QLatin1Char(' ') + ready});
    if (!wm_->waitForStarted(5000) ||
        !wait_until([&] { return QFileInfo::exists(ready) || wm_->state() == QProcess::NotRunning; }, 20000) ||
        !QFileInfo::exists(ready)) {
        problem_ = QStringLiteral("openbox did not take the screen");
        return false;
    }
    return true;
}

XServer& framed_small_screen() {
    static XServer x({QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1366x768x24")});
    // Runs once, after x is built. The environment changes only when both programs are up, so a
    // failed start leaves the caller's display settings alone and problem() set.
    static const bool ready = [] {
        if (!x.start_window_manager()) return false;
        ::setenv("DISPLAY", x.display().toUtf8().constData(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::unsetenv("WAYLAND_DISPLAY");
        return true;
    }();
    (void)ready;
    return x;
}

}  // namespace kf_test
