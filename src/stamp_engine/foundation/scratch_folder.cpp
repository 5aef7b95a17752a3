#include "stamp_engine/foundation/scratch_folder.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/file_io.h"
#include "stamp_engine/foundation/fs_text.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace stamp_engine {

namespace {

// Which mounted file system a file is on: its device and, where the system
// tells it, its mount. A bind mount of a folder of the same file system
// has the device of its source, so only the mount tells it apart.
struct MountId {
    dev_t dev = 0;
    std::uint64_t mount = 0;
    bool has_mount = false;
};

std::optional<MountId> mount_of(int fd) {
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_MNT_ID, &sx) == 0)
        return MountId{makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_mnt_id, (sx.stx_mask & STATX_MNT_ID) != 0};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return MountId{st.st_dev};
}

bool on_mount(int fd, const MountId& home) {
    const std::optional<MountId> m = mount_of(fd);
    return m && m->dev == home.dev && (!m->has_mount || !home.has_mount || m->mount == home.mount);
}

// The names in the open folder, "." and ".." left out; nothing when it
// cannot be listed. The folder's own descriptor stays open.
std::optional<std::vector<std::string>> folder_names(int fd) {
    const int listing_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (listing_fd < 0) return std::nullopt;
    DIR* dir = ::fdopendir(listing_fd);
    if (!dir) {
        ::close(listing_fd);
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    ::closedir(dir);
    return names;
}

// Removes everything below the open folder that is on the mount `home`,
// then closes it. A symbolic link is removed as a link; nothing is ever
// opened through one. A folder with another file system mounted on it (a
// bind mount of a folder of the user's, a USB stick) is never entered, so
// what is mounted there stays whole.
//
// The tree is walked without recursion and with one folder open at a time,
// so a folder of any depth (a stale one 25,000 levels deep) neither runs
// the stack out nor needs a descriptor per level. The way back up goes
// through "..", and only while that is still the folder the walk came down
// from: a folder moved elsewhere meanwhile ends the walk there, and nothing
// outside the tree is touched.
void clear_folder(UniqueFd folder, const MountId& home) {
    struct Level {
        dev_t dev;
        ino_t ino;
        std::string name;               // its name in the folder above
        std::vector<std::string> todo;  // entries still to remove
    };
    struct stat st {};
    if (::fstat(folder.get(), &st) != 0) return;
    std::optional<std::vector<std::string>> names = folder_names(folder.get());
    if (!names) return;
    std::vector<Level> levels;
    levels.push_back({st.st_dev, st.st_ino, {}, std::move(*names)});
    UniqueFd here = std::move(folder);
    while (!levels.empty()) {
        if (!levels.back().todo.empty()) {
            const std::string n = std::move(levels.back().todo.back());
            levels.back().todo.pop_back();
            if (::unlinkat(here.get(), n.c_str(), 0) == 0) continue;
            UniqueFd sub(::openat(here.get(), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!sub || !on_mount(sub.get(), home) || ::fstat(sub.get(), &st) != 0) continue;
            names = folder_names(sub.get());
            // A folder that cannot be listed stays, and so does its name.
            levels.push_back({st.st_dev, st.st_ino, n, names ? std::move(*names) : std::vector<std::string>{}});
            here = std::move(sub);
            continue;
        }
        // This folder is as empty as it gets: up, and remove it there.
        if (levels.size() == 1) return;
        const Level& above = levels[levels.size() - 2];
        UniqueFd up(::openat(here.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!up || ::fstat(up.get(), &st) != 0 || st.st_dev != above.dev || st.st_ino != above.ino) return;
        ::unlinkat(up.get(), levels.back().name.c_str(), AT_REMOVEDIR);
        levels.pop_back();
        here = std::move(up);
    }
}

// How often a folder removed before it could be locked is made anew.
constexpr int HOLD_TRIES = 5;

int flock_retrying(int fd, int op) {
    int r;
    do {
        r = ::flock(fd, op);
    } while (r != 0 && errno == EINTR);
    return r;
}

// Whether the open folder is still the one at path, and not removed.
bool still_at(int fd, const std::string& path) {
    struct stat held {};
    struct stat now {};
    return ::fstat(fd, &held) == 0 && held.st_nlink > 0 && ::lstat(path.c_str(), &now) == 0 &&
           now.st_dev == held.st_dev && now.st_ino == held.st_ino;
}

// The prefixes this program gives the folders it makes in the temporary
// folder; a maker with a new prefix is added here, or its folders are never
// tidied after a crash. A name is one of these and mkdtemp's six letters
// and digits, nothing else: a user's "kronoframe_test_videos" is no name of
// ours, and a "kronoframe_backup" that happens to fit is told apart by the
// marker.
constexpr std::array<std::string_view, 10> WORK_FOLDER_PREFIXES = {
    "kronoframe_",      "kronoframe_ui_",    "kronoframe_pv_",       "kronoframe_join_",
    "kronoframe_gpmf_", "kronoframe_check_", "kronoframe_selftest_", "kronoframe_photo_selftest_",
    "kronoframe_heic_", "kf_ocr_"};

bool is_work_folder_name(std::string_view name) {
    for (const std::string_view prefix : WORK_FOLDER_PREFIXES) {
        if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
        const std::string_view suffix = name.substr(prefix.size());
        if (std::all_of(suffix.begin(), suffix.end(), [](char c) {
                return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
            }))
            return true;
    }
    return false;
}

// Left in every folder the program makes, so the clean-up never takes a
// folder of the user's for one of ours. Its failure only means the folder
// is not tidied after a crash.
void write_marker(int folder_fd) {
    UniqueFd fd(::openat(folder_fd, WORK_FOLDER_MARKER, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         0600));
    if (fd)
        (void)write_all(fd.get(), "Krono Frame's working folder: removed when the program no longer needs it.\n");
}

// Whether the open folder holds the marker as a regular file of this user's.
bool has_marker(int folder_fd) {
    struct stat st {};
    return ::fstatat(folder_fd, WORK_FOLDER_MARKER, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
           st.st_uid == ::geteuid();
}

}  // namespace

MadeFolder make_private_folder(const std::string& path_prefix) {
    std::string templ = path_prefix + "XXXXXX";
    if (!::mkdtemp(templ.data())) return {.error = errno};
    return {.path = std::move(templ)};
}

std::string make_temp_folder(const char* prefix) {
    int first_error = 0;
    std::string first_base;
    for (const std::string& base : temp_folders()) {
        MadeFolder made = make_private_folder(base + "/" + prefix);
        if (made.error == 0) return std::move(made.path);
        if (first_error == 0) {
            first_error = made.error;
            first_base = base;
        }
    }
    raise_os_error(first_error, fs_decode(first_base));
}

void remove_private_folder(const std::string& path) {
    if (UniqueFd fd = open_fd(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW)) {
        if (const std::optional<MountId> home = mount_of(fd.get())) clear_folder(std::move(fd), *home);
    }
    ::rmdir(path.c_str());
}

HeldFolder make_held_temp_folder(const char* prefix) {
    for (int attempt = 1;; ++attempt) {
        std::string path = make_temp_folder(prefix);
        UniqueFd fd = open_fd(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (!fd) {
            const int err = errno;
            ::rmdir(path.c_str());
            raise_os_error(err, fs_decode(path));
        }
        // Blocking: a clean-up that locked the new folder first is removing
        // it, and the check below then sees it gone.
        if (flock_retrying(fd.get(), LOCK_EX) != 0 || still_at(fd.get(), path) || attempt == HOLD_TRIES) {
            write_marker(fd.get());
            return {std::move(path), std::move(fd)};
        }
    }
}

QStringList cleanup_stale_work_folders() noexcept {
    QStringList removed;
    try {
        // Only the folder this program makes its folders in: the first of
        // the temporary folders that is one.
        std::string base;
        for (const std::string& dir : temp_folders()) {
            struct stat st {};
            if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                base = dir;
                break;
            }
        }
        std::vector<std::string> names;
        std::optional<MountId> base_mount;
        if (DIR* dir = base.empty() ? nullptr : ::opendir(base.c_str())) {
            base_mount = mount_of(::dirfd(dir));
            while (const dirent* e = ::readdir(dir)) names.emplace_back(e->d_name);
            ::closedir(dir);
        }
        if (!base_mount) return removed;
        for (const std::string& name : names) {
            if (!is_work_folder_name(name)) continue;
            const std::string path = base + "/" + name;
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
                (st.st_mode & 077) != 0)
                continue;
            // A folder of ours is made in the temporary folder itself: one
            // with something else mounted on it is not.
            UniqueFd fd = open_fd(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
            if (!fd || !on_mount(fd.get(), *base_mount) || flock_retrying(fd.get(), LOCK_EX | LOCK_NB) != 0 ||
                !still_at(fd.get(), path) || !has_marker(fd.get()))
                continue;
            // Removed while the lock is held, so that an instance that made
            // it a moment ago sees it gone and makes another.
            remove_private_folder(path);
            removed << fs_decode(path);
        }
    } catch (...) {
        // Tidying never reports.
    }
    return removed;
}

ScratchFolder::ScratchFolder(const char* prefix) {
    HeldFolder held = make_held_temp_folder(prefix);
    path_ = std::move(held.path);
    lock_ = std::move(held.lock);
}

ScratchFolder::~ScratchFolder() { remove_private_folder(path_); }

QString ScratchFolder::path() const { return fs_decode(path_); }

QString ScratchFolder::file(const QString& name) const { return fs_decode(path_) + QLatin1Char('/') + name; }

}  // namespace stamp_engine
