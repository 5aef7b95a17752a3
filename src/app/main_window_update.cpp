// The window's side of the self-update: the rollback high-water mark, the
// start-up setting and the quiet check's schedule. The check itself and
// the installer hand-over come with the self-update.
#include "app/main_window.h"
#include "stamp_engine/foundation/constants.h"
#include "update/update_log.h"
#include "update/versions.h"

namespace kronoframe {

QString MainWindow::_highest_seen() const {
    const QString v = settings->value(QStringLiteral("update/highest_seen"), QString()).toString();
    return update::strict_version(v) ? v : QString();
}

void MainWindow::_ensure_highest_seen() {
    const QString mark = _highest_seen();
    const QString running = stamp_engine::qs(stamp_engine::APP_VERSION);
    if (update::_version_gt(running, mark.isEmpty() ? QStringLiteral("0") : mark)) {
        settings->setValue(QStringLiteral("update/highest_seen"), running);
        settings->sync();
    }
}

bool MainWindow::startup_check_enabled() const {
    const QVariant v = settings->value(STARTUP_CHECK_KEY, true);
    // Read back from the INI file a stored false arrives as text.
    if (v.typeId() == QMetaType::QString) {
        const QString t = v.toString().trimmed().toLower();
        return !(t == QStringLiteral("false") || t == QStringLiteral("0") || t == QStringLiteral("no") ||
                 t == QStringLiteral("off"));
    }
    return v.toBool();
}

bool MainWindow::_schedule_startup_check() {
    if (!startup_check_enabled()) {
        update::update_log(QStringLiteral("start: update check skipped (turned off in the settings)"));
        return false;
    }
    // The quiet check (its thread, the manifest and its signature) comes
    // with the self-update; nothing is scheduled until it exists.
    return false;
}

void MainWindow::_cancel_unhanded_update() {
    // The installer hand-over is never reached on Linux.
}

}  // namespace kronoframe
