// Runs the Qt event loop of the calling (GUI) thread until a condition
// holds, so that queued signals and timers get their turn in a test; or
// waits for one without running it, for what other threads do while the
// queued signals stay queued.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <functional>
#include <thread>

namespace kf_test {

// Runs the event loop until pred holds or ms have passed.
inline bool spin_until(const std::function<bool()>& pred, int ms) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Sleeps until pred holds or ms have passed; runs no events.
inline bool wait_until(const std::function<bool()>& pred, int ms) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace kf_test
