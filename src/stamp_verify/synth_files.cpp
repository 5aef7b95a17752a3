#include "stamp_verify/synth_files.h"

#include "stamp_engine/errors.h"
#include "stamp_engine/fs_text.h"
#include "stamp_engine/scratch_folder.h"

#include <QFileInfo>

#include <array>
#include <cerrno>
#include <charconv>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace stamp_verify::detail {

using stamp_engine::fs_encode;
using stamp_engine::lexists;
using stamp_engine::raise_os_error;

namespace {

// Closes a descriptor once, remembering whether the close reported an error
// (a delayed write error shows up there on some file systems).
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    int release_close() {
        const int rc = ::close(fd);
        fd = -1;
        return rc;
    }
};

}  // namespace

void write_new_file(const QString& path, const QByteArray& bytes) {
    const std::string name = fs_encode(path);
    Fd f;
    f.fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (f.fd < 0) raise_os_error(errno, path);
    auto fail = [&](int e) {
        if (f.fd >= 0) f.release_close();
        ::unlink(name.c_str());
        raise_os_error(e, path);
    };
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(f.fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        p += n;
        left -= n;
    }
    if (::fsync(f.fd) != 0 && errno != EINVAL && errno != EROFS) fail(errno);
    if (f.release_close() != 0) fail(errno);
}

QByteArray read_whole_file(const QString& path) {
    const std::string name = fs_encode(path);
    Fd f;
    f.fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (f.fd < 0) raise_os_error(errno, path);
    QByteArray out;
    std::array<char, 65536> buf;
    for (;;) {
        const ssize_t n = ::read(f.fd, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            raise_os_error(errno, path);
        }
        if (n == 0) break;
        out.append(buf.data(), n);
    }
    return out;
}

void refuse_existing(const QString& path) {
    if (lexists(path)) raise_os_error(EEXIST, path);
}

void rename_no_replace(const QString& from, const QString& to) {
    const std::string a = fs_encode(from);
    const std::string b = fs_encode(to);
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) == 0) return;
    const int e = errno;
    if (e != EINVAL && e != ENOSYS) raise_os_error(e, to);
    // A file system without the no-replace rename: a hard link is refused
    // just as surely when the name is taken.
    if (::link(a.c_str(), b.c_str()) != 0) raise_os_error(errno, to);
    ::unlink(a.c_str());
}

WorkDir::WorkDir(const QString& out) {
    // Beside the output rather than in the temporary folder: the result is
    // renamed into place, which needs one file system.
    const auto made = stamp_engine::detail::make_private_folder(fs_encode(out) + ".work-");
    if (made.error != 0) raise_os_error(made.error, out);
    path_ = stamp_engine::fs_decode(made.path);
}

WorkDir::~WorkDir() { stamp_engine::detail::remove_private_folder(fs_encode(path_)); }

QString WorkDir::file(const QString& name) const { return path_ + QLatin1Char('/') + name; }

QString absolute_path(const QString& path) {
    // Not cleaned: folding ".." by text would change the meaning of a path
    // that passes through a link.
    return QFileInfo(path).absoluteFilePath();
}

QStringList lavfi_input(const QString& ff, const QString& source) {
    return {ff,
            QStringLiteral("-hide_banner"),
            QStringLiteral("-loglevel"),
            QStringLiteral("error"),
            QStringLiteral("-y"),
            QStringLiteral("-f"),
            QStringLiteral("lavfi"),
            QStringLiteral("-i"),
            source};
}

QString decimal(double value) {
    std::array<char, 64> buf;
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    return QString::fromLatin1(buf.data(), r.ptr - buf.data());
}

QString tail(const QString& text, qsizetype n) {
    const QList<uint> cps = text.toUcs4();
    if (cps.size() <= n) return text;
    const auto* first = reinterpret_cast<const char32_t*>(cps.constData()) + (cps.size() - n);
    return QString::fromUcs4(first, n);
}

}  // namespace stamp_verify::detail
