/*
 * Builds the texts and wall times that self-test lines are made of. error_repr names an engine
 * error by its own kind and leaves the others to std_kind; wall_time and wall_text convert between
 * calendar fields and the engine's local time.
 */
#include "stamp_verify/selftest_text.h"

#include "stamp_engine/foundation/errors.h"

#include <QLocale>

#include <chrono>
#include <new>
#include <stdexcept>

namespace stamp_verify {

namespace {

QString quoted(const QString& text) { return QLatin1Char('\'') + text + QLatin1Char('\''); }

// None of these four types is a base of another, so their order is free. A derived type takes its
// base's name: std::system_error shows as runtime_error.
QString std_kind(const std::exception& e) {
    if (dynamic_cast<const std::bad_alloc*>(&e)) return QStringLiteral("bad_alloc");
    if (dynamic_cast<const std::out_of_range*>(&e)) return QStringLiteral("out_of_range");
    if (dynamic_cast<const std::invalid_argument*>(&e)) return QStringLiteral("invalid_argument");
    if (dynamic_cast<const std::runtime_error*>(&e)) return QStringLiteral("runtime_error");
    return QStringLiteral("Exception");
}

}  // namespace

QString error_repr(const std::exception& e) {
    if (const auto* err = dynamic_cast<const stamp_engine::Error*>(&e))
        return QString::fromLatin1(err->kind()) + QLatin1Char('(') + quoted(err->message()) + QLatin1Char(')');
    return std_kind(e) + QLatin1Char('(') + quoted(QString::fromUtf8(e.what())) + QLatin1Char(')');
}

QString list_repr(const QStringList& items) {
    QStringList parts;
    for (const QString& item : items) parts << quoted(item);
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QString plain_number(double v) { return QLocale::c().toString(v, 'g', QLocale::FloatingPointShortest); }

stamp_engine::LocalTime wall_time(int y, unsigned mo, unsigned d, int h, int mi, int s) {
    using namespace std::chrono;
    // The clock parts are added as durations, so an hour of 24 rolls into the next day.
    return stamp_engine::LocalTime{date::local_days{date::year{y} / date::month{mo} / date::day{d}}} + hours{h} +
           minutes{mi} + seconds{s};
}

QString wall_text(stamp_engine::LocalTime t) {
    // Without the floor, %S would print the fraction as decimals.
    return QString::fromStdString(date::format("%Y-%m-%d %H:%M:%S", std::chrono::floor<std::chrono::seconds>(t)));
}

}  // namespace stamp_verify
