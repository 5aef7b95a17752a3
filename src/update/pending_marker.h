// The pending-update marker: the record that bridges the start that handed
// an update to an outside installer and the next start, which alone can
// tell whether the new version arrived.
//
// The marker is "pending_update.json" in the data folder: one JSON object on
// one line, no line break at its end, non-ASCII written as \u escapes:
//   {"version": "1.3.0", "from": "1.2.8", "attempt": "u_k2j4x9q1", "time": 1767225600.25}
// "attempt" names the attempt folder by its name alone; a reader takes it
// only when it is "u_" and 1 to 40 ASCII letters, digits or underscores, and
// joins it to the update folder itself, so a changed or hostile marker can
// never make the program read or delete anything outside that folder.
//
// A new marker replaces the old one whole: it is written to a temporary file
// beside it, flushed to the disk and renamed into place, so a crash or a
// full disk never leaves a cut-short marker behind.
//
// Thread-safety: no state and no locks. The reader runs once per start on
// the GUI thread; the writer quits right after writing.
#pragma once

#include "stamp_engine/foundation/constants.h"

#include <QString>

#include <optional>
#include <string_view>

namespace update {

inline constexpr std::string_view UPDATE_PENDING_NAME = "pending_update.json";
// A reached update's marker is dropped once older than this, in seconds,
// even when its attempt folder could not be removed.
inline constexpr double UPDATE_CLEANUP_AGE = 3600;
// An unreached update whose installer log is still open is not reported
// while its marker is younger than this (the installer may be running).
inline constexpr double UPDATE_STILL_RUNNING_AGE = 600;
// The age of a marker whose time cannot be read, is not finite, or lies in
// the future.
inline constexpr double UPDATE_UNREADABLE_AGE = 1000000000;

// The marker's path: in pending_dir when given, else in the data folder.
QString _pending_path(const QString& pending_dir = {});

// Records a started update. installer is the installer file's path; its
// folder's name becomes "attempt". iss_log is accepted and not stored.
// False (after logging why) when the marker could not be written; never
// raises a file error.
bool write_pending(const QString& version, const QString& iss_log, const QString& installer,
                   const QString& pending_dir = {});

// Deletes the marker; every file error is ignored.
void drop_pending(const QString& pending_dir = {}) noexcept;

// Reads the marker and acts on it: cleans up after a reached update,
// reports one that did not install (the message for the user), or leaves a
// marker whose installer may still be at work. upd_base, when given,
// replaces update_dir() as the folder of the attempt folders; failed_now
// says the installer has already reported a failure. Never raises.
std::optional<QString> check_pending_update(const QString& pending_dir = {},
                                            const QString& current = stamp_engine::qs(stamp_engine::APP_VERSION),
                                            const QString& upd_base = {}, bool failed_now = false) noexcept;

}  // namespace update
