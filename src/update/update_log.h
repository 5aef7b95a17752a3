// The update log: update.log in the data folder, one line per event
// ("%Y-%m-%d %H:%M:%S" local time, two blanks, the message), moved to
// update.log.old (replacing it) before a line is added to a file larger than
// 256 KiB. When that move fails the line is appended to the current file
// all the same (the program's one log writer, event_log.h).
//
// Thread-safety: any thread; calls are serialised by a process-wide lock so
// that two threads never both rotate. Writing never fails for the caller.
#pragma once

#include "stamp_engine/foundation/event_log.h"

#include <QString>

namespace update {

inline constexpr qint64 UPDATE_LOG_LIMIT = stamp_engine::LOG_LIMIT;

// The log's path (the data folder is made when missing; raises its OSError).
QString update_log_path();

// Appends one line; every failure is swallowed and the line is lost.
void update_log(const QString& msg) noexcept;

}  // namespace update
