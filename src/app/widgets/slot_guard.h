// The edge between Qt's event loop and the window's handlers: an exception
// that reached Qt from a slot would end the program, so every signal the
// window connects runs its handler through at_edge, which turns a failure
// into a status line instead: the window's status label, or the status
// signal of a pane, which the window shows there.
//
// GUI thread only.
#pragma once

#include <QLabel>
#include <QString>

#include <exception>
#include <functional>
#include <utility>

namespace kronoframe {

// Runs fn; a failure becomes a sentence given to say (which must not throw
// past it: what it raises is swallowed).
template <class F>
void at_edge(const std::function<void(const QString&)>& say, F&& fn) noexcept {
    const auto tell = [&say](const QString& text) noexcept {
        try {
            if (say) say(text);
        } catch (...) {
        }
    };
    try {
        std::forward<F>(fn)();
    } catch (const std::exception& e) {
        try {
            tell(QStringLiteral("Something went wrong: ") + QString::fromUtf8(e.what()));
        } catch (...) {
        }
    } catch (...) {
        tell(QStringLiteral("Something went wrong."));
    }
}

template <class F>
void at_edge(QLabel* status, F&& fn) noexcept {
    at_edge(std::function<void(const QString&)>([status](const QString& text) {
                if (status) status->setText(text);
            }),
            std::forward<F>(fn));
}

}  // namespace kronoframe
