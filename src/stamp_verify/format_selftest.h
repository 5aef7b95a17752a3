// The camera format self-test: five short camera and CCTV samples (a Dahua
// .dav with its recorder clock, a raw .264 stream, a raw .mjpg stream at a
// rate the user sets, interlaced DV with PCM sound and an AVCHD .MTS with
// its camcorder date) are generated, probed, given their start, stamped end
// to end by the real engine, and one frame of each copy is read back with
// OCR when Tesseract is there. Every finding is one log line.
//
// Thread-safety: runs on the caller's thread, one child process at a time;
// shares no state.
#pragma once

#include "stamp_engine/foundation/records.h"
#include "stamp_engine/foundation/selftest_log.h"
#include "stamp_engine/stamp/stamp_settings.h"

#include <QString>

#include <optional>

namespace stamp_verify {

// The verdict and the OCR counters of one run.
struct FormatOutcome {
    bool ok = true;
    int verified = 0;  // frames whose read matched
    int wanted = 0;    // frames handed to OCR
    bool operator==(const FormatOutcome&) const = default;
};

// Runs the samples in the existing writable folder work (the caller owns
// and removes it) with the settings st; tess: the Tesseract program, or
// nothing for no OCR. A sample that cannot be generated stops the test at
// once with (false, 0, 1); an error while testing one sample fails that
// sample and the next one runs.
FormatOutcome format_selftest(const QString& work, const stamp_engine::StampSettings& st,
                              const std::optional<QString>& tess, const stamp_engine::SelftestLog& log);

}  // namespace stamp_verify
