// Telling a started installer to do nothing. The installer waits for this
// program to exit and then reads its cancel file (named on its command
// line); when the file is there it installs nothing. When the file cannot
// be written, the installer is killed with every process it started
// instead, so a live installer is never left behind after the program has
// said that nothing was installed.
//
// The cancel file is "cancel" in the installer's attempt folder, which is
// private to the user (update_folder.h): one line, "cancelled: " and the
// reason, replacing any earlier one.
//
// Thread-safety: no state; any thread. The hand-over calls it on its start
// thread, the window's close on the GUI thread.
#pragma once

#include "update/installer_platform.h"

#include <QString>

#include <functional>

namespace update {

// The progress log of the hand-over: one line of text a call.
using Note = std::function<void(const QString&)>;

inline constexpr char CANCEL_FILE_NAME[] = "cancel";

// Writes the cancel file at cancel_file, replacing an existing one (a link
// in its place is not followed). Raises the OSError of a file that cannot
// be written; a file that could not be written whole is removed.
void _write_cancel(const QString& cancel_file, const QString& why);

// Writes the cancel file and returns "cancelled"; when that fails, kills
// proc's process tree and proc itself, and returns "stopped". Every step is
// told to note (a note that raises is ignored). Never fails.
QString _cancel_installer(InstallerProcess& proc, const QString& cancel_file, const QString& why,
                          const Note& note) noexcept;

}  // namespace update
