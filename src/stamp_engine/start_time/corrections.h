// The user's corrections of a recording start: a custom start typed in the
// start-time panel, and a camera-clock correction in minutes applied to a
// detected start.
//
// custom_start refuses a typed wall time that never happens in its zone
// (NonexistentTime) and, for one that happens twice, needs the fold that
// says which occurrence is meant (AmbiguousTime without one). shift_start
// moves a start by real elapsed minutes, so a daylight-saving change in
// between moves the wall clock by an hour more or less, and notes the
// correction in the source text that the report prints. Date-times in the
// messages and notes read "%m/%d/%Y %I:%M:%S %p" with English AM/PM,
// whatever the user's locale.
//
// Thread-safety: pure apart from asking local_zone for this PC's zone, which
// is safe on any thread.
#pragma once

#include "stamp_engine/foundation/records.h"
#include "stamp_engine/foundation/time_types.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace stamp_engine {

// A custom start from a typed wall time, read in tz (default: this PC's
// zone). fold 0 or 1 picks the first or second occurrence of a repeated
// wall time and is ignored for any other. Raises NonexistentTime for a
// skipped wall time and AmbiguousTime for a repeated one without a fold of
// 0 or 1.
StartInfo custom_start(LocalTime value, std::optional<int> fold = std::nullopt,
                       std::optional<Zone> tz = std::nullopt);

// A custom start from an instant: the same instant expressed in tz, or in
// the value's own zone when tz is not given. fold plays no part.
StartInfo custom_start(const ZonedTime& value, std::optional<int> fold = std::nullopt,
                       std::optional<Zone> tz = std::nullopt);

// start moved by minutes of real time, in its zone (tz, else this PC's),
// with "; camera clock corrected <offset> (recorded <old start> <zone>)"
// added to its source. 0 minutes gives start itself, unchanged.
StartInfo shift_start(const StartInfo& start, std::int64_t minutes);

// A correction in words: "+1 hour 30 minutes", "-20 minutes", "+25 hours";
// "" for 0.
QString fmt_clock_offset(std::int64_t minutes);

namespace detail {

// A wall time as "%m/%d/%Y %I:%M:%S %p" in the C locale: 11/01/2026 01:30:00 AM.
QString us_datetime(LocalTime wall);

// A UTC offset as the C library's %z writes it: "+0200", "-0400", "+0000";
// seconds are appended only when the offset has them ("-002521").
QString offset_digits(std::chrono::seconds offset);

}  // namespace detail

}  // namespace stamp_engine
