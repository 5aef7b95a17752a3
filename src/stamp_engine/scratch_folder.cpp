/*
 * Makes a uniquely named private folder under the first base directory that accepts one, and
 * deletes it with its contents when the owning object is destroyed. Creation tries the
 * environment's choices before the fixed ones; removal walks the tree through open descriptors and
 * reports no errors.
 */
#include "stamp_engine/scratch_folder.h"

#include "stamp_engine/errors.h"
#include "stamp_engine/fs_text.h"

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

// Removes everything below the open folder dfd, then closes it. A symbolic
// link is removed as a link; nothing is ever opened through one.
void clear_folder(int dfd) {
    DIR* dir = ::fdopendir(dfd);
    // fdopendir takes over dfd only when it succeeds, so on failure it must be closed here.
    if (!dir) {
        ::close(dfd);
        return;
    }
    // Names are gathered before anything is deleted, because changing a folder while readdir walks
    // it may upset the listing.
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    for (const std::string& n : names) {
        // Files and links go at once; a real subfolder fails here and is emptied below first.
        if (::unlinkat(dfd, n.c_str(), 0) == 0) continue;
        // O_NOFOLLOW keeps the descent inside the tree even if the entry has become a link
        // meanwhile. An entry that cannot be opened is skipped, and its parent folder then stays
        // too.
        const int sub = ::openat(dfd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) continue;
        // The recursive call closes sub, so it must not be closed again here.
        clear_folder(sub);
        ::unlinkat(dfd, n.c_str(), AT_REMOVEDIR);
    }
    ::closedir(dir);  // closes dfd
}

}  // namespace

namespace detail {

MadeFolder make_private_folder(const std::string& path_prefix) {
    // mkdtemp overwrites the six X characters in place, so templ holds the real name afterwards.
    std::string templ = path_prefix + "XXXXXX";
    if (!::mkdtemp(templ.data())) return {.error = errno};
    return {.path = std::move(templ)};
}

void remove_private_folder(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) clear_folder(fd);
    ::rmdir(path.c_str());
}

}  // namespace detail

ScratchFolder::ScratchFolder(const char* prefix) {
    std::vector<std::string> bases;
    // Values that are unset or do not begin with a slash are ignored.
    for (const char* name : {"TMPDIR", "TEMP", "TMP"})
        if (const char* v = std::getenv(name); v && *v == '/') bases.emplace_back(v);
    for (const char* d : {"/tmp", "/var/tmp", "/usr/tmp"}) bases.emplace_back(d);
    int first_error = 0;
    std::string first_base;
    for (const std::string& base : bases) {
        detail::MadeFolder made = detail::make_private_folder(base + "/" + prefix);
        if (made.error == 0) {
            path_ = std::move(made.path);
            return;
        }
        // Only the first failure is kept, so the error names the most preferred base rather than
        // the last fallback.
        if (first_error == 0) {
            first_error = made.error;
            first_base = base;
        }
    }
    raise_os_error(first_error, fs_decode(first_base));
}

ScratchFolder::~ScratchFolder() { detail::remove_private_folder(path_); }

QString ScratchFolder::path() const { return fs_decode(path_); }

QString ScratchFolder::file(const QString& name) const { return fs_decode(path_) + QLatin1Char('/') + name; }

}  // namespace stamp_engine
