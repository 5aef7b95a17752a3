// The application as the program's start leaves it, for tests that judge
// what is drawn: the theme and the style sheet set, so fonts and padding
// are the ones a user sees. Made once, with the first call; GUI thread (the
// test's main thread) only.
#pragma once

#include "app/widgets/theme.h"
#include "gui_app.h"

#include <QApplication>

namespace kf_test {

inline QApplication& themed_gui_app() {
    QApplication& app = gui_app();
    static const bool themed = [&] {
        kronoframe::apply_light_theme(app);
        app.setStyleSheet(kronoframe::QSS);
        return true;
    }();
    (void)themed;
    return app;
}

}  // namespace kf_test
