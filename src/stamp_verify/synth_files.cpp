/*
 * Adapts the engine's file calls to Qt strings and builds the text pieces of FFmpeg commands. A
 * WorkDir makes its folder on construction and removes it on destruction, so whatever was written
 * under file() has to be read or moved out while the object lives.
 */
#include "stamp_verify/synth_files.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/file_io.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/foundation/scratch_folder.h"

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

void write_new_file(const QString& path, const QByteArray& bytes) {
    stamp_engine::write_new_file_synced(path, bytes, 0644);
}

QByteArray read_whole_file(const QString& path) {
    const stamp_engine::UniqueFd fd = stamp_engine::open_fd(fs_encode(path), O_RDONLY);
    // errno is read straight after the failed open, before another call can change it.
    if (!fd) raise_os_error(errno, path);
    const std::string data = stamp_engine::read_all(fd.get(), path);
    // The explicit length keeps zero bytes in the data, and the constructor copies, so the result
    // does not depend on the local string.
    return QByteArray(data.data(), qsizetype(data.size()));
}

void refuse_existing(const QString& path) {
    if (lexists(path)) raise_os_error(EEXIST, path);
}

void rename_no_replace(const QString& from, const QString& to) { (void)stamp_engine::_rename_noreplace(from, to); }

WorkDir::WorkDir(const QString& out) {
    // Beside the output rather than in the temporary folder: the result is
    // renamed into place, which needs one file system.
    const auto made = stamp_engine::make_private_folder(fs_encode(out) + ".work-");
    // Throwing here leaves the object unconstructed, so the destructor does not run and no folder
    // is removed.
    if (made.error != 0) raise_os_error(made.error, out);
    path_ = stamp_engine::fs_decode(made.path);
}

WorkDir::~WorkDir() { stamp_engine::remove_private_folder(fs_encode(path_)); }

QString WorkDir::file(const QString& name) const { return path_ + QLatin1Char('/') + name; }

QString absolute_path(const QString& path) {
    // Not cleaned: folding ".." by text would change the meaning of a path
    // that passes through a link.
    return QFileInfo(path).absoluteFilePath();
}

// The input comes last, so what a caller appends applies to the output.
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
    // The shortest form of a double takes at most 24 characters, so the buffer cannot run out and
    // r.ec needs no test. 4.0 gives "4".
    std::array<char, 64> buf;
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    return QString::fromLatin1(buf.data(), r.ptr - buf.data());
}

QString tail(const QString& text, qsizetype n) {
    // Counting in code points keeps the cut from splitting a surrogate pair. With 5 code points
    // and n = 3 the copy starts at index 2.
    const QList<uint> cps = text.toUcs4();
    if (cps.size() <= n) return text;
    const auto* first = reinterpret_cast<const char32_t*>(cps.constData()) + (cps.size() - n);
    return QString::fromUcs4(first, n);
}

}  // namespace stamp_verify::detail
