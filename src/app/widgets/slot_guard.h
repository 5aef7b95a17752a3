// The edge between Qt's event loop and the window's handlers: an exception
// that reached Qt from a slot would end the program, so every signal the
// window connects runs its handler through at_edge, which turns a failure
// into a status line instead.
//
// GUI thread only.
#pragma once

#include <QLabel>
#include <QString>

#include <exception>
#include <utility>

namespace kronoframe {

template <class F>
void at_edge(QLabel* status, F&& fn) noexcept {
    try {
        std::forward<F>(fn)();
    } catch (const std::exception& e) {
        try {
            if (status) status->setText(QStringLiteral("Something went wrong: ") + QString::fromUtf8(e.what()));
        } catch (...) {
        }
    } catch (...) {
        try {
            if (status) status->setText(QStringLiteral("Something went wrong."));
        } catch (...) {
        }
    }
}

}  // namespace kronoframe
