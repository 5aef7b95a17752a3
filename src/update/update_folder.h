// The update folder: where each update attempt gets its own "u_..." folder
// for the installer and the installer's log, and where a later start cleans
// up after it.
//
// A fixed name in the shared temporary folder would let another user of the
// machine make that folder first (or put a link there) and so choose what a
// later start reads and deletes. The folder is therefore the user's own:
// "KronoFrameUpdate-<uid>" in the first absolute one of $TMPDIR, $TEMP,
// $TMP, else /tmp; made with mode 0700; an existing one is used only when
// it is a real folder (a link there is never followed) owned by this user,
// and is closed to everyone else again when its mode was opened up.
//
// Thread-safety: no state; any thread.
#pragma once

#include <QString>

namespace update {

// The update folder's path, made (with missing parents) when missing.
// Raises the OSError of a folder that cannot be made, and PermissionError
// when the name is taken by anything but this user's own folder.
QString update_dir();

}  // namespace update
