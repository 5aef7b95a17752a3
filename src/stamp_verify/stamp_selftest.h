// The end-to-end check of video stamping behind `--selftest`: a 4-second
// 1280x720 test clip with a tone is stamped by the real engine from a start
// two seconds before a New Year's midnight, the copy is checked against the
// clip (warnings, size, length, sound, the original untouched), the stamp
// is read back from two frames on either side of midnight with Tesseract
// (or, without it, the stamp area's pixel change is measured and the run is
// incomplete), the clip is stamped again with the CPU encoder, the camera
// and CCTV samples run, and two stamped copies are joined.
//
// Every finding is one line through the log function. A failed check never
// stops the run; the verdict is the result, which the caller tells once the
// program's other self-tests have run too, so no line here claims the whole
// run passed or failed. All files live in a private working folder that is
// removed however the run ends.
//
// Thread-safety: runs entirely on the caller's thread and waits for every
// child process it starts; shares no state.
#pragma once

#include "stamp_engine/foundation/records.h"
#include "stamp_engine/foundation/selftest_log.h"
#include "stamp_engine/stamp/stamp_settings.h"

namespace stamp_verify {

// The exit status of the stamp self-test.
inline constexpr int SELFTEST_PASSED = 0;
inline constexpr int SELFTEST_FAILED = 1;
inline constexpr int SELFTEST_INCOMPLETE = 2;  // drawn, but no time read back
// The verdict of a run whose only shortfall is SELFTEST_INCOMPLETE.
inline constexpr const char* INCOMPLETE_VERDICT =
    "SELFTEST INCOMPLETE - stamp drawn, time not verified (install Tesseract OCR to verify)";

// Runs the stamp self-test; without a log function the lines are printed.
// Returns SELFTEST_PASSED, SELFTEST_FAILED or SELFTEST_INCOMPLETE. An error
// inside the run is logged as "FAIL: the stamp self-test stopped on an
// error: ..." and gives SELFTEST_FAILED; only a working folder that cannot
// be made raises.
int selftest(const stamp_engine::SelftestLog& log = {});

// The settings of the first stamping and the join: a background box, the
// short date under the 12-hour time in bold Arial at the bottom left, a
// processing report, the best encoder.
stamp_engine::StampSettings selftest_settings();

}  // namespace stamp_verify
