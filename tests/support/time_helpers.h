// Wall times and instants for test tables, written as calendar fields.
// Thread-safety: pure functions.
#pragma once

#include "stamp_engine/foundation/time_types.h"

#include <chrono>
#include <cstdint>

namespace kf_test {

// y-mo-d h:mi:s.us as a wall time without zone.
inline stamp_engine::LocalTime wall(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0,
                                    std::int64_t us = 0) {
    using namespace std::chrono;
    return stamp_engine::LocalTime{date::local_days{date::year{y} / date::month{mo} / date::day{d}}} + hours{h} +
           minutes{mi} + seconds{s} + microseconds{us};
}

// The same fields as an instant in UTC.
inline stamp_engine::SysTime utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0,
                                 std::int64_t us = 0) {
    return stamp_engine::SysTime{wall(y, mo, d, h, mi, s, us).time_since_epoch()};
}

}  // namespace kf_test
