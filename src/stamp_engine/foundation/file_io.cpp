/*
 * Wraps the system's file calls so that callers get whole reads and writes, with interrupted
 * opens, reads and writes retried. Failures travel in one of three forms: an exception naming the
 * path, an errno value as the result, or an empty result. New files are created exclusively, then
 * written, synced and closed by write_sync_close, while an UnlinkGuard stands ready to remove them
 * until everything has succeeded. Opening, writing, syncing and the steps of a rename go through
 * the function tables at the end, whose entries can be replaced.
 */
#include "stamp_engine/foundation/file_io.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/foundation/state.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace stamp_engine {

namespace {

constexpr unsigned NOREPLACE = 1;  // RENAME_NOREPLACE

using Renameat2Fn = int (*)(int, const char*, int, const char*, unsigned);

// An OSError of an operation on two paths: "[Errno N] text: 'a' -> 'b'".
[[noreturn]] void raise_os_error2(int e, const QString& a, const QString& b) {
    // Built only for the system's text of e; the exception thrown below has both paths in its
    // message and a as its file.
    const OSError plain(e, {});
    // One arg call fills all four places at once. Chained calls would also replace a "%4" that
    // happens to be part of a file name.
    const QString msg =
        QStringLiteral("[Errno %1] %2: '%3' -> '%4'").arg(QString::number(e), plain.strerror_text(), a, b);
    switch (e) {
    case ENOENT: throw FileNotFoundError(e, msg, a);
    case EEXIST: throw FileExistsError(e, msg, a);
    case EACCES:
    case EPERM: throw PermissionError(e, msg, a);
    case ENOTDIR: throw NotADirectoryError(e, msg, a);
    default: throw OSError(e, msg, a);
    }
}

// Unlinks a file when it goes out of scope, unless disarmed: whatever stops
// a write takes the half-written file away again.
struct UnlinkGuard {
    std::string native;
    bool armed = true;
    ~UnlinkGuard() {
        // This may change errno, so an error must be read before the guard's scope is left, as the
        // raising calls below do by passing errno as an argument.
        if (armed) ::unlink(native.c_str());
    }
};

bool wait_on(double seconds, const CancelEvent* cancel) {
    // Without a cancel the whole time is slept and the answer is false, meaning not cancelled.
    if (!cancel) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        return false;
    }
    // The cancel ends the wait at once: a closing window never waits on a
    // locked file.
    return cancel->wait_for(seconds);
}

// Looked up at run time, so the program also starts with a C library that lacks renameat2; null
// then sends _rename_noreplace straight to the hard link.
Renameat2Fn libc_renameat2() {
    void* libc = detail::LIBC().libc;
    if (!libc) return nullptr;
    return reinterpret_cast<Renameat2Fn>(::dlsym(libc, "renameat2"));
}

}  // namespace

// ---- descriptors ----

int UniqueFd::release() noexcept { return std::exchange(fd_, -1); }

void UniqueFd::reset(int fd) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

// Gives 0 or the errno of the close, which matters after writing because some file systems report
// a failed write only here. The number is given up before the result is known: Linux frees it even
// when close fails, and closing it twice could hit a file opened since. For the same reason EINTR
// counts as closed.
int UniqueFd::close() noexcept {
    if (fd_ < 0) return 0;
    const int rc = ::close(std::exchange(fd_, -1));
    return rc == 0 || errno == EINTR ? 0 : errno;
}

// Failure is an empty UniqueFd with the reason left in errno, which callers must read before
// making another call. O_CLOEXEC is added for every caller, so a started program does not inherit
// the descriptor.
UniqueFd open_fd(const std::string& native, int flags, mode_t mode) {
    for (;;) {
        const auto call = detail::file_calls().open;
        const int all = flags | O_CLOEXEC;
        const int fd = call ? call(native.c_str(), all, mode) : ::open(native.c_str(), all, mode);
        if (fd >= 0 || errno != EINTR) return UniqueFd(fd);
    }
}

// Moves a descriptor numbered 0 to 2 out of the places of standard input, output and error: 1
// becomes 3, or the next free number above it. The original is closed even when the copy fails,
// and errno then tells why the copy failed, not how the close went.
UniqueFd above_standard_fds(UniqueFd fd) {
    if (!fd) {
        errno = EBADF;
        return fd;
    }
    if (fd.get() >= 3) return fd;
    UniqueFd moved(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3));
    const int e = errno;
    fd.reset();
    errno = e;
    return moved;
}

namespace {

std::int64_t nanoseconds(std::int64_t seconds, std::uint32_t nanos) {
    return seconds * 1000000000 + std::int64_t(nanos);
}

// statx of dirfd/path with flags: the version of a regular file, or nothing.
// A system without statx gives the identity without the birth time.
std::optional<FileVersion> statx_version(int dirfd, const char* path, int flags) {
    struct statx sx {};
    if (::statx(dirfd, path, flags, STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_BTIME, &sx) == 0) {
        // stx_mask tells which fields the file system really supplied; without a type the file
        // cannot be shown to be regular.
        if (!(sx.stx_mask & STATX_TYPE) || !S_ISREG(sx.stx_mode)) return std::nullopt;
        // A birth time of 0 stands for one the file system does not keep.
        const std::uint64_t birth = (sx.stx_mask & STATX_BTIME)
                                        ? std::uint64_t(sx.stx_btime.tv_sec) * 1000000000u + sx.stx_btime.tv_nsec
                                        : 0;
        return FileVersion{FileId{std::uint64_t(makedev(sx.stx_dev_major, sx.stx_dev_minor)), sx.stx_ino, birth},
                           std::int64_t(sx.stx_size), nanoseconds(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec)};
    }
    // Only a missing statx call leads to the older one; any other error, such as no such file, is
    // final.
    if (errno != ENOSYS) return std::nullopt;
    struct stat st {};
    if (::fstatat(dirfd, path, &st, flags & (AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW)) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return FileVersion{FileId{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)}, std::int64_t(st.st_size),
                       nanoseconds(st.st_mtim.tv_sec, std::uint32_t(st.st_mtim.tv_nsec))};
}

std::optional<FileId> statx_file_id(int dirfd, const char* path, int flags) {
    const std::optional<FileVersion> v = statx_version(dirfd, path, flags);
    if (!v) return std::nullopt;
    return v->id;
}

}  // namespace

// A link at path gives nothing, even when it leads to a regular file.
std::optional<FileId> regular_file_id(const QString& path) {
    return statx_file_id(AT_FDCWD, fs_encode(path).c_str(), AT_SYMLINK_NOFOLLOW);
}

// The empty path with AT_EMPTY_PATH means the descriptor itself, so a rename of the file meanwhile
// does not matter.
std::optional<FileId> regular_file_id(int fd) { return statx_file_id(fd, "", AT_EMPTY_PATH); }

std::optional<FileId> regular_file_id_at(int dirfd, const std::string& name) {
    return statx_file_id(dirfd, name.c_str(), AT_SYMLINK_NOFOLLOW);
}

// Walks down from the root, opening each part relative to the folder already held, so a part
// exchanged for a link during the walk is noticed, not followed. "/a//b/" opens "/", "a" and "b";
// the empty parts are skipped. A relative path and the parts "." and ".." are refused with EINVAL.
// The result is an O_PATH descriptor: a base for calls such as openat, not something to read from.
UniqueFd open_folder_without_links(const std::string& native) {
    if (!native.starts_with('/')) {
        errno = EINVAL;
        return UniqueFd();
    }
    UniqueFd here = open_fd("/", O_PATH | O_DIRECTORY);
    std::size_t pos = 0;
    while (here && pos < native.size()) {
        // After the last part find gives npos, which min turns into the end of the text; pos then
        // lies past it and the loop stops.
        const std::size_t end = std::min(native.find('/', pos), native.size());
        const std::string part = native.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty()) continue;
        if (part == "." || part == "..") {
            errno = EINVAL;
            return UniqueFd();
        }
        // O_NOFOLLOW with O_PATH opens a link itself rather than failing,
        // so what was opened is checked to be a folder.
        int fd;
        do fd = ::openat(here.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        while (fd < 0 && errno == EINTR);
        UniqueFd next(fd);
        if (!next) return next;
        struct stat st {};
        if (::fstat(next.get(), &st) != 0) return UniqueFd();
        if (!S_ISDIR(st.st_mode)) {
            errno = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
            return UniqueFd();
        }
        here = std::move(next);
    }
    return here;
}

std::optional<FileVersion> regular_file_version(const QString& path) {
    // Flags of 0 follow a link, so unlike regular_file_id this describes the file the link leads
    // to.
    return statx_version(AT_FDCWD, fs_encode(path).c_str(), 0);
}

std::optional<FileVersion> regular_file_version(int fd) { return statx_version(fd, "", AT_EMPTY_PATH); }

// ---- reading ----

std::string read_all(int fd, const QString& path) {
    constexpr std::size_t CHUNK = 64 * 1024;
    struct stat st {};
    std::string data;
    // The size is only a first guess: a file may grow, and system files often report 0. The loop
    // reads until the end whatever was guessed.
    if (::fstat(fd, &st) == 0 && st.st_size > 0) data.resize(std::size_t(st.st_size));
    std::size_t got = 0;
    for (;;) {
        // Keeps at least 64 KiB free, since a read into no space returns 0 and would pass for the
        // end of the file.
        if (data.size() - got < CHUNK) data.resize(got + CHUNK);
        // pread counts from the start of the file, so the descriptor's own position neither
        // matters nor moves.
        const ssize_t n = ::pread(fd, data.data() + got, data.size() - got, off_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) raise_os_error(errno, path);
        if (n == 0) break;
        got += std::size_t(n);
    }
    data.resize(got);
    return data;
}

// Reaching the end early is no failure: 10 bytes asked for at offset 95 of a 100-byte file give 5,
// and an offset past the end gives an empty string. Nothing is returned only for a read error.
std::optional<std::string> read_at(int fd, std::uint64_t offset, std::size_t n) {
    std::string out(n, '\0');
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, out.data() + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    out.resize(got);
    return out;
}

std::optional<std::string> read_regular_file(const QString& path, const ReadOptions& opt) {
    const std::string native = fs_encode(path);
    // A zero byte inside the path would end it early for the system, and a different file would be
    // opened.
    if (native.empty() || native.find('\0') != std::string::npos) return std::nullopt;
    // O_NONBLOCK keeps the open itself from waiting on a FIFO; the type
    // check below then refuses it before any read.
    const UniqueFd fd =
        open_fd(native, O_RDONLY | O_NOCTTY | O_NONBLOCK | (opt.no_follow ? O_NOFOLLOW : 0));
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;

    // A file may grow after fstat; the cap, not the size, bounds the read.
    const std::size_t cap = opt.max_bytes;
    const std::size_t hint = st.st_size > 0 ? std::size_t(st.st_size) : 0;
    std::string data;
    data.resize(std::min(cap, hint > 0 ? hint : std::min<std::size_t>(cap, 65536)));
    std::size_t got = 0;
    for (;;) {
        // The buffer is full, so either the cap is reached or more room is needed. With a cap of
        // 100 and a file of 100 bytes, the one-byte probe finds the end and the file is returned
        // whole; with 101 bytes it is refused, or cut to 100 when cut is set. A cap of 0 arrives
        // here at once, before any read.
        if (got == data.size()) {
            if (got >= cap) {
                // Full up to the cap: a longer file is cut or refused.
                if (opt.cut) break;
                char probe = 0;
                ssize_t n;
                do n = ::read(fd.get(), &probe, 1);
                while (n < 0 && errno == EINTR);
                if (n != 0) return std::nullopt;
                break;
            }
            data.resize(std::min(cap, data.size() * 2 + 4096));
        }
        const ssize_t n = ::read(fd.get(), data.data() + got, data.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        got += std::size_t(n);
    }
    data.resize(got);
    return data;
}

// ---- writing ----

int write_all(int fd, std::string_view data) {
    const auto write = detail::file_calls().write;
    while (!data.empty()) {
        const ssize_t n = write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A write that takes nothing and reports no error would otherwise repeat forever.
        if (n == 0) return EIO;
        data.remove_prefix(std::size_t(n));
    }
    return 0;
}

void write_all_or_raise(int fd, std::string_view data, const QString& path) {
    if (const int e = write_all(fd, data); e != 0) raise_os_error(e, path);
}

// O_EXCL turns anything already at path, even a dangling link, into an EEXIST error, so nothing
// existing is ever opened or overwritten.
UniqueFd create_new_file(const QString& path, mode_t mode, int flags) {
    UniqueFd fd = open_fd(fs_encode(path), flags | O_CREAT | O_EXCL, mode);
    if (!fd) raise_os_error(errno, path);
    return fd;
}

// Gives 0 or the first errno met. The sync runs only after a complete write, but the close always
// happens, and its error counts only when nothing failed earlier.
int write_sync_close(UniqueFd fd, std::string_view bytes) {
    int e = write_all(fd.get(), bytes);
    // EINVAL: a file system that cannot sync; nothing is lost by going on.
    if (e == 0 && detail::file_calls().fsync(fd.get()) != 0 && errno != EINVAL) e = errno;
    const int closed = fd.close();
    return e != 0 ? e : closed;
}

void write_new_file_synced(const QString& path, std::string_view bytes, mode_t mode) {
    // Created before the guard exists: when path is already taken this raises, and the other file
    // must not be unlinked.
    UniqueFd fd = create_new_file(path, mode);
    // Half a file would read as a whole one.
    UnlinkGuard remove{fs_encode(path)};
    const int e = write_sync_close(std::move(fd), bytes);
    if (e != 0) raise_os_error(e, path);
    remove.armed = false;
}

void replace_file_synced(const QString& path, std::string_view bytes, mode_t mode) {
    const std::string target = fs_encode(path);
    std::string temp;
    UniqueFd fd;
    for (int attempt = 0; !fd; ++attempt) {
        // The temporary file lies beside the target because rename works only within one file
        // system. A name already taken is tried again with a new random number, 101 attempts in
        // all; any other error ends the loop at once.
        temp = target + ".tmp." + std::to_string(QRandomGenerator::system()->generate());
        fd = open_fd(temp, O_WRONLY | O_CREAT | O_EXCL, mode);
        if (!fd && (errno != EEXIST || attempt >= 100)) raise_os_error(errno, path);
    }
    UnlinkGuard remove{temp};
    // Synced before the rename, so that after a power cut the target's name does not stand for
    // contents that never reached the disk.
    if (const int e = write_sync_close(std::move(fd), bytes); e != 0) raise_os_error(e, path);
    // Replacing the old file in one step is the point here.
    if (::rename(temp.c_str(), target.c_str()) != 0) raise_os_error(errno, path);
    remove.armed = false;
}

// ---- folders ----

void make_folders(const QString& path) {
    const std::string native = fs_encode(path);
    // Takes each prefix that ends before a slash or at the end of the path: "/a/b" gives "/a",
    // then "/a/b". Starting at 1 keeps the leading slash from yielding an empty prefix.
    for (std::size_t i = 1; i <= native.size(); ++i) {
        if (i != native.size() && native[i] != '/') continue;
        const std::string p = native.substr(0, i);
        struct stat st {};
        // stat follows links, so a link to a folder serves as a folder.
        if (::stat(p.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) continue;
            raise_os_error(EEXIST, fs_decode(p));
        }
        if (::mkdir(p.c_str(), 0777) != 0 && errno != EEXIST) raise_os_error(errno, fs_decode(p));
        // Made, or made by someone else meanwhile: it must be a folder now.
        if (::stat(p.c_str(), &st) != 0) raise_os_error(errno, fs_decode(p));
        if (!S_ISDIR(st.st_mode)) raise_os_error(EEXIST, fs_decode(p));
    }
}

std::vector<std::string> temp_folders() {
    std::vector<std::string> folders;
    // In order of preference, variables first. A relative value is passed over because its meaning
    // would change with the current folder. Nothing here tests whether a folder exists or is
    // listed twice.
    for (const char* name : {"TMPDIR", "TEMP", "TMP"})
        if (const char* v = std::getenv(name); v && *v == '/') folders.emplace_back(v);
    for (const char* d : {"/tmp", "/var/tmp", "/usr/tmp"}) folders.emplace_back(d);
    return folders;
}

// ---- renaming ----

bool _rename_noreplace(const QString& src, const QString& dst) {
    // Tries three ways in turn, each needing less from the file system: a rename that refuses an
    // existing target, a hard link followed by an unlink, and a test followed by a plain rename.
    // True means the file now stands at dst while something is still found at src; false means the
    // move is complete.
    const auto& calls = detail::rename_calls();
    const std::string s = fs_encode(src);
    const std::string d = fs_encode(dst);

    if (calls.renameat2) {
        if (calls.renameat2(AT_FDCWD, s.c_str(), AT_FDCWD, d.c_str(), NOREPLACE) == 0) return false;
        const int e = errno;  // this thread's, read before anything can touch it
        if (e == EEXIST) raise_os_error(EEXIST, dst);
        // These four codes say that the kernel or the file system does not offer the call or the
        // flag, so the next way is tried; any other error is final.
        if (e != EINVAL && e != ENOSYS && e != ENOTSUP && e != EOPNOTSUPP) raise_os_error(e, src);
    }

    // The flag is not offered here (some network shares): a hard link fails
    // on any existing entry just the same.
    if (calls.link(s.c_str(), d.c_str()) == 0) {
        // After the link both names lead to the same file, so a failed unlink loses nothing; the
        // caller only learns whether the old name is still there.
        if (calls.unlink(s.c_str()) == 0) return false;
        return lexists(s);
    }
    const int e = errno;
    if (e == EEXIST) raise_os_error2(EEXIST, src, dst);

    // No hard links either: only the moment between the test and the
    // rename is unguarded.
    if (lexists(d)) raise_os_error(EEXIST, dst);
    // Errors of the link other than EEXIST are not reported; if the move is impossible for the
    // same reason, this rename fails and gives its own.
    if (calls.rename(s.c_str(), d.c_str()) != 0) raise_os_error2(errno, src, dst);
    return false;
}

namespace detail {

namespace {
// The system's open takes a variable argument list, so it needs this wrapper to fit a table entry
// with three fixed parameters.
int libc_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
}  // namespace

FileCalls default_file_calls() { return {::write, ::fsync, libc_open}; }

// Filled on first use and then shared by the whole process. The reference is changeable and no
// lock guards it, so entries may be replaced only while no other thread is using them.
FileCalls& file_calls() {
    static FileCalls calls = default_file_calls();
    return calls;
}

// renameat2 is looked up here once, when the table is first filled, and its entry stays null if
// the C library has none.
RenameCalls default_rename_calls() { return {libc_renameat2(), ::link, ::unlink, ::rename, wait_on}; }

RenameCalls& rename_calls() {
    static RenameCalls calls = default_rename_calls();
    return calls;
}

}  // namespace detail

}  // namespace stamp_engine
