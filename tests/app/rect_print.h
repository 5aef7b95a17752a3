// A rectangle in a failed expectation reads as X's own geometry form
// (1366x768+0+0), not as bytes.
#pragma once

#include <QRect>

#include <ostream>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QRect& r, std::ostream* os) {
    *os << r.width() << "x" << r.height() << "+" << r.x() << "+" << r.y();
}
QT_END_NAMESPACE
