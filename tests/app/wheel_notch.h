// One notch of the mouse wheel, turned away from the user, over the middle
// of a widget, as the tests of the scrolled panels turn it.
//
// GUI thread (the test's main thread) only.
#pragma once

#include <QCoreApplication>
#include <QWheelEvent>
#include <QWidget>

namespace kf_test {

// True when w took the notch. Sent, not posted: Qt offers a wheel that w
// leaves to w's parents only when it comes from the platform, which a test
// cannot send.
inline bool wheel_notch(QWidget* w) {
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QWheelEvent ev(at, w->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                   false);
    QCoreApplication::sendEvent(w, &ev);
    return ev.isAccepted();
}

}  // namespace kf_test
