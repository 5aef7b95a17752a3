// The engine's one file layer: every descriptor, read, write, folder and
// rename of a file goes through here, so that "every descriptor is closed
// exactly once" and "nothing on disk is ever replaced" are written once.
//
//   UniqueFd               a descriptor with one owner, closed once
//   FileId, FileVersion    which file an entry is, and how it stood
//   read_all, read_at,     reading a descriptor or a regular file whole
//   read_regular_file
//   write_all              writing everything, short writes resumed
//   make_folders           a folder and its missing parents
//   temp_folders           where temporary files and folders may go
//   create_new_file        the exclusive create (never through a link)
//   write_sync_close,      a new file written, flushed to the disk and
//   write_new_file_synced  closed, each step checked
//   replace_file_synced    one of the program's own files replaced whole
//   _rename_noreplace      a rename that never replaces an entry
//
// Paths are QStrings as fs_text.h makes them (a name that is not UTF-8
// keeps its bytes); the native forms take fs_encode's bytes. Errors are the
// system's OSError naming the path, unless a function says otherwise.
//
// Thread-safety: no state of its own; any thread. detail::file_calls and
// detail::rename_calls are seams for tests, which swap them on their own
// thread while no job runs.
#pragma once

#include "stamp_engine/foundation/cancel_event.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/types.h>

namespace stamp_engine {

// A descriptor with exactly one owner: moved, never copied, and closed when
// its owner ends (or at close()), so no descriptor is closed twice.
class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release() noexcept;
    // Closes the descriptor held (if any) and takes fd.
    void reset(int fd = -1) noexcept;
    // Closes now and says how that went: 0, or the errno of a close that
    // failed (a delayed write error shows up there on some file systems).
    // An interrupted close has still closed the descriptor: 0.
    int close() noexcept;

private:
    int fd_ = -1;
};

// open(2) of native (fs_encode's bytes) with O_CLOEXEC added, retried when
// interrupted. An empty UniqueFd with errno set when the open fails.
UniqueFd open_fd(const std::string& native, int flags, mode_t mode = 0);

// fd at a number of 3 or above: fd itself, or a close-on-exec copy of it
// there, fd closed. A child reaches a file the application holds as
// /proc/self/fd/N under that very number, which must not be one of its
// standard descriptors (an application started without them hands out 0-2
// first). An empty UniqueFd, errno set, when fd is empty or no copy can be
// made.
UniqueFd above_standard_fds(UniqueFd fd);

// Which file an entry is: the device and inode that name the file, and its
// birth time where the file system keeps one (0 where it does not). A
// deleted file's inode goes to the next file made in its folder, often at
// once; the birth time tells that file from the deleted one unless both were
// made within one tick of the file system's clock, which only keeping the
// first one open rules out.
struct FileId {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::uint64_t birth_ns = 0;  // nanoseconds since 1970
    bool operator==(const FileId&) const = default;
};
// The identity of the entry at path itself (a link is not followed);
// nothing when there is no entry or it is not a regular file.
std::optional<FileId> regular_file_id(const QString& path);
// The same for the file open on fd.
std::optional<FileId> regular_file_id(int fd);
// The same for the entry `name` in the folder open on dirfd.
std::optional<FileId> regular_file_id_at(int dirfd, const std::string& name);

// The folder at the absolute path native, opened as a handle for the *at
// calls (O_PATH) by a walk down from the root that follows no symbolic link:
// what is reached is the folder the path names and no other, whatever a
// link in it would point at. An empty UniqueFd with errno set when a part
// of the path is a link (ELOOP) or no folder (ENOTDIR), is missing, or when
// the path is not absolute or holds a "." or ".." part (EINVAL).
UniqueFd open_folder_without_links(const std::string& native);

// Which regular file an entry is and how its contents stood: its identity,
// its length and its last modification (to the nanosecond). A file written
// over in place (a copy onto its name) keeps its identity and is told by
// the other two.
struct FileVersion {
    FileId id{};
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;  // nanoseconds since 1970
    bool operator==(const FileVersion&) const = default;
};
// The version of the regular file at path, a link followed (as a tool that
// reads the name reaches it); nothing when there is none or it is no
// regular file.
std::optional<FileVersion> regular_file_version(const QString& path);
// The same for the file open on fd.
std::optional<FileVersion> regular_file_version(int fd);

// ---- reading ----

// Everything fd holds from its start (pread: the file position stays).
// Raises the OSError of a failed read, naming path.
std::string read_all(int fd, const QString& path = {});

// Up to n bytes at offset; fewer at the end of the file. Nothing when a
// read fails.
std::optional<std::string> read_at(int fd, std::uint64_t offset, std::size_t n);

struct ReadOptions {
    // Files larger than this are refused (nothing), unless cut is set.
    std::size_t max_bytes = std::numeric_limits<std::size_t>::max();
    // Keep the first max_bytes of a larger file instead of refusing it.
    bool cut = false;
    // Refuse a symbolic link at the path itself instead of following it.
    bool no_follow = false;
};

// The contents of the regular file at path (a link to one counts unless
// no_follow), or nothing when it is missing, is not a regular file (a FIFO
// never blocks the caller: it is opened without waiting and refused), is
// too large or cannot be read.
std::optional<std::string> read_regular_file(const QString& path, const ReadOptions& opt = {});

// ---- writing ----

// Writes all of data to fd, resuming short and interrupted writes. Returns
// 0, or the errno of the write that failed (EIO for a write of nothing).
int write_all(int fd, std::string_view data);
// The same, raising the OSError naming path.
void write_all_or_raise(int fd, std::string_view data, const QString& path);

// Creates path empty and exclusively: any entry there, a dangling link
// included, is FileExistsError, so the create never lands anywhere but in
// a new file. mode is before the umask. flags adds to O_CREAT | O_EXCL
// (O_WRONLY by default).
UniqueFd create_new_file(const QString& path, mode_t mode = 0666, int flags = O_WRONLY);

// Writes all of bytes to fd (a file the caller created or claimed), flushes
// it to the disk and closes it, whatever happens. Returns the errno of the
// first step that failed, or 0. A file system that cannot sync (EINVAL)
// loses nothing and is no failure. The caller decides what a failure leaves.
int write_sync_close(UniqueFd fd, std::string_view bytes);
inline int write_sync_close(UniqueFd fd, const QByteArray& bytes) {
    return write_sync_close(std::move(fd), std::string_view(bytes.constData(), std::size_t(bytes.size())));
}

// Creates path exclusively (as create_new_file), writes bytes, flushes
// them to the disk and closes the file. Any failure after the create
// removes the file again, so a half-written file never stands. Raises
// FileExistsError when an entry is at path, else the OSError of the step.
void write_new_file_synced(const QString& path, std::string_view bytes, mode_t mode = 0666);
inline void write_new_file_synced(const QString& path, const QByteArray& bytes, mode_t mode = 0666) {
    write_new_file_synced(path, std::string_view(bytes.constData(), std::size_t(bytes.size())), mode);
}

// For the few files of the program's own that a newer one replaces whole
// (the self-test's log, the pending-update marker), never for a user's
// file: bytes go to a new file beside path, created exclusively under a
// name nobody can guess, flushed to the disk and closed, and that file is
// then renamed over path, so a reader sees the old file or the new one,
// never a part. The folder must exist. Raises the OSError of the step that
// failed, naming path; no temporary file is left behind.
void replace_file_synced(const QString& path, std::string_view bytes, mode_t mode = 0666);
inline void replace_file_synced(const QString& path, const QByteArray& bytes, mode_t mode = 0666) {
    replace_file_synced(path, std::string_view(bytes.constData(), std::size_t(bytes.size())), mode);
}

// ---- folders ----

// Makes the folder path with its missing parents (default mode, before the
// umask); an existing folder, or a link to one, is fine. Raises
// FileExistsError when a non-folder is in the way, else the OSError of the
// part that cannot be made.
void make_folders(const QString& path);

// The folders that temporary files and folders may go in, best first: each
// of TMPDIR, TEMP and TMP that is set to an absolute path (a relative one
// would depend on whatever the current folder is), then /tmp, /var/tmp and
// /usr/tmp. As fs_encode's bytes; the caller tries them in order.
std::vector<std::string> temp_folders();

// ---- renaming ----

// Renames src to dst only if no entry dst exists: renameat2 with
// RENAME_NOREPLACE; where the file system rejects the flag, a hard link then
// an unlink of src; without hard links, a test and a plain rename. Raises
// FileExistsError when dst exists, else the OSError of the failed way.
// Returns true when src could not be unlinked after the hard link: the file
// then lives under both names and the rename still counts as done.
bool _rename_noreplace(const QString& src, const QString& dst);

namespace detail {

// Test seam: the calls through which every open, write and sync of this
// layer goes, so a test can make one fail (a full disk, a file it may no
// longer read) where it needs to. open takes the flags open_fd gives it,
// O_CLOEXEC included; left null (a seam set as {write, fsync}), it is the
// system's.
struct FileCalls {
    ssize_t (*write)(int fd, const void* data, std::size_t size);
    int (*fsync)(int fd);
    int (*open)(const char* path, int flags, mode_t mode);
};
FileCalls& file_calls();
// The calls as the program makes them, for a test to restore.
FileCalls default_file_calls();

// Test seam: the system calls of the no-replace rename and the wait between
// the retrying rename's tries. renameat2 is null where the C library does
// not offer it. wait returns true when the cancel event ended it.
struct RenameCalls {
    int (*renameat2)(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned flags);
    int (*link)(const char* oldpath, const char* newpath);
    int (*unlink)(const char* path);
    int (*rename)(const char* oldpath, const char* newpath);
    bool (*wait)(double seconds, const CancelEvent* cancel);
};
RenameCalls& rename_calls();
// The calls as the program makes them, for a test to restore.
RenameCalls default_rename_calls();

}  // namespace detail

}  // namespace stamp_engine
