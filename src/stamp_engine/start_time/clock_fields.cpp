#include "stamp_engine/start_time/clock_fields.h"

#include <QChar>
#include <QList>

namespace stamp_engine::detail {

std::optional<LocalTime> wall_time(std::int64_t year, std::int64_t month, std::int64_t day,
                                   std::int64_t hour, std::int64_t minute, std::int64_t second,
                                   std::int64_t micros) {
    // date::year holds -32767..32767; anything wider is no date at all.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return std::nullopt;
    if (micros < 0 || micros > 999999) return std::nullopt;
    const date::year_month_day ymd{date::year{static_cast<int>(year)},
                                   date::month{static_cast<unsigned>(month)},
                                   date::day{static_cast<unsigned>(day)}};
    if (!ymd.ok()) return std::nullopt;
    return LocalTime{date::local_days{ymd}} + std::chrono::hours{hour} + std::chrono::minutes{minute} +
           std::chrono::seconds{second} + Micros{micros};
}

std::optional<LocalTime> camera_wall_time(std::int64_t year, std::int64_t month, std::int64_t day,
                                          std::int64_t hour, std::int64_t minute,
                                          std::int64_t second, std::int64_t micros) {
    auto t = wall_time(year, month, day, hour, minute, second, micros);
    if (!t || year < MIN_CLOCK_YEAR || year > MAX_CLOCK_YEAR) return std::nullopt;
    return t;
}

std::optional<std::int64_t> digits_value(QStringView text, std::int64_t limit) {
    if (text.isEmpty()) return std::nullopt;
    std::int64_t value = 0;
    // Code points, not UTF-16 units: some decimal digits (mathematical
    // alphanumerics, for one) lie outside the basic plane.
    for (const char32_t cp : text.toUcs4()) {
        const int d = QChar::digitValue(cp);
        // digitValue also answers for superscripts and circled numbers,
        // which are not decimal digits; a regex \d never matches those.
        if (d < 0 || d > 9 || QChar::category(cp) != QChar::Number_DecimalDigit) return std::nullopt;
        if (value > (limit - d) / 10) return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

}  // namespace stamp_engine::detail
