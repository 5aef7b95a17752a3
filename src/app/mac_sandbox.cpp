#include "app/mac_sandbox.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kronoframe::mac_sandbox {

const QString SETTINGS_KEY = QStringLiteral("sandbox/bookmarks");

bool can_write(const QString& folder) {
    if (folder.isEmpty()) return false;
    const QString name = QStringLiteral(".kronoframe_") + QUuid::createUuid().toString(QUuid::Id128) +
                         QStringLiteral(".tmp");
    const QByteArray path = QFile::encodeName(QDir(folder).filePath(name));
    // O_EXCL with O_NOFOLLOW: never opens or follows anything already there.
    int fd = -1;
    do {
        fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    const bool closed = ::close(fd) == 0;
    const bool removed = ::unlink(path.constData()) == 0;
    return closed && removed;
}

// The bookmark operations belong to a sandboxed macOS build; this build has
// no Foundation framework, so with the grants off they return at once and
// leave the stored list exactly as it was.
bool remember(QSettings& settings, const QString& folder) {
    if constexpr (!ENABLED) return false;
    (void)settings;
    (void)folder;
    return false;
}

QStringList restore(QSettings& settings) {
    if constexpr (!ENABLED) return {};
    (void)settings;
    return {};
}

}  // namespace kronoframe::mac_sandbox
