// One QApplication for a whole test program, made on first use. When no
// platform is chosen the offscreen one is used, so GUI tests run without a
// display. Call kf_test::gui_app() at the top of every test that makes a
// widget. Also the wait that lets queued signals arrive. GUI thread (the
// test's main thread) only.
#pragma once

#include "support/spin.h"

#include <QApplication>
#include <QElapsedTimer>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace kf_test {

inline QApplication& gui_app() {
    static QApplication* app = [] {
        if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "kf_gui_test";
        static char* argv[] = {name, nullptr};
        // Never destroyed: widgets a test leaves behind may outlive main's
        // static destructors, and the process ends right after the tests.
        return new QApplication(argc, argv);
    }();
    return *app;
}


}  // namespace kf_test
