// How the C library reads the TZ variable: the one rule that both this PC's
// zone as the program reads it (local_zone.h) and the zone guard of the
// children's environment (runner.h) follow, so a child is never handed a TZ
// that the program read otherwise.
//
// The C library: an empty TZ names the zone "Universal"; one leading ":" is
// dropped (one only: "::Europe/Paris" names ":Europe/Paris", no zone); a
// value that then starts with "/" names a zone file by its path, any other
// names a file in $TZDIR when that is set and not empty, else in its own
// zone folder; when that file is no zone file the value is read as a POSIX
// rule. TZ=":" opens no file and keeps time in UTC.
//
// Thread-safety: a pure function.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace stamp_engine::detail {

// The folder this system's C library looks for a zone named in TZ in when
// TZDIR is unset or empty.
inline constexpr std::string_view C_LIBRARY_ZONE_DIR = "/usr/share/zoneinfo";

// One TZ value as the C library reads it.
struct TzReading {
    // TZ without its one leading ":"; empty for a TZ that keeps UTC without
    // a rule ("" and ":").
    std::string value;
    // The zone file the C library opens for it; empty when it opens none.
    std::string file;
    // value names the file by its path, not by a name in a zone folder.
    bool by_path = false;
    bool operator==(const TzReading&) const = default;
};

// The reading of the TZ value tz with the TZDIR value tzdir (none: unset).
TzReading read_tz(std::string_view tz, std::optional<std::string_view> tzdir);

}  // namespace stamp_engine::detail
