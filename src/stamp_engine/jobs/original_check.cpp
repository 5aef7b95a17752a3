#include "stamp_engine/jobs/original_check.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/file_io.h"
#include "stamp_engine/foundation/fs_text.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>

namespace stamp_engine {

namespace {

QString this_file(bool photo) { return photo ? QStringLiteral("This photo") : QStringLiteral("This video"); }

}  // namespace

namespace detail {

QString gone_sentence(bool photo) {
    return this_file(photo) +
           QStringLiteral(" is no longer there: it was moved, renamed or deleted after it was added, or its drive "
                          "was disconnected. Add it again from where it is now.");
}

QString unreadable_sentence(bool photo, const QString& why) {
    return this_file(photo) + QStringLiteral(" can no longer be read (") + why +
           QStringLiteral("). Check that it is still the file that was added and that it opens, then add it "
                          "again.");
}

QString changed_sentence(bool photo) {
    return this_file(photo) +
           QStringLiteral(" changed after it was added: add it again, so that its start time and length are read "
                          "from the file that is there now.");
}

}  // namespace detail

UniqueFd check_original(const MediaInfo& info) {
    const bool photo = info.fmt_name == QLatin1String("photo");
    const QString src = _abspath(info.path);
    // Without waiting: a pipe at the name would hold the open until a
    // writer came.
    UniqueFd fd = open_fd(fs_encode(src), O_RDONLY | O_NONBLOCK);
    if (!fd) {
        const int e = errno;
        if (e == ENOENT || e == ENOTDIR) throw FileNotFoundError(e, detail::gone_sentence(photo), src);
        raise_os_sentence(e, detail::unreadable_sentence(photo, os_reason(e)), src);
    }
    struct stat sb {};
    if (::fstat(fd.get(), &sb) != 0) {
        const int e = errno;
        raise_os_sentence(e, detail::unreadable_sentence(photo, os_reason(e)), src);
    }
    if (S_ISDIR(sb.st_mode)) raise_os_sentence(EISDIR, detail::unreadable_sentence(photo, os_reason(EISDIR)), src);
    if (!S_ISREG(sb.st_mode))
        throw OSError(EINVAL,
                      detail::unreadable_sentence(photo, QStringLiteral("something that is not a file is at its "
                                                                        "name now")),
                      src);
    // The start time, the length and the frame times all came from the
    // file the probe read; another file at the name, or this one written
    // over, would be stamped with them.
    if (info.read_as && regular_file_version(fd.get()) != *info.read_as)
        throw RuntimeError(detail::changed_sentence(photo));
    // A regular file never waits; the flag would only follow the file into
    // whoever reads the descriptor next.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int e = errno;
        raise_os_sentence(e, detail::unreadable_sentence(photo, os_reason(e)), src);
    }
    fd = above_standard_fds(std::move(fd));
    if (!fd) {
        const int e = errno;
        raise_os_sentence(e, detail::unreadable_sentence(photo, os_reason(e)), src);
    }
    return fd;
}

}  // namespace stamp_engine
