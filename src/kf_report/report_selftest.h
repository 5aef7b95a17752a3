// The problem report's share of the program's self-test (--selftest): four
// checks of the report feature that never reach the real report server.
//
//   report-records-messages-shown          a box shown twice is recorded once
//   report-upload-roundtrip-and-offline    an upload to a local server, and
//                                          one to a port where nothing listens
//   report-untick-sends-nothing-extra      unticked parts are absent
//   report-big-picture-scaled-under-limit  a large noisy picture fits the limit
//
// Each check logs one "PASS: <name>" or "FAIL: <name>: <kind>: <detail>"
// line; a failing check does not stop the others. Without a display (no
// application with widgets can be made on the platforms asked for, or none
// is named) the whole self-test logs its SKIP line and counts as passed,
// rather than letting Qt end the process.
//
// Thread-safety: the thread that owns (or will own) the application object.
// The self-test installs the recorder, empties the recorded boxes and may
// create the application object, which then stays.
#pragma once

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/selftest_log.h"

#include <QPixmap>
#include <QString>
#include <QStringList>

#include <functional>

namespace kf_report {

using stamp_engine::SelftestLog;

// True when every check passed or the self-test was skipped for want of a
// display. log gets each line; without one, lines go to standard output.
// An error outside the four checks reaches the caller.
bool selftest(const SelftestLog& log = {});

namespace detail {

// A failed expectation of a check; its message is the check's detail.
class AssertionError : public stamp_engine::Error {
public:
    using Error::Error;
    const char* kind() const noexcept override { return "AssertionError"; }
};

// The large, detailed window picture of the last check: 2800x1800 white
// with 4000 rectangles of 30x12 in random places and colours (seed 7).
QPixmap busy_picture();

void _recorder_once();
void _roundtrip();
void _untick();
void _big_shot_scales();

// The Qt platforms the self-test asks for, in order, with their options:
// the entries of QT_QPA_PLATFORM, or without it xcb (and Wayland in a
// Wayland session), less those whose display is not named at all. Empty:
// there is nothing to try. Whether a named display answers is left to Qt's
// own connection, which falls back to the offscreen platform when none
// does: the self-test then skips, rather than Qt ending the process.
QStringList display_platforms();

}  // namespace detail
}  // namespace kf_report
