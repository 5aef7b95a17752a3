// The POSIX TZ rule text ("CST6CDT,M3.2.0,M11.1.0") as zone rules, and how
// a wall time falls in any rules, worked out from their stretches of
// constant offset. A TZif file's footer and a TZ variable are read with it.
//
// Every reader is bounds-checked and fails closed: malformed text gives no
// rules at all (null), never a partial zone, an exception or a crash.
//
// Thread-safety: pure functions; the rules they build are immutable.
#pragma once

#include "stamp_engine/foundation/time_types.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace stamp_engine::detail {

// Rules from a POSIX TZ rule text such as "CST6CDT,M3.2.0,M11.1.0" or
// "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0" (with the TZif extensions: hours
// -167 to 167 in rule times); null when the text is malformed.
std::shared_ptr<const ZoneRules> read_posix_tz(std::string_view text);

// How a wall time falls in any rules, worked out from their stretches of
// constant offset around it (offsets of at most 26 hours either way).
LocalInfo local_info_from_periods(const ZoneRules& rules, LocalTime t);

// An instant from whole seconds since the epoch, clamped to SysTime's range.
SysTime sys_from_seconds(std::int64_t s);

}  // namespace stamp_engine::detail
