// The downloaded installer, locked between its last check and its start:
// opened for reading with write sharing refused, so that while the lock is
// open nobody can write, rename or delete the file (the system can still
// run it), and hashed once more through that very descriptor, so the digest
// checked belongs to the bytes that will run.
//
// A lock that the hand-over keeps after a successful start is held until
// the process exits (detail::hold_lock); nothing ever releases it.
//
// On Linux the platform has no share modes (installer_platform.h): the
// stand-in opens the file read-only and locks nothing; the re-hash through
// the descriptor still holds.
//
// Thread-safety: no state but the held locks, which are guarded; any
// thread.
#pragma once

#include "stamp_engine/foundation/file_io.h"

#include <QString>

#include <cstddef>

namespace update {

// The size of each read of the re-hash: 1 MiB.
inline constexpr std::size_t INSTALLER_HASH_BLOCK = 1048576;

inline constexpr char INSTALLER_CHANGED[] = "the installer changed after it was verified - it was NOT run";

// One open installer; closing it releases the lock. Move-only.
class InstallerLock {
public:
    explicit InstallerLock(int fd) noexcept : fd_(fd) {}

    int fd() const noexcept { return fd_.get(); }
    bool is_open() const noexcept { return bool(fd_); }
    void close() noexcept { fd_.reset(); }

private:
    stamp_engine::UniqueFd fd_;
};

// Opens path (made absolute against the current folder) through the
// platform's shared-read open. Raises an OSError with the system's error
// code, the message "could not open the installer exclusively" and path as
// given.
InstallerLock open_locked(const QString& path);

// open_locked, then the SHA-256 of the whole file read through the lock in
// blocks of INSTALLER_HASH_BLOCK, compared with sha256 in any case (an
// empty one never matches). Returns the still-open lock; raises
// UpdateRejected INSTALLER_CHANGED on a mismatch, and passes on the
// OSError of the open or of a read. Whenever it raises, the lock is already
// closed.
InstallerLock lock_and_verify(const QString& path, const QString& sha256);

namespace detail {
// Keeps lock open until the process exits.
void hold_lock(InstallerLock lock);
// How many locks are held so.
std::size_t held_locks();
}  // namespace detail

}  // namespace update
