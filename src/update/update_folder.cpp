#include "update/update_folder.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/file_io.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/foundation/scratch_folder.h"

#include <QRandomGenerator>

#include <cerrno>
#include <chrono>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace update {

QString update_dir() {
    const std::string base = stamp_engine::temp_folders().front();
    stamp_engine::make_folders(stamp_engine::fs_decode(base));
    const std::string dir = base + "/KronoFrameUpdate-" + std::to_string(::getuid());
    const QString shown = stamp_engine::fs_decode(dir);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) stamp_engine::raise_os_error(errno, shown);
    // O_NOFOLLOW: a link put in the folder's place fails here, as does a
    // file of that name. A link is refused as not ours, whatever it names.
    const stamp_engine::UniqueFd fd = stamp_engine::open_fd(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!fd) {
        const int e = errno;
        struct stat link {};
        const bool is_link = ::lstat(dir.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
        stamp_engine::raise_os_error(is_link ? EACCES : e, shown);
    }
    struct stat st {};
    int err = ::fstat(fd.get(), &st) != 0 ? errno : 0;
    if (err == 0 && st.st_uid != ::getuid()) err = EACCES;
    if (err == 0 && (st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0) err = errno;
    if (err != 0) stamp_engine::raise_os_error(err, shown);
    return shown;
}

QString make_attempt_dir(const QString& base) {
    static constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
    const std::string folder = stamp_engine::fs_encode(base);
    for (;;) {
        std::string name = "u_";
        for (int i = 0; i < 8; ++i) name += ALPHABET[QRandomGenerator::system()->bounded(int(sizeof ALPHABET - 1))];
        const std::string path = folder + "/" + name;
        if (::mkdir(path.c_str(), 0700) == 0) return stamp_engine::fs_decode(path);
        if (errno != EEXIST) stamp_engine::raise_os_error(errno, stamp_engine::fs_decode(path));
    }
}

void _clean_old_update_dirs(const QString& base, double max_age) noexcept {
    try {
        const std::string folder = stamp_engine::fs_encode(base.isEmpty() ? update_dir() : base);
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) return;
        // A folder's age is measured against its own time stamp, so the
        // wall clock it was written with.
        const double now =
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        for (;;) {
            errno = 0;
            const dirent* e = ::readdir(dir);
            if (!e) break;
            const std::string name = e->d_name;
            if (!name.starts_with("u_")) continue;
            const std::string path = folder + "/" + name;
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0) break;
            if (!S_ISDIR(st.st_mode)) continue;
            const double mtime = double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
            if (now - mtime > max_age) stamp_engine::remove_private_folder(path);
        }
        ::closedir(dir);
    } catch (...) {
    }
}

}  // namespace update
