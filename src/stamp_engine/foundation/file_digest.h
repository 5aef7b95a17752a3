// The SHA-256 fingerprint of a file, read block by block so that memory
// stays bounded by one block and a cancel takes effect within one block.
// The stamped-copy job, the join, the photo job and the self-test prove
// with it that an original stayed unchanged and name the copy they wrote.
// The program's one SHA-256: the same digest piece by piece (Sha256) for
// bytes that pass through once, such as a download, and of bytes already in
// memory (sha256_bytes), such as the codec library and the update notes.
//
// Thread-safety: no state; any number of digests may run at once; one
// Sha256 belongs to one thread at a time.
#pragma once

#include "stamp_engine/foundation/cancel_event.h"

#include <QString>

#include <cstddef>
#include <string_view>

namespace stamp_engine {

// The size of each read: 4 MiB.
inline constexpr std::size_t DIGEST_BLOCK = 4194304;

// A SHA-256 computed piece by piece, for bytes that pass through once (a
// download written as it arrives). Raises RuntimeError when OpenSSL cannot
// set it up (memory ran out). One owner; move-only.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&& other) noexcept;
    Sha256& operator=(Sha256&&) = delete;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t len);
    // The digest of everything fed so far, as 64 lower-case hexadecimal
    // digits. Call once; nothing may be fed afterwards.
    QString hex();

private:
    void* ctx_;
};

// The SHA-256 of bytes already in memory, as Sha256::hex gives it. Raises
// RuntimeError as Sha256 does.
QString sha256_bytes(std::string_view data);

// The SHA-256 of every byte the open descriptor fd still has to give, read
// in blocks of `block` bytes; path names the file in an OSError. cancel as
// for sha256_file. The descriptor is left open, at the end of the file.
QString sha256_fd(int fd, const QString& path, const CancelEvent* cancel = nullptr, std::size_t block = DIGEST_BLOCK);

// The SHA-256 of every byte of the file at path, as 64 lower-case
// hexadecimal digits. When cancel is given it is tested before every read,
// the first one included, and Cancelled is raised when it is set; without
// one nothing is tested. A file that cannot be opened or read raises the
// system's OSError naming path; a FIFO, device or socket at path is refused
// with an OSError of its own without waiting for it. The file is closed on
// every way out.
QString sha256_file(const QString& path, const CancelEvent* cancel = nullptr);

// A digest's bytes as lower-case hexadecimal digits.
QString digest_hex(const unsigned char* bytes, std::size_t len);

}  // namespace stamp_engine
