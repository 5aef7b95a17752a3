// The update folder: where each update attempt gets its own "u_..." folder
// for the installer and the installer's log, and where a later start cleans
// up after it; and the sweep that removes attempt folders once they are old.
//
// A fixed name in the shared temporary folder would let another user of the
// machine make that folder first (or put a link there) and so choose what a
// later start reads and deletes. The folder is therefore the user's own:
// "KronoFrameUpdate-<uid>" in the first absolute one of $TMPDIR, $TEMP,
// $TMP, else /tmp; made with mode 0700; an existing one is used only when
// it is a real folder (a link there is never followed) owned by this user,
// and is closed to everyone else again when its mode was opened up.
//
// An attempt folder is made exclusively inside the update folder, private
// to the user like it, named "u_" and 8 random characters of [a-z0-9_].
//
// Thread-safety: no state; any thread.
#pragma once

#include <QString>

namespace update {


// The update folder's path, made (with missing parents) when missing.
// Raises the OSError of a folder that cannot be made, and PermissionError
// when the name is taken by anything but this user's own folder.
QString update_dir();

// A new attempt folder inside base (mode 0700, never an existing one);
// raises the OSError of a folder that cannot be made.
QString make_attempt_dir(const QString& base);

// Removes the folders in base (empty: the update folder) whose name begins
// with "u_" and whose last change is more than max_age seconds ago (by
// default UPDATE_CLEANUP_AGE, the age after which an attempt is over), with
// everything in them; a link is never followed, and what cannot be removed
// stays for a later sweep. Anything else in base stays. The first error
// (the folder cannot be listed, an entry vanished) ends the sweep quietly.
void _clean_old_update_dirs(const QString& base = {}, double max_age = 3600) noexcept;

}  // namespace update
