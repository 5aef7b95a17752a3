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

// The settings file: the INI file the KRONOFRAME_SETTINGS_INI test hook
// names (inert in the shipped program), otherwise the per-user store
// ~/.config/Tallowmere Labs/Krono Frame.conf ($XDG_CONFIG_HOME when set).
QString settings_file();

struct SettingsStore {
    std::unique_ptr<QSettings> settings;
    // The sentence for the status line when the settings file was no
    // regular file; empty when it was one or was missing.
    QString note{};
};

// Opens the one settings store on settings_file() and nothing else, so
// opening never waits. A settings file that is no regular file (a FIFO, a
// folder, a device, a link to nothing or a loop of links), on which Qt would
// block or read without end, is renamed aside (never replaced, never
// followed) and the store starts from the defaults; when it cannot be moved
// the store lives in memory only for this run. note tells the user which.
SettingsStore open_settings_store();

// A new object on the one settings store; the caller owns it
// (open_settings_store without its note).
std::unique_ptr<QSettings> _qsettings();

// "Krono Frame by Tallowmere Labs  -  " followed by the tagline.
QString window_title();

// The path of a shipped file in the assets folder beside the program; the
// file is not required to exist.
QString asset(const QString& name);

}  // namespace kronoframe
