// The first bytes of a file, for the readers that look only at the start of
// a recording (sidecar logs, AVCHD records, DVR headers) and for small state
// and system files read elsewhere in the program.
//
// Only regular files are read (a link to one counts): a folder, a FIFO or a
// device is nothing, so a reader can never block on a pipe that no one
// writes. Every operating-system error is nothing.
//
// Thread-safety: pure; any thread.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string>

namespace stamp_engine {

// At most max_bytes from the start of the file at path, or nothing when it
// cannot be opened or read (or is not a regular file).
std::optional<std::string> read_head(const QString& path, std::int64_t max_bytes);

}  // namespace stamp_engine
