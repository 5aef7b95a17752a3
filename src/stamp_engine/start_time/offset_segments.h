// Cutting a recording's timeline at every change of its zone's UTC offset.
//
// drawtext adds one constant offset to every frame time, so a recording
// during which the clocks change (daylight saving) is drawn by one drawtext
// filter per stretch of constant offset. offset_segments finds those
// stretches; it always looks at least DST_COVER_SECONDS past the start, so a
// recording whose probed duration is missing or wrong still sees a change
// that happens while it runs.
//
// Thread-safety: a pure function; any thread.
#pragma once

#include "stamp_engine/foundation/time_types.h"

#include <cstdint>
#include <vector>

namespace stamp_engine {

// How far past the start the offset changes are always looked for: two
// days, so a recording's clock change is found whatever the file claims.
inline constexpr int DST_COVER_SECONDS = 172800;

// One stretch of the timeline with a constant UTC offset. Bounds are seconds
// after the recording start; elapsed_from is inclusive, elapsed_to exclusive
// (positive infinity for the last stretch).
struct OffsetSegment {
    double elapsed_from = 0.0;
    double elapsed_to = 0.0;
    std::int64_t utc_offset_seconds = 0;  // east of UTC
    bool operator==(const OffsetSegment&) const = default;
};

// The stretches of constant offset of zone tz from start_ts (POSIX seconds,
// fractions allowed) to start_ts + max(max(duration, 0) + 2, 48 h); a
// duration that is not finite counts as 0. Never empty: the first stretch
// begins at 0, each ends where the next begins, and the last ends at
// infinity. Every boundary sits on a whole POSIX second, so
// a fractional start gives boundaries with that fraction taken off. The
// timeline is sampled every 900 s; a change undone within one sample step is
// not seen. A change exactly at start_ts is no boundary. The offsets come
// from _offset_at, whose errors (an instant outside years 1 to 9999) pass
// through.
std::vector<OffsetSegment> offset_segments(double start_ts, double duration, const Zone& tz);

}  // namespace stamp_engine
