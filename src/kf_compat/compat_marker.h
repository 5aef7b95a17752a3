// The compatibility check's state on disk and the one rule that reads it.
//
// The marker "compat_check.json" in the data folder counts the check runs
// of the current version: {"version", "sent", "tries"} while a run is under
// way, with "ok" and "when" added once it has ended. The off file
// "no_compat_check" (any entry of that name, a file whatever it holds or a
// folder; a link counts when it points somewhere) switches the check off on
// this computer for good. Nothing in the program removes either.
//
// due() decides whether another run is wanted: at most MAX_TRIES started
// runs per version while none reached the server, a sent run whose test
// stamp failed repeated once, and nothing after a sent run that worked.
//
// Test hooks (development builds only): KRONOFRAME_NO_COMPAT_CHECK and
// KRONOFRAME_NO_UPDATE_CHECK, either non-empty, turn the check off.
//
// Thread-safety: no state in memory; every call goes back to disk. A marker
// write goes to "compat_check.json.tmp" and is renamed over the marker, so a
// reader in another process sees the previous or the new record whole. Only
// the check child writes, under its exclusive lock, so the fixed temporary
// name is never used by two writers at once.
#pragma once

#include "kf_compat/compat_json.h"

#include <QString>

namespace kf_compat {

inline constexpr const char* MARKER_NAME = "compat_check.json";
inline constexpr const char* OFF_FILE = "no_compat_check";
inline constexpr int MAX_TRIES = 3;

// The version due() asks about when none is given: the running program's.
extern const QString CHECK_VERSION;

// Whether the check may run on this computer: no test hook turns it off,
// the data folder can be had, and no off file exists there.
bool enabled();

// The full path of the marker; makes the data folder. Raises the engine's
// OSError when that folder cannot be made.
QString _marker_path();

// The stored record, or an empty object when there is none or it is not a
// JSON object in strict UTF-8 (an empty file, a byte-order mark, a list, a
// text, null, malformed bytes, any read error).
Value _read_marker();

// Writes d (members in its order, compact form) to the temporary file and
// renames it over the marker. False on any operating-system error; the
// previous marker then stays as it was and the temporary file may remain.
bool _write_marker(const Record& d);

// Whether a check run is wanted for version. Raises stamp_engine::ValueError
// only for a stored "tries" that cannot be read as a whole number.
bool due(const QString& version = CHECK_VERSION);

// Creates the off file (an existing file is cut to zero length). Errors are
// swallowed.
void _stop_for_good();

}  // namespace kf_compat
