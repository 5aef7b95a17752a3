// The photo report: a short plain-text file beside a stamped photo that
// names the original and the copy with their SHA-256 fingerprints, repeats
// the stamp, says where the capture time came from and when the report was
// made, and states that the original was only read; for a copy of a photo
// whose picture could not all be decoded, it says that too.
//
// The report never replaces a file: it is created exclusively under the
// first free name (base + "_report.txt", then base + "_report (n).txt", any
// existing entry counting as taken, a folder or a dangling link too),
// written in one piece, flushed to the disk and closed; a report that fails
// on the way is removed again, so a half-written report never stands.
//
// Thread-safety: any thread; two reports may be written into one folder at
// once (exclusive creation keeps their names apart). local_zone() may take
// the time-zone lock for a moment.
#pragma once

#include "stamp_engine/foundation/records.h"
#include "stamp_engine/foundation/time_types.h"
#include "stamp_engine/stamp/stamp_settings.h"

#include <QString>

namespace photo_engine {

// Writes the report of the photo job's result beside res.output (whose
// output, src_sha256 and out_sha256 are filled) and returns its path.
// Raises the OSError of creating, writing, flushing or closing the file,
// after removing a file it created; the job turns it into a warning.
QString _write_photo_report(const stamp_engine::MediaInfo& info, const stamp_engine::StartInfo& start,
                            const stamp_engine::StampSettings& st, const stamp_engine::JobResult& res);

namespace detail {

// The report's eleven lines joined by LF, with an LF after the last; made
// is the moment written on its "Made:" line, read on its zone's clock. A
// result warned with DAMAGED_PICTURE_WARNING adds a twelfth line,
// "Warning:  " and that warning.
QString photo_report_text(const stamp_engine::MediaInfo& info, const stamp_engine::StartInfo& start,
                          const stamp_engine::StampSettings& st, const stamp_engine::JobResult& res,
                          const stamp_engine::ZonedTime& made);

}  // namespace detail

}  // namespace photo_engine
