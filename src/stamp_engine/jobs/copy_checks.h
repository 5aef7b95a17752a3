// The checks of a finished stamped copy against its original: the number of
// frames, every frame's time and the video's length. The checks decide
// nothing and raise nothing for a finding; findings are warning texts for
// the user, and the statistics go into the JobResult and the report.
//
// Frame times are compared only when both files have the same number of
// frames and the original's times could be read; the result says whether
// they were (timing_measured), so that nobody reports a comparison that was
// never made.
//
// Thread-safety: no state; any number of checks may run at once.
#pragma once

#include "stamp_engine/foundation/cancel_event.h"
#include "stamp_engine/foundation/records.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace stamp_engine {

// How far (seconds) a copy's frame time may be from the original's.
inline constexpr double TIMING_TOL = 0.002;

// The five statistics copied field by field into the JobResult, and whether
// the frame times were compared at all.
struct VerifyStats {
    std::int64_t src_frames = 0;     // frame times of the original
    std::int64_t out_frames = 0;     // video packets of the copy
    double timing_drift = 0.0;       // largest frame-time difference, s; 0.0 when not measured
    // The original's video length used by the length check (for a clip
    // whose times jump, the length its copy should have).
    double src_video_seconds = 0.0;
    double out_video_seconds = 0.0;  // the copy's video length used by the length check
    // True exactly when the original's frame times were read and both files
    // have the same, non-zero number of frames, so timing_drift compares
    // every frame. False: timing_drift is 0.0 and says nothing.
    bool timing_measured = false;
    bool operator==(const VerifyStats&) const = default;
};

struct VerifyResult {
    // At most one per check, in this order: frame timing, frame count, length.
    QStringList warnings{};
    VerifyStats stats{};
    // The frame times drifted by more than TIMING_TOL (the "Frame timing"
    // warning is in warnings).
    bool timing_differs = false;
    // The original's frame times were read but the copy has another number
    // of frames, however small the difference, so the timing could not be
    // checked. Not set when the original's times could not be read.
    bool counts_differ = false;
    // A copy made by an encoder other than CPU_ENCODER is to be encoded again
    // with CPU_ENCODER: timing_differs or counts_differ. The job ignores it
    // for a copy that CPU_ENCODER made.
    bool retry_with_cpu = false;
    bool operator==(const VerifyResult&) const = default;
};

// Checks the stamped copy out_file (the job passes claimed_file_path of its
// partial file, part_job.h, so that what is read is the file it made) against
// the original described by info: probes the copy (its two lengths only),
// reads the original's frame times as the copy should hold them
// (copy_frame_times: the original's own, source_frame_times, except in an
// MPEG-TS or program stream whose clock jumps or starts again, which the
// copy runs on without, and then the copy's length too) and the copy's
// packet times of "v:0" (packet_times), and compares them with
// detail::compare_copy. An original whose frame times cannot be read
// (FFprobe failed on it) counts as one without frame times: no timing and
// no frame-count finding, only the length check. Passes on NotAVideo and the
// other errors of probing or reading the copy, Cancelled and TimeoutExpired.
VerifyResult verify_output(const MediaInfo& info, const QString& out_file,
                           const CancelEvent* cancel = nullptr);

namespace detail {

// The comparison itself, on lists already read: src_times and out_times are
// the sorted frame times of the original and the copy; out_v_duration and
// out_duration are the copy's probed stream and container lengths;
// src_length, when above 0, the length the copy should have (a clip whose
// times jump: FrameTimes::length), else the original's video length holds.
VerifyResult compare_copy(const MediaInfo& info, double out_v_duration, double out_duration,
                          const std::vector<double>& src_times, const std::vector<double>& out_times,
                          double src_length = 0.0);

}  // namespace detail

}  // namespace stamp_engine
