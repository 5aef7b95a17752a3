#include "app/widgets/mac_sandbox.h"

#include "stamp_engine/foundation/file_io.h"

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
    // Created exclusively: never opens or follows anything already there.
    stamp_engine::UniqueFd fd =
        stamp_engine::open_fd(path.toStdString(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!fd) return false;
    const bool closed = fd.close() == 0;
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
