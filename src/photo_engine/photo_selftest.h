// The photo half of `--selftest`: a JPEG made here and the HEIC sample
// shipped in the assets folder are dated from their EXIF block (the capture
// time with its UTC offset) and stamped with the default settings, through
// the same probe, start-time and photo-job code as the application; each
// stamped copy must keep the photo's size and show the stamp in its bottom
// left corner. One result line per sample.
//
// Thread-safety: runs on the caller's thread; the HEIC sample's probe and
// job wait for their own child processes. Shares no state.
#pragma once

#include "stamp_engine/foundation/selftest_log.h"
#include "stamp_engine/foundation/time_types.h"

#include <QString>

namespace photo_engine {

// The capture instant both samples carry: 14:30:05 at UTC-04:00.
inline constexpr const char* SELFTEST_INSTANT = "2026-10-16T18:30:05+00:00";

// The HEIC sample's place: assets/selftest.heic in the application folder.
QString selftest_heic_path();

// Runs the photo self-test; without a log function the lines are printed.
// True when every sample passed and the HEIC sample was there. Errors while
// making the temporary folder or the JPEG, or copying the sample, pass to
// the caller (the folder is removed first).
bool selftest(const stamp_engine::SelftestLog& log = {});

namespace detail {

// Writes the generated JPEG to path (which must not exist): 800 x 600, every
// pixel (90, 140, 200), with DateTimeOriginal "2026:10:16 14:30:05" and
// OffsetTimeOriginal "-04:00" in its Exif sub-directory and no other tag.
// The HEIC sample is made from the same picture. Raises the OSError of the
// write (FileExistsError when something is there) or ImageError.
void write_selftest_jpeg(const QString& path);

// selftest with the HEIC sample looked for at heic.
bool selftest_with(const stamp_engine::SelftestLog& log, const QString& heic);

// An instant as YYYY-MM-DDTHH:MM:SS+00:00 in UTC, with a six-digit
// fraction only when it has one.
QString utc_iso(const stamp_engine::SysTime& t);

}  // namespace detail

}  // namespace photo_engine
