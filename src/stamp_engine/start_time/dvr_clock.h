// The DVR header clock: the recorder's clock packed into the "DHAV" frame
// headers of a Dahua .dav file, and the container start time that stands in
// for it.
//
// dhav_header_time reads only the first DHAV_MAX_BYTES of the file and
// returns the clock of the first header whose type byte is accepted (0xFD,
// 0xFC, 0xF0), as a wall time without zone; when that clock is not a real
// date and time the answer is nothing, whatever later headers hold. No
// content makes it fail, and an operating-system error reads as nothing.
//
// Thread-safety: pure functions; any thread.
#pragma once

#include "stamp_engine/foundation/time_types.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string_view>

namespace stamp_engine {

inline constexpr std::int64_t DHAV_MAX_BYTES = 1048576;

// The recorder's clock in the first accepted header, or nothing.
std::optional<LocalTime> dhav_header_time(const QString& path);

// The container's start time (seconds) read as the recorder's wall clock
// since 1970-01-01 00:00, fraction kept: only for a finite value above
// 946684800 (after 2000-01-01) and before 2101-01-01, else nothing, so a
// damaged start time can never overflow the date arithmetic.
std::optional<LocalTime> dvr_container_start(double f_start);

namespace detail {

// dhav_header_time over the first bytes of a file, as read.
std::optional<LocalTime> dhav_time_from_bytes(std::string_view buf);

}  // namespace detail

}  // namespace stamp_engine
