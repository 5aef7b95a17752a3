// Instants and zones as the start-time records carry them.
//
// A Zone is either a zone of the IANA database (read through date/tz over
// the system's tzdata) or a fixed UTC offset recorded with a video. A
// ZonedTime is an instant together with the zone its wall clock is read in;
// two ZonedTimes are equal when they name the same instant, as aware
// date-times compare.
//
// Thread-safety: immutable values; the tz database is read-only after load.
#pragma once

#include <QString>

#include <chrono>

#include <date/date.h>
#include <date/tz.h>

namespace stamp_engine {

using Micros = std::chrono::microseconds;
using SysTime = date::sys_time<Micros>;      // an instant (UTC)
using LocalTime = date::local_time<Micros>;  // a wall time without zone

class Zone {
public:
    Zone() = default;  // UTC, as a fixed offset of zero
    static Zone iana(const date::time_zone* tz) { Zone z; z.tz_ = tz; return z; }
    static Zone fixed(std::chrono::seconds offset) { Zone z; z.offset_ = offset; return z; }

    bool is_fixed() const noexcept { return tz_ == nullptr; }
    const date::time_zone* tz() const noexcept { return tz_; }
    std::chrono::seconds fixed_offset() const noexcept { return offset_; }

    // The UTC offset in force at an instant.
    std::chrono::seconds offset_at(SysTime t) const;
    // The IANA name, or "UTC" / "UTC+02:00" for a fixed offset.
    QString name() const;

    bool operator==(const Zone&) const = default;

private:
    const date::time_zone* tz_ = nullptr;
    std::chrono::seconds offset_{0};
};

struct ZonedTime {
    SysTime utc{};
    Zone zone{};

    std::chrono::seconds offset() const { return zone.offset_at(utc); }
    LocalTime local() const { return LocalTime{utc.time_since_epoch() + offset()}; }
    bool operator==(const ZonedTime& o) const { return utc == o.utc; }
};

}  // namespace stamp_engine
