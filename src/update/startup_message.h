// What the start tells the user about the last update, once: the switch
// "--update-failed <code>", which an installer that gave up passes when it
// starts the program again, is taken out of the argument list, and the
// pending-update marker (pending_marker.h) is read and acted on. The result
// is the one message to show, or nothing.
//
// Thread-safety: the GUI thread during start-up.
#pragma once

#include "stamp_engine/foundation/constants.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace update {

// The installer's code as it may be used: only ASCII letters, digits and
// "-" kept, cut to 24 characters, "?" when nothing is left.
QString _clean_code(const QString& raw);

// Takes the first "--update-failed" and the argument behind it (if any) out
// of args, logs the relaunch, lets check_pending_update judge the marker
// and returns the message for the user. pending_dir and upd_base are for
// tests (the marker's folder, the folder of the attempt folders). Never
// raises.
std::optional<QString> startup_update_message(QStringList& args, const QString& pending_dir = {},
                                              const QString& upd_base = {},
                                              const QString& current = stamp_engine::qs(stamp_engine::APP_VERSION));

}  // namespace update
