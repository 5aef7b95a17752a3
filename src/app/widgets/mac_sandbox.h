// Folder grants of a sandboxed macOS build: remembered folders are kept as
// security bookmarks under the settings key "sandbox/bookmarks" and their
// access is restored at start. Switched off in this build (ENABLED false):
// remember and restore return at once and touch neither the settings store
// nor the platform. can_write performs a real write test in every build.
//
// GUI thread only.
#pragma once

#include <QString>
#include <QStringList>

class QSettings;

namespace kronoframe::mac_sandbox {

inline constexpr bool ENABLED = false;
extern const QString SETTINGS_KEY;  // "sandbox/bookmarks"

// Whether a file can be created and deleted in `folder` right now: creates a
// hidden ".kronoframe_*.tmp" file exclusively and deletes it.
bool can_write(const QString& folder);

// Stores a bookmark for `folder`; false when the grants are off, the folder
// is empty or no bookmark could be made.
bool remember(QSettings& settings, const QString& folder);

// Starts access to every remembered folder and returns their paths; empty
// when the grants are off.
QStringList restore(QSettings& settings);

}  // namespace kronoframe::mac_sandbox
