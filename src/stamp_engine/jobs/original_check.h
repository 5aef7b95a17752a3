// The original of a job, looked at once more as the job starts: between
// adding a file and pressing Start it may have been moved, deleted, put
// out of reach, written over or had something else put at its name. Such a
// file is told as what it is ("no longer there", "can no longer be read",
// "changed after it was added") before any tool runs, not as a file FFmpeg
// or the photo decoder could not read. The check opens the original once
// and hands that descriptor back: the job reads through it, so what it
// stamps is the file that was checked, whatever is put at the name later.
//
// Thread-safety: no state; any thread.
#pragma once

#include "stamp_engine/foundation/file_io.h"
#include "stamp_engine/foundation/records.h"

#include <QString>

namespace stamp_engine {

// Opens the original of info (a video, or a photo when fmt_name is
// "photo") for reading and returns it open, a regular file, at a
// descriptor of 3 or above (a child reaches it under that number, never as
// one of its standard descriptors). A link at the name is followed: adding
// a link is adding the file it leads to. Raises:
//   FileNotFoundError gone_sentence when nothing is there any more (no
//   entry, or a folder of its path that is gone or no longer a folder);
//   the OSError of the errno (PermissionError for EACCES) with
//   unreadable_sentence when the file cannot be opened, or when what is at
//   the name now is a folder, a pipe or anything else but a file;
//   RuntimeError changed_sentence when it is a file, but not the one the
//   probe read (info.read_as: another file, or the same one with another
//   length or modified time). A record without read_as is not compared.
// Opening never waits: a pipe put at the name is refused at once.
UniqueFd check_original(const MediaInfo& info);

namespace detail {

// "This video is no longer there: ..." ("This photo" for a photo).
QString gone_sentence(bool photo);
// "This video can no longer be read (<why>). ..." ("This photo" for a
// photo); why is os_reason's words or our own.
QString unreadable_sentence(bool photo, const QString& why);
// "This video changed after it was added: add it again, ..." ("This
// photo" for a photo).
QString changed_sentence(bool photo);

}  // namespace detail

}  // namespace stamp_engine
