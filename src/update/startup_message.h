// What the start tells the user about the last update: the switch
// "--update-failed <code>", which an installer that gave up passes when it
// starts the program again, is taken out of the argument list and turned
// into one message.
//
// The pending-update marker that a later build reads here as well is not
// read yet: without the switch there is nothing to tell.
//
// Thread-safety: the GUI thread during start-up.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace update {

// The update folder (the temporary folder's "KronoFrameUpdate"), made with
// its parents when missing.
QString update_dir();

// The installer's code as it may be used: only ASCII letters, digits and
// "-" kept, cut to 24 characters, "?" when nothing is left.
QString _clean_code(const QString& raw);

// Takes the first "--update-failed" and the argument behind it (if any) out
// of args, logs the relaunch and returns the message; nothing when the
// switch is absent.
std::optional<QString> startup_update_message(QStringList& args);

}  // namespace update
