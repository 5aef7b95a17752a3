#include "stamp_engine/start_time/offset_segments.h"

#include "stamp_engine/start_time/wall_clock.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace stamp_engine {

namespace {

constexpr double STEP = 900.0;


}  // namespace

std::vector<OffsetSegment> offset_segments(double start_ts, double duration, const Zone& tz) {
    // A duration that is not a number (or infinite) would end the scan at
    // once, or never: it counts as unknown, like 0.
    const double known = std::isfinite(duration) ? std::max(duration, 0.0) : 0.0;
    const double end = start_ts + std::max(known + 2.0, double(DST_COVER_SECONDS));
    std::vector<OffsetSegment> table;
    double cur_from = 0.0;
    std::int64_t cur_off = _offset_at(start_ts, tz);
    double t = start_ts;
    while (t < end) {
        const double nt = std::min(t + STEP, end);
        if (_offset_at(nt, tz) == cur_off) {
            t = nt;
            continue;
        }
        // The first whole second after t with another offset, by bisection.
        double lo = std::trunc(t);
        double hi = std::trunc(nt) + 1.0;
        while (hi - lo > 1.0) {
            const double mid = std::floor((lo + hi) / 2.0);
            if (_offset_at(mid, tz) == cur_off) lo = mid;
            else hi = mid;
        }
        const double e = hi - start_ts;
        table.push_back({cur_from, e, cur_off});
        cur_from = e;
        cur_off = _offset_at(hi, tz);
        t = hi;
    }
    table.push_back({cur_from, std::numeric_limits<double>::infinity(), cur_off});
    return table;
}

}  // namespace stamp_engine
