// A private X server for a test: Xvfb on a display it picks itself
// (-displayfd), local connections only, with a window manager on it when a
// test needs the frame a desktop gives its windows. Both are stopped and
// reaped when the object goes.
//
// Thread-safety: the thread that made it.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QProcess;

namespace kf_test {

class TempDir;

class XServer {
public:
    // extra: further Xvfb arguments (a screen's size, -terminate).
    explicit XServer(const QStringList& extra = {});
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // Empty once the server is up; else why it is not (for a skip when
    // Xvfb is not installed, which available() tells).
    const QString& problem() const { return problem_; }
    static bool available();
    // ":N", for DISPLAY.
    const QString& display() const { return display_; }
    // The server still runs (one started with -terminate ends when its last
    // client leaves).
    bool running() const;

    // Starts openbox on the display and waits until it has taken the
    // screen; false, with the reason in problem(), when it could not.
    static bool window_manager_available();
    bool start_window_manager();

private:
    std::unique_ptr<QProcess> server_;
    std::unique_ptr<QProcess> wm_;
    std::unique_ptr<TempDir> wm_home_;
    QString display_;
    QString problem_;
};

// The one X server of a test program with a 1366 x 768 screen and openbox
// framing its windows, as a laptop's desktop has them: started on the first
// call, which must come before the program's application is made; the
// application is then made on it (DISPLAY and the platform are set) and
// stays connected to it for the rest of the process, and the server and
// its window manager are stopped as the program ends. problem() says why
// it is not there.
XServer& framed_small_screen();

}  // namespace kf_test
