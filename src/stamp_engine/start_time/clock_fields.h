// Shared by the camera clock readers: turning the fields a camera wrote
// into a wall time, with the checks every reader makes (a real Gregorian
// date and time of day, and where asked the years 1990..2100), and the
// digits of text matches, which may be any Unicode decimal digits.
//
// Thread-safety: pure functions.
#pragma once

#include "stamp_engine/foundation/time_types.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace stamp_engine::detail {

inline constexpr int MIN_CLOCK_YEAR = 1990;
inline constexpr int MAX_CLOCK_YEAR = 2100;

// The wall time of the fields, or nothing when they do not make a real date
// and time (month 1..12, a day of that month, hour 0..23, minute and second
// 0..59). Any int is safe to pass.
std::optional<LocalTime> wall_time(std::int64_t year, std::int64_t month, std::int64_t day,
                                   std::int64_t hour, std::int64_t minute, std::int64_t second,
                                   std::int64_t micros = 0);

// The same, also nothing outside the years MIN_CLOCK_YEAR..MAX_CLOCK_YEAR.
std::optional<LocalTime> camera_wall_time(std::int64_t year, std::int64_t month, std::int64_t day,
                                          std::int64_t hour, std::int64_t minute,
                                          std::int64_t second, std::int64_t micros = 0);

// The value of a run of decimal digits (any script, each counted by its
// value), or nothing when a character is not a digit or the value passes
// limit. An empty text is nothing.
std::optional<std::int64_t> digits_value(QStringView text, std::int64_t limit = 999999999);

}  // namespace stamp_engine::detail
