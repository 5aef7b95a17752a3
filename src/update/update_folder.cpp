#include "update/update_folder.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/file_io.h"
#include "stamp_engine/foundation/fs_text.h"

#include <cerrno>
#include <string>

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

}  // namespace update
