// Which frame of a recording the preview shows for a moment of its slider,
// worked out from the frame timing the probe already holds (rate, first
// frame, frame count, length) without FFmpeg or any file. The preview
// renders exactly this frame, and the stamp line under it names this
// frame's time, so picture and caption always speak of one instant, also at
// the end of a clip whose length is no whole number of frames.
//
// Thread-safety: pure functions; any thread.
#pragma once

#include "stamp_engine/foundation/records.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace stamp_engine {

// How far before the frame a container seek goes for formats whose seek
// lands on the first key frame at or after the point asked for (MPEG-TS,
// so also camcorders' .MTS and .M2TS): from there FFmpeg decodes forward
// to the frame. Covers the key-frame spacing of camcorders, broadcast
// recordings and most DVRs.
inline constexpr double LATE_SEEK_LEAD = 4.0;

struct PreviewFrame {
    // The frame's time on the stamp's clock: seconds after the elapsed-time
    // origin (the container start for a container, 0 for a raw stream), the
    // value the stamp text of that frame is computed from.
    double elapsed = 0.0;
    // Frame number from 0; -1 when the rate is unknown and elapsed is the
    // moment itself, kept inside the recording.
    std::int64_t index = -1;
    bool operator==(const PreviewFrame&) const = default;
};

// The frame on show `at` seconds after the recording start: the last frame
// that starts at or before `at`, the first frame for a moment before it,
// the last frame for one past the end. With no usable frame rate, the
// moment itself, kept inside the recording and off its last 0.05 s.
PreviewFrame preview_frame(const MediaInfo& info, double at);

// The FFmpeg seek that lands on that frame, in the form the preview's
// command line takes it.
struct PreviewSeek {
    double ss = 0.0;              // the "-ss" value, seconds (an output option for a raw stream)
    std::optional<double> pick{}; // frames before this source time are dropped (containers)
    bool operator==(const PreviewSeek&) const = default;
};

// The seek for frame f of info. Aims a quarter of a frame early, so the
// rounding of FFmpeg's time bases and of a stream's own timestamps to
// milliseconds still lands on the frame, never the one before.
PreviewSeek preview_seek(const MediaInfo& info, const PreviewFrame& f);

}  // namespace stamp_engine
