#include "update/update_folder.h"

#include "stamp_engine/errors.h"
#include "stamp_engine/fs_text.h"
#include "stamp_engine/pending.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace update {

namespace {

std::string temp_base() {
    for (const char* name : {"TMPDIR", "TEMP", "TMP"})
        if (const char* v = std::getenv(name); v && *v == '/') return v;
    return "/tmp";
}

}  // namespace

QString update_dir() {
    const std::string base = temp_base();
    stamp_engine::detail::make_dirs(base);
    const std::string dir = base + "/KronoFrameUpdate-" + std::to_string(::getuid());
    const QString shown = stamp_engine::fs_decode(dir);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) stamp_engine::raise_os_error(errno, shown);
    // O_NOFOLLOW: a link put in the folder's place fails here, as does a
    // file of that name. A link is refused as not ours, whatever it names.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        struct stat link {};
        const bool is_link = ::lstat(dir.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
        stamp_engine::raise_os_error(is_link ? EACCES : e, shown);
    }
    struct stat st {};
    int err = ::fstat(fd, &st) != 0 ? errno : 0;
    if (err == 0 && st.st_uid != ::getuid()) err = EACCES;
    if (err == 0 && (st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) err = errno;
    ::close(fd);
    if (err != 0) stamp_engine::raise_os_error(err, shown);
    return shown;
}

}  // namespace update
