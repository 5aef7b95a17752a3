#include "stamp_engine/foundation/scratch_folder.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/file_io.h"
#include "stamp_engine/foundation/fs_text.h"

#include <QRegularExpression>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace stamp_engine {

namespace {

// Removes everything below the open folder, then closes it. A symbolic
// link is removed as a link; nothing is ever opened through one.
void clear_folder(UniqueFd folder) {
    DIR* dir = ::fdopendir(folder.get());
    if (!dir) return;
    // The listing owns the descriptor now and closes it.
    const int dfd = folder.release();
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    for (const std::string& n : names) {
        if (::unlinkat(dfd, n.c_str(), 0) == 0) continue;
        UniqueFd sub(::openat(dfd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub) continue;
        clear_folder(std::move(sub));
        ::unlinkat(dfd, n.c_str(), AT_REMOVEDIR);
    }
    ::closedir(dir);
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

// The names this program gives its folders in the temporary folder.
const QRegularExpression& WORK_FOLDER_RE() {
    static const QRegularExpression re(QStringLiteral("^kronoframe_[a-z_]*[A-Za-z0-9]{6}$"));
    return re;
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
    if (UniqueFd fd = open_fd(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW)) clear_folder(std::move(fd));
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
        if (flock_retrying(fd.get(), LOCK_EX) != 0) return {std::move(path), std::move(fd)};
        if (still_at(fd.get(), path) || attempt == HOLD_TRIES) return {std::move(path), std::move(fd)};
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
        if (DIR* dir = base.empty() ? nullptr : ::opendir(base.c_str())) {
            while (const dirent* e = ::readdir(dir)) names.emplace_back(e->d_name);
            ::closedir(dir);
        }
        for (const std::string& name : names) {
            if (!WORK_FOLDER_RE().match(fs_decode(name)).hasMatch()) continue;
            const std::string path = base + "/" + name;
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
                (st.st_mode & 077) != 0)
                continue;
            UniqueFd fd = open_fd(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
            if (!fd || flock_retrying(fd.get(), LOCK_EX | LOCK_NB) != 0 || !still_at(fd.get(), path)) continue;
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
