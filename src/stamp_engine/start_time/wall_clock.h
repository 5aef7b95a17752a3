// Wall-clock questions asked of a time zone, always with the rules in force
// at the instant concerned: does a wall time happen once, twice or never,
// what does an instant read on this PC's clock, what is a zone's offset,
// how is a zone named for the user, and is it this PC's zone.
//
// Where a zone is optional these use this PC's zone (local_zone()), asked
// for once per call, so a change of the PC's zone counts from the next call.
//
// Thread-safety: pure functions; the only shared thing they read is the
// PC's zone, which local_zone() hands out safely to any thread.
#pragma once

#include "stamp_engine/foundation/time_types.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace stamp_engine {

// A wall time's kind in a zone and its two readings. fold0 uses the offset
// in force before a change (in an overlap: the first occurrence), fold1 the
// offset after it; outside a gap or overlap both are the same instant. For
// a nonexistent wall time the readings are naive minus each offset, so their
// own wall clock (ZonedTime::local) is the normalised time, not `naive`.
struct Resolution {
    LocalKind kind = LocalKind::ok;
    ZonedTime fold0{};
    ZonedTime fold1{};
    // The reading for a fold: 0 gives fold0, anything else fold1.
    const ZonedTime& reading(int fold) const { return fold == 0 ? fold0 : fold1; }
    bool operator==(const Resolution& o) const {
        return kind == o.kind && fold0 == o.fold0 && fold1 == o.fold1 &&
               fold0.zone == o.fold0.zone && fold1.zone == o.fold1.zone;
    }
};

// Classifies `naive` in `tz` (default: this PC's zone) and gives both
// readings. Gaps and overlaps are half-open: the first wall time of a gap
// never happens and the one where it ends happens once; the first wall time
// of an overlap happens twice and the one where it ends once.
Resolution resolve_local(LocalTime naive, const std::optional<Zone>& tz = std::nullopt);

// The same instant, expressed in this PC's zone.
ZonedTime to_local(const ZonedTime& dt);

// The UTC offset in whole seconds (truncated towards zero) that `tz`
// (default: this PC's zone) has at `ts` seconds since 1970-01-01 UTC.
// Throws ValueError when ts is not finite or lies outside years 1 to 9999.
std::int64_t _offset_at(double ts, const std::optional<Zone>& tz = std::nullopt);

// The text that names a zone for the user (default: this PC's zone): its
// key when it has one ("America/Chicago"), else its name with "UTC" put in
// front unless it already starts with it ("UTC-07:00", "UTC+03", "UTCCET").
QString zone_text(const std::optional<Zone>& tz = std::nullopt);

// True when `tz` is not this PC's zone: keys differ when either zone has a
// key (so a fixed offset is foreign to a PC with a named zone), offsets
// differ when neither has one.
bool is_foreign_zone(const Zone& tz);

}  // namespace stamp_engine
