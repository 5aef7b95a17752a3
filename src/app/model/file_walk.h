// Where listed files come from: the one normal form of a listed path, and
// the expansion of the paths a user adds (files, folders walked depth
// first) into the candidates for new rows. Decides by names and file types
// alone and reads no file's contents.
//
// Paths are QStrings as stamp_engine/fs_text.h makes them, so a name that
// is not UTF-8 keeps its bytes.
//
// Thread-safety: plain functions without state; any thread.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <vector>

namespace kronoframe {

// A path as the list holds it and compares it: absolute against the
// current folder, with "." parts and doubled or trailing separators gone.
// A ".." part steps to the real parent of what precedes it, as the system
// does when it opens the path (through a link to a folder, that is the
// link target's parent); where that folder cannot be resolved, one part
// is dropped. Links are otherwise left as they are. Linux folds no case,
// so this is also the de-duplication key.
QString list_path(const QString& path);

// The extension of a file name: from its last dot, lower-cased; "" when
// the name has no dot after its leading dots.
QString name_extension(const QString& name);

// Orders texts by their characters' code points (case-sensitive: upper
// case before lower case), as a folder's file names are taken.
bool code_point_less(const QString& a, const QString& b);

struct Expansion {
    QStringList candidates;    // in order, duplicates not yet removed
    QSet<QString> auto_keys;   // list_path keys of walk finds with an unknown extension
    QStringList stamped;       // bare names of stamped copies a walk passed over
};

// The candidates for the given paths, in their order: a folder (a link to
// one too) is replaced by what its walk takes; a regular file (through a
// link too) is taken as it is, whatever its name; anything else (missing,
// a FIFO, a socket, a device) is passed over.
//
// The walk: a folder's own files first, in code-point order of their
// names, then each sub-folder in the order the system lists them, each
// finished before the next; links to folders are not entered, hidden
// folders are. Only regular files (directly or through a link) are
// looked at: a file with an extension of INPUT_EXTS is taken unless its
// name is a stamped copy's (then recorded); one with an extension of
// NON_VIDEO_EXTS, a name beginning with a dot, "thumbs.db" and
// "desktop.ini" (any case) are passed over; any other is taken and its key
// marked. A folder that cannot be listed is passed over.
Expansion expand_paths(const QStringList& paths);

// The status line for stamped copies a walk passed over: "Skipped 2
// already-stamped videos (names ending in _stamped): a, b", the names as a
// sentence quotes them (name_in_text); "" for none.
QString stamped_message(const QStringList& names);

}  // namespace kronoframe
