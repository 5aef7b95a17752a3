// Zone rules read from bytes: the TZif format of the zoneinfo files
// (RFC 8536, versions 1 to 4), with the POSIX TZ rule text that a TZif file
// carries in its footer for the instants after its table (posix_rules.h).
// The system's /etc/localtime is read with these when no zone name is known.
//
// IANA zones are read the same way, from the zone folders below, so the
// footer rule also covers the years after a file's table (the zoneinfo
// reader of date/tz stops at the table's last transition, 2037 in "fat"
// files and earlier in "slim" ones).
//
// Every reader is bounds-checked and fails closed: damaged data gives no
// rules at all (null), never a partial zone, an exception or a crash.
//
// Thread-safety: pure functions; the rules they build are immutable.
#pragma once

#include "stamp_engine/foundation/posix_rules.h"
#include "stamp_engine/foundation/time_types.h"

#include <QString>

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace stamp_engine::detail {

// The folders that hold the zone files by name, in the C library's order.
inline constexpr std::array<const char*, 4> ZONE_DIRS = {
    "/usr/share/zoneinfo", "/usr/lib/zoneinfo", "/usr/share/lib/zoneinfo", "/etc/zoneinfo"};

// The largest zone file read; real ones are a few kilobytes.
inline constexpr std::size_t MAX_TZIF_BYTES = std::size_t(1) << 20;

// The whole of a small regular file; nothing when it is missing, is no
// regular file (a FIFO would block the caller), holds more than `limit`
// bytes or cannot be read.
std::optional<std::string> read_small_file(const QString& path, std::size_t limit);

// Whether key can name a zone file in a zone folder: a plain relative name
// of letters, digits and "_-+." ("America/Chicago"), never a way out of the
// folder ("..", "/etc/passwd") nor one of the folder's aliases
// ("localtime", "posixrules").
bool is_zone_key(const QString& key);

// The rules of the zone file `key` ("America/Chicago") in the first zone
// folder that has such a file; null when none has it, the key is no zone
// key or the file is damaged.
std::shared_ptr<const ZoneRules> load_zone_file(const QString& key);

// Rules from the contents of a TZif file; null when the data is damaged.
std::shared_ptr<const ZoneRules> read_tzif(std::string_view bytes);

}  // namespace stamp_engine::detail
