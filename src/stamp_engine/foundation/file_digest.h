// The SHA-256 fingerprint of a file, read block by block so that memory
// stays bounded by one block and a cancel takes effect within one block.
// The stamped-copy job, the join, the photo job and the self-test prove
// with it that an original stayed unchanged and name the copy they wrote.
//
// Thread-safety: no state; any number of digests may run at once.
#pragma once

#include "stamp_engine/foundation/cancel_event.h"

#include <QString>

#include <cstddef>

namespace stamp_engine {

// The size of each read: 4 MiB.
inline constexpr std::size_t DIGEST_BLOCK = 4194304;

// The SHA-256 of every byte of the file at path, as 64 lower-case
// hexadecimal digits. When cancel is given it is tested before every read,
// the first one included, and Cancelled is raised when it is set; without
// one nothing is tested. A file that cannot be opened or read raises the
// system's OSError naming path. The file is closed on every way out.
QString sha256_file(const QString& path, const CancelEvent* cancel = nullptr);

// A digest's bytes as lower-case hexadecimal digits.
QString digest_hex(const unsigned char* bytes, std::size_t len);

}  // namespace stamp_engine
