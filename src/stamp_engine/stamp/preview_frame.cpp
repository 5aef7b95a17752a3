#include "stamp_engine/stamp/preview_frame.h"

#include <algorithm>
#include <cmath>

namespace stamp_engine {

namespace {

// Never the last 0.05 s when the frames are not known: a seek that close
// to the end can find no frame.
constexpr double END_MARGIN = 0.05;

// Slack for moments that sit exactly on a frame's start (the slider moves
// in whole milliseconds) and for a length that is a whole number of frames.
constexpr double ON_FRAME = 1e-6;
constexpr double WHOLE_FRAMES = 1e-3;

bool rate_known(const MediaInfo& info) { return std::isfinite(info.fps) && info.fps > 0; }

// Where frame 0 sits on the stamp's clock.
double first_frame(const MediaInfo& info) {
    if (!info.raw.isEmpty()) return 0.0;
    const double e0 = info.first_frame_offset();
    return std::isfinite(e0) ? e0 : 0.0;
}

// How many frames the recording holds: a stated count, never more than
// its video's length allows (a stated count can be wrong, and a length
// taken from the container may include audio that runs on).
std::int64_t frame_count(const MediaInfo& info, double e0) {
    double length = 0.0;
    if (!info.raw.isEmpty())
        length = info.duration;
    else if (info.v_duration > 0)
        length = info.v_duration;
    else
        length = info.duration - e0;
    double by_length = std::isfinite(length) ? std::ceil(length * info.fps - WHOLE_FRAMES) : 1.0;
    by_length = std::clamp(by_length, 1.0, 9.0e15);
    std::int64_t n = std::int64_t(by_length);
    if (info.nb_frames > 0) n = std::min(n, info.nb_frames);
    return std::max<std::int64_t>(1, n);
}

}  // namespace

PreviewFrame preview_frame(const MediaInfo& info, double at) {
    if (!std::isfinite(at)) at = 0.0;
    if (!rate_known(info)) {
        const double last = std::max(0.0, info.duration - END_MARGIN);
        return {std::max(0.0, std::min(at, std::isfinite(last) ? last : 0.0)), -1};
    }
    const double e0 = first_frame(info);
    const std::int64_t n = frame_count(info, e0);
    const double k = std::floor((at - e0) * info.fps + ON_FRAME);
    const std::int64_t index = k <= 0 ? 0 : k >= double(n - 1) ? n - 1 : std::int64_t(k);
    return {e0 + double(index) / info.fps, index};
}

PreviewSeek preview_seek(const MediaInfo& info, const PreviewFrame& f) {
    const bool raw = !info.raw.isEmpty();
    if (f.index < 0) return {raw ? f.elapsed : f.elapsed + info.pts_offset, std::nullopt};
    const double aim = f.elapsed - 0.25 / info.fps;
    // A raw stream's frames are timed from 0 by the forced rate, and its
    // seek is an output option: FFmpeg decodes from the start and drops
    // what comes before, to the frame.
    if (raw) return {std::max(0.0, aim), std::nullopt};
    // A container's seek is relative to its start; with its own timestamps
    // kept, frame times in the filter graph are source times, which the
    // pick compares with.
    const bool lands_late = info.fmt_name.split(QLatin1Char(',')).contains(QStringLiteral("mpegts"));
    const double lead = lands_late ? LATE_SEEK_LEAD : 0.0;
    return {std::max(0.0, aim + info.pts_offset - lead), info.f_start + info.pts_offset + aim};
}

}  // namespace stamp_engine
