#include "stamp_engine/foundation/scratch_folder.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/file_io.h"
#include "stamp_engine/foundation/fs_text.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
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

ScratchFolder::ScratchFolder(const char* prefix) : path_(make_temp_folder(prefix)) {}

ScratchFolder::~ScratchFolder() { remove_private_folder(path_); }

QString ScratchFolder::path() const { return fs_decode(path_); }

QString ScratchFolder::file(const QString& name) const { return fs_decode(path_) + QLatin1Char('/') + name; }

}  // namespace stamp_engine
