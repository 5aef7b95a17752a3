// The application's persistent settings store, the main window's title and
// the paths of the shipped assets.
//
// The store is a QSettings object used on the GUI thread; another process
// (the compatibility child) only reads its file, so its place and INI format
// are part of the interface. window_title and asset keep no state.
#pragma once

#include <QString>

#include <memory>

class QSettings;

namespace kronoframe {

extern const QString SETTINGS_ORG;  // "Tallowmere Labs"
extern const QString SETTINGS_APP;  // "Krono Frame"
extern const QString APP_TAGLINE;

// A new object on the one settings store; the caller owns it. The
// KRONOFRAME_SETTINGS_INI test hook (inert in the shipped program) points it
// at an INI file of its own; otherwise it is the per-user store
// ~/.config/Tallowmere Labs/Krono Frame.conf.
std::unique_ptr<QSettings> _qsettings();

// "Krono Frame by Tallowmere Labs  -  " followed by the tagline.
QString window_title();

// The path of a shipped file in the assets folder beside the program; the
// file is not required to exist.
QString asset(const QString& name);

}  // namespace kronoframe
