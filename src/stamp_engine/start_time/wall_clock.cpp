/*
 * Turns wall times into instants and back by plain arithmetic on microseconds and the offsets the
 * zone reports. Each function reads the PC's zone at most once and keeps it in a local, so one
 * answer cannot mix two zones.
 */
#include "stamp_engine/start_time/wall_clock.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/start_time/local_zone.h"

#include <cmath>

namespace stamp_engine {

Resolution resolve_local(LocalTime naive, const std::optional<Zone>& tz) {
    const Zone zone = tz ? *tz : local_zone();
    const LocalInfo li = zone.local_info(naive);
    const auto wall = naive.time_since_epoch();
    // UTC is wall time minus offset: in an overlap from -5 h to -6 h, 01:30 gives 06:30 UTC with
    // the offset before and 07:30 UTC with the one after.
    return {li.kind, ZonedTime{SysTime{wall - li.before}, zone}, ZonedTime{SysTime{wall - li.after}, zone}};
}

ZonedTime to_local(const ZonedTime& dt) { return ZonedTime{dt.utc, local_zone()}; }

std::int64_t _offset_at(double ts, const std::optional<Zone>& tz) {
    // Years 1 to 9999, as the rest of the program's dates.
    constexpr double LO = -62135596800.0;   // 0001-01-01 00:00:00 UTC
    constexpr double HI = 253402300800.0;   // 10000-01-01 00:00:00 UTC
    if (!std::isfinite(ts) || ts < LO || ts >= HI)
        throw ValueError(QStringLiteral("The time %1 is outside the years 1 to 9999.")
                             .arg(QString::number(ts, 'g', 17)));
    const Zone zone = tz ? *tz : local_zone();
    // The cast alone would round towards zero; floor sends -0.5 microseconds to -1, so an instant
    // just before a change stays before it.
    const SysTime t{Micros(static_cast<std::int64_t>(std::floor(ts * 1e6)))};
    // Offsets are whole seconds in every zone this program builds.
    return zone.offset_at(t).count();
}

QString zone_text(const std::optional<Zone>& tz) {
    const Zone zone = tz ? *tz : local_zone();
    if (!zone.key().isEmpty()) return zone.key();
    QString name = zone.name();
    if (!name.startsWith(QLatin1String("UTC"))) name.prepend(QLatin1String("UTC"));
    return name;
}

bool is_foreign_zone(const Zone& tz) {
    const Zone mine = local_zone();
    if (!tz.key().isEmpty() || !mine.key().isEmpty()) return tz.key() != mine.key();
    return tz.fixed_offset() != mine.fixed_offset();
}

}  // namespace stamp_engine
