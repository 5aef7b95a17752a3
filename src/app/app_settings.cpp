/*
 * Opens the settings store and builds the title and asset paths, computing each result afresh from
 * the constants here and the engine's.
 */
#include "app/app_settings.h"

#include "stamp_engine/foundation/constants.h"
#include "stamp_engine/foundation/folders.h"

#include <QDir>
#include <QSettings>

namespace kronoframe {

// This and SETTINGS_APP form the native store's path, so changing either one leaves saved settings
// behind in the old file.
const QString SETTINGS_ORG = QStringLiteral("Tallowmere Labs");
const QString SETTINGS_APP = QStringLiteral("Krono Frame");
const QString APP_TAGLINE = QStringLiteral("Burn/Add running Date & Time details into your videos and photos");

std::unique_ptr<QSettings> _qsettings() {
    // dev_env is inert in the shipped program, so a stray variable can never
    // move a user's settings.
    const QString ini = stamp_engine::dev_env(QStringLiteral("KRONOFRAME_SETTINGS_INI"));
    if (!ini.isEmpty()) return std::make_unique<QSettings>(ini, QSettings::IniFormat);
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, SETTINGS_ORG, SETTINGS_APP);
}

QString window_title() {
    // Uses the engine's names, not the SETTINGS_ constants, so rewording the title cannot move the
    // store.
    return stamp_engine::qs(stamp_engine::APP_NAME) + QStringLiteral(" by ") +
           stamp_engine::qs(stamp_engine::APP_ORG) + QStringLiteral("  -  ") + APP_TAGLINE;
}

QString asset(const QString& name) {
    // With name "a/b.png" the path ends in "/assets/a/b.png".
    return QDir::toNativeSeparators(stamp_engine::app_dir() + QStringLiteral("/assets/") + name);
}

}  // namespace kronoframe
