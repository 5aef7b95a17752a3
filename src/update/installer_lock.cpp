#include "update/installer_lock.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/file_digest.h"
#include "stamp_engine/foundation/fs_text.h"
#include "update/installer_platform.h"
#include "update/manifest.h"

#include <mutex>
#include <vector>

namespace update {

namespace {

std::mutex g_held_mu;
// Never emptied: each lock stays open until the process ends and the
// system closes it.
std::vector<InstallerLock>& held() {
    static auto* locks = new std::vector<InstallerLock>;
    return *locks;
}

}  // namespace

InstallerLock open_locked(const QString& path) {
    const SharedOpen opened = installer_platform().open_read_shared(stamp_engine::_abspath(path));
    if (opened.fd < 0) {
        // The code is read by the platform right after the open, before any
        // other call can overwrite it.
        throw stamp_engine::OSError(opened.error,
                                    QStringLiteral("[Errno %1] could not open the installer exclusively: '%2'")
                                        .arg(opened.error)
                                        .arg(path),
                                    path);
    }
    return InstallerLock(opened.fd);
}

InstallerLock lock_and_verify(const QString& path, const QString& sha256) {
    InstallerLock lock = open_locked(path);
    // Any way out by an error leaves through the lock's destructor, which
    // closes it.
    const QString digest = stamp_engine::sha256_fd(lock.fd(), path, nullptr, INSTALLER_HASH_BLOCK);
    if (digest != sha256.toLower()) {
        lock.close();
        throw UpdateRejected(QString::fromLatin1(INSTALLER_CHANGED));
    }
    return lock;
}

namespace detail {

void hold_lock(InstallerLock lock) {
    std::lock_guard guard(g_held_mu);
    held().push_back(std::move(lock));
}

std::size_t held_locks() {
    std::lock_guard guard(g_held_mu);
    return held().size();
}

}  // namespace detail

}  // namespace update
