// The original of a job, looked at once more as the job starts: between
// adding a file and pressing Start it may have been moved, deleted, put
// out of reach or had something else put at its name. Such a file is told
// as what it is ("no longer there", "can no longer be read") before any
// tool runs, not as a file FFmpeg or the photo decoder could not read.
//
// Thread-safety: no state; any thread.
#pragma once

#include "stamp_engine/foundation/records.h"

#include <QString>

namespace stamp_engine {

// Raises, when the original of info (a video, or a photo when fmt_name is
// "photo") is no longer a readable file at info.path:
//   FileNotFoundError gone_sentence when nothing is there any more (no
//   entry, or a folder of its path that is gone or no longer a folder);
//   the OSError of the errno (PermissionError for EACCES) with
//   unreadable_sentence when the file cannot be opened, or when what is at
//   the name now is a folder, a pipe or anything else but a file.
// Opening never waits: a pipe put at the name is refused at once.
void check_original(const MediaInfo& info);

namespace detail {

// "This video is no longer there: ..." ("This photo" for a photo).
QString gone_sentence(bool photo);
// "This video can no longer be read (<why>). ..." ("This photo" for a
// photo); why is os_reason's words or our own.
QString unreadable_sentence(bool photo, const QString& why);

}  // namespace detail

}  // namespace stamp_engine
