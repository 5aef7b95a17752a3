// Instants, wall times and time zones as the start-time records carry them.
//
// A Zone is one of four kinds:
//   - iana:      a zone of the system's IANA database (the tzdata zone
//                files, read with their footer rule for the years after
//                the file's table), key and name "America/Chicago";
//   - localtime: rules built from the TZif bytes of /etc/localtime when no
//                zone name is known, key and name "localtime" (or the
//                path of the zone file that TZ names outside any zoneinfo
//                folder);
//   - posix:     a POSIX TZ rule that TZ sets ("EST5EDT,M3.2.0,M11.1.0"),
//                which has no name but its own text: key and name that text;
//   - fixed:     a fixed UTC offset without key, named "UTC", "UTC-07:00",
//                or, for the fall-back zone, the system's abbreviation
//                ("CET", "+03").
// Zones compare equal when kind and key agree; two fixed zones compare
// equal when their offsets agree (their names play no part).
//
// A ZonedTime is an instant together with the zone its wall clock is read
// in; two ZonedTimes are equal when they name the same instant, as aware
// date-times compare. A ZonedTime always reads the wall time the zone's rules
// give at its instant, so the fold-0 reading of a skipped wall time (02:30 on
// a spring-forward night) reads 03:30 once it is an instant.
//
// Thread-safety: Zone and ZonedTime are immutable values, cheap to copy
// (a shared pointer to immutable rules and two implicitly shared strings);
// any thread may use a copy while another thread drops its own.
#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <date/date.h>
#include <date/tz.h>

namespace stamp_engine {

using Micros = std::chrono::microseconds;
using SysTime = date::sys_time<Micros>;      // an instant (UTC)
using LocalTime = date::local_time<Micros>;  // a wall time without zone

// What a zone's rules give for one instant: the UTC offset in force, its
// abbreviation, and the stretch [begin, end) of instants that share both
// (SysTime::min()/max() when unbounded).
struct OffsetInfo {
    std::chrono::seconds offset{0};  // east of Greenwich
    std::string abbrev{};            // "CST", "+03"; may be empty
    bool dst = false;                // as the zone file marks it (Dublin marks its winter)
    SysTime begin = SysTime::min();
    SysTime end = SysTime::max();
    bool operator==(const OffsetInfo&) const = default;
};

// How often a wall time happens in a zone.
enum class LocalKind : std::uint8_t {
    ok,           // once
    ambiguous,    // twice (the clocks went back)
    nonexistent,  // never (the clocks jumped forward)
};

// The program's words for a kind: "ok", "ambiguous", "nonexistent".
QString kind_text(LocalKind kind);

// How one wall time falls in a zone. `before` is the offset in force before
// the change (the fold-0 reading), `after` the one after it (fold 1); both
// are the one offset in force when kind is ok.
struct LocalInfo {
    LocalKind kind = LocalKind::ok;
    std::chrono::seconds before{0};
    std::chrono::seconds after{0};
    bool operator==(const LocalInfo&) const = default;
};

// A zone's rules. Implementations are immutable and safe to share between
// threads; none throws on any instant or wall time.
class ZoneRules {
public:
    virtual ~ZoneRules() = default;
    virtual OffsetInfo info(SysTime t) const = 0;
    virtual LocalInfo local_info(LocalTime t) const = 0;
};

class Zone {
public:
    enum class Kind : std::uint8_t { fixed, iana, localtime, posix };

    Zone() = default;  // UTC, as a fixed offset of zero

    // A fixed offset named "UTC" or "UTC+05:30" (seconds appended when the
    // offset has them: "UTC-00:25:21").
    static Zone fixed(std::chrono::seconds offset);
    // A fixed offset with a name of its own: the fall-back zone, named by the
    // system's abbreviation of local time.
    static Zone fixed_named(std::chrono::seconds offset, QString name);
    // The IANA zone `tz` of date/tz (must not be null), with the rules of
    // its zone file when that can be read.
    static Zone iana(const date::time_zone* tz);
    // The IANA zone of that key from the system's zone folders
    // (/usr/share/zoneinfo first); nothing when no folder has such a zone
    // file, the file is damaged or the name is malformed. Never throws.
    static std::optional<Zone> named(const QString& key);
    // A zone from TZif file contents (RFC 8536, versions 1 to 4, the footer
    // rule for instants after the table), kind localtime under `key`;
    // nothing when the data is damaged in any way. Never throws.
    static std::optional<Zone> from_tzif(std::string_view bytes,
                                         QString key = QStringLiteral("localtime"));
    // The IANA zone `key` with the rules of these zone-file bytes (a zone
    // file that TZ names by its path); nothing when they are damaged.
    static std::optional<Zone> iana_from_tzif(std::string_view bytes, QString key);
    // The rules of a POSIX TZ rule text ("EST5EDT,M3.2.0,M11.1.0"), kind
    // posix under that text; nothing when it is malformed. Never throws.
    static std::optional<Zone> from_posix_tz(const QString& rule);

    Kind kind() const noexcept { return kind_; }
    bool is_fixed() const noexcept { return kind_ == Kind::fixed; }
    // The zone's key; empty for a fixed offset.
    const QString& key() const noexcept { return key_; }
    // The key, or the fixed zone's name ("UTC-07:00", "CET").
    QString name() const;
    // The offset of a fixed zone; 0 for the other kinds.
    std::chrono::seconds fixed_offset() const noexcept { return offset_; }

    OffsetInfo info(SysTime t) const;
    // The UTC offset in force at an instant.
    std::chrono::seconds offset_at(SysTime t) const;
    LocalInfo local_info(LocalTime t) const;

    bool operator==(const Zone& o) const noexcept;

private:
    // A zone of that kind and key with these rules; nothing when they are null.
    static std::optional<Zone> of_rules(Kind kind, QString key, std::shared_ptr<const ZoneRules> rules);

    std::shared_ptr<const ZoneRules> rules_;  // null for a fixed offset
    QString key_;
    QString name_;                            // fixed_named only
    std::chrono::seconds offset_{0};
    Kind kind_ = Kind::fixed;
};

// A UTC offset as "+02" sep "00" (and sep "ss" when it has seconds).
QString offset_text(std::chrono::seconds offset, QStringView sep);
// "UTC", or "UTC" with the sign and hours:minutes of the offset
// ("UTC-07:00", "UTC+05:30"); ":ss" is added only when there are seconds.
QString utc_offset_name(std::chrono::seconds offset);

struct ZonedTime {
    SysTime utc{};
    Zone zone{};

    std::chrono::seconds offset() const { return zone.offset_at(utc); }
    LocalTime local() const { return LocalTime{utc.time_since_epoch() + offset()}; }
    std::string abbrev() const { return zone.info(utc).abbrev; }
    bool operator==(const ZonedTime& o) const { return utc == o.utc; }
};

}  // namespace stamp_engine
