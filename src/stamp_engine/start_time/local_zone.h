// This PC's time zone, found once and cached, and the cheap watch that
// notices when the PC's setting changes.
//
// The zone comes, in this order, from the test hook KRONOFRAME_TZ (inert in
// the shipped program), the TZ variable, the target of the /etc/localtime
// link, and a look through the zoneinfo folder for a file with the same
// bytes as /etc/localtime. When no name loads, the zone is built from the
// TZif bytes of /etc/localtime (key "localtime"); when even that fails it
// is the fixed offset in force at the moment of loading, named by the
// system's abbreviation. /etc/timezone is never a source (it can be stale);
// only the change watch reads it.
//
// TZ is read as the C library reads it (detail::read_tz, the rule the
// children's zone guard follows too), so the stamps agree with the PC's own
// clock (`date`): once one leading ":" is taken off, a zone file by its path
// or by its name in the C library's zone folder ($TZDIR when it is set and
// not empty), else a POSIX rule ("EST5EDT,M3.2.0,M11.1.0", a zone of kind
// posix named by that text). A TZ that is set and gives neither (such as
// "::Europe/Paris") is UTC, as the C library then makes it, and
// local_zone_problem() says so; no later source is asked. An empty TZ, and
// ":" alone, are UTC too, the C library's reading of them, without a
// problem. A TZ that the start replaced by UTC, since the file it names
// would have held the C library up (zone_guard.h), is UTC with a problem
// that says the setting could not be read.
//
// Zone names from the other sources are looked up in the system's zone folders
// (/usr/share/zoneinfo, /usr/lib/zoneinfo, /usr/share/lib/zoneinfo,
// /etc/zoneinfo, the first that has the file wins); the program carries no
// copy of the database itself.
//
// Thread-safety: any thread may call every function here. A loaded zone is
// handed out by one read of the cache, whose own small lock is held only to
// copy a pointer; loading, resetting and the change test run under the
// re-entrant detail::ZONE_LOCK(), so threads that meet an empty cache together
// cause exactly one load and all get that zone. A zone that a caller holds
// stays valid after a reset drops it from the cache.
#pragma once

#include "stamp_engine/foundation/time_types.h"

#include <QString>

#include <functional>
#include <optional>
#include <utility>

namespace stamp_engine {

// This PC's zone; loads it on the first call and the first after a reset.
Zone local_zone();

// Where the cached zone came from, for the reports and the About box:
// "America/Chicago (/etc/localtime link)". Loads the zone first when the
// cache is empty, so it is never empty.
QString local_zone_name();

// The sentence that tells that the PC's zone setting names no zone and what
// is used instead ("TZ=Bogus/Zone is not a time zone this computer knows;
// using UTC"), for the window's zone line; empty when the setting was
// followed. Loads the zone first when the cache is empty.
QString local_zone_problem();

// Forgets the cached zone, its display text, the watch's last signature and
// the zoneinfo look-up's cached answer; the next local_zone() loads afresh.
void reset_local_zone();

// True exactly once for each change of the PC's zone setting (TZ, the
// /etc/localtime link target, the text of /etc/timezone, the test hook)
// since the previous call; false on the first call and after a reset. After
// a true answer the zone cache is empty, so local_zone() gives the new zone.
// Reads the setting afresh, loads no zone; cheap enough for a 10 s timer.
bool zone_changed();

// ---- the parts below are private to the engine and its tests ----

// A zone as loaded: the zone, its display text, and the sentence of
// local_zone_problem() (empty when there is none).
struct LoadedZone {
    Zone zone;
    QString text;
    QString problem{};
};

// The zone to cache. Caller holds detail::ZONE_LOCK().
LoadedZone _load_local_zone();

// The zone the TZ variable sets, read as the C library reads it; nothing
// when TZ is unset. Never throws.
std::optional<LoadedZone> _tz_zone();

// (name, "/etc/localtime link") from the target of the /etc/localtime
// link; both empty when it gives no name. Never throws.
std::pair<QString, QString> _linux_zone_name();

// A fingerprint of the PC's zone setting.
struct ZoneSignature {
    QString hook;      // KRONOFRAME_TZ through dev_env
    QString tz;        // TZ as set, then "|" and /etc/timezone trimmed, when readable
    bool tz_set = false;  // TZ is in the environment: an empty TZ is UTC, an unset one is not
    QString link;      // /etc/localtime with every link resolved; the path itself when none
    bool operator==(const ZoneSignature&) const = default;
};

// The signature of this moment; takes no lock, touches no shared state.
ZoneSignature _zone_signature();

// Compares `sig` with the last one seen; caller holds detail::ZONE_LOCK().
bool _zone_changed_locked(const ZoneSignature& sig);

namespace detail {

// The files the zone is read from; tests point them into a private folder.
struct ZoneFiles {
    QString localtime = QStringLiteral("/etc/localtime");
    QString timezone = QStringLiteral("/etc/timezone");
};
ZoneFiles zone_files();
// Empty texts restore the system's paths.
void set_zone_files_for_test(const QString& localtime_path, const QString& timezone_path);

// The platform's zone-name look-up: the IANA name of this PC's zone or ""
// (the default compares /etc/localtime with the zoneinfo files), and its
// short name for the display text. An empty function restores the default.
inline constexpr const char* ZONE_LOOKUP_LABEL = "matching zoneinfo file";
void set_zone_lookup_for_test(std::function<QString()> lookup);

// A path with every level of symbolic links resolved as far as the file
// system allows (a dangling link gives its target); "" only on a loop or
// an unusable path. Never throws, never rewrites a backslash.
QString resolve_path(const QString& path);

}  // namespace detail

}  // namespace stamp_engine
