#include "stamp_engine/stamp/preview_frame.h"

#include <algorithm>
#include <cmath>

namespace stamp_engine {

namespace {

// Never the last 0.05 s when the frames are not known: a seek that close
// to the end can find no frame.
constexpr double END_MARGIN = 0.05;

// The least a frame kept by its own time may lie off the time FFprobe
// prints, which it rounds to the microsecond.
constexpr double OWN_TIME_SLACK = 1e-3;

// Slack for moments that sit exactly on a frame's start (the slider moves
// in whole milliseconds) and for a length that is a whole number of frames.
constexpr double ON_FRAME = 1e-6;
constexpr double WHOLE_FRAMES = 1e-3;

// How far a frame's own time may lie from the rate's prediction for the
// rate to be taken for the clip's timing: Matroska rounds every time to the
// millisecond, and the stamp line names whole milliseconds at most.
constexpr double RATE_SLACK = 1e-3 + ON_FRAME;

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

// Where the stamp's clock stands at source time 0: a frame's elapsed time
// is its source time less this, as the stamp's filter chain counts it.
double clock_origin(const MediaInfo& info) { return info.raw.isEmpty() ? info.f_start + info.pts_offset : 0.0; }

PreviewFrame frame_of_times(const MediaInfo& info, std::int64_t index, std::span<const double> times) {
    const std::size_t last = times.size() - 1;
    const std::size_t i = index <= 0 ? 0 : std::size_t(index) >= last ? last : std::size_t(index);
    double gap = 0.0;
    if (i > 0)
        gap = times[i] - times[i - 1];
    else if (last > 0)
        gap = times[1] - times[0];
    return {times[i] - clock_origin(info), std::int64_t(i), gap};
}

}  // namespace

PreviewFrame preview_frame(const MediaInfo& info, double at, std::span<const double> times) {
    if (times.empty()) return preview_frame(info, at);
    if (!std::isfinite(at)) at = 0.0;
    // The last frame that starts at or before the moment.
    const auto after = std::upper_bound(times.begin(), times.end(), clock_origin(info) + at + ON_FRAME);
    return frame_of_times(info, after == times.begin() ? 0 : std::int64_t(after - times.begin()) - 1, times);
}

PreviewFrame nth_frame(const MediaInfo& info, std::int64_t index, std::span<const double> times) {
    if (!times.empty()) return frame_of_times(info, index, times);
    if (!rate_known(info)) return {0.0, -1};
    const double e0 = first_frame(info);
    const std::int64_t n = frame_count(info, e0);
    const std::int64_t i = std::clamp<std::int64_t>(index, 0, n - 1);
    return {e0 + double(i) / info.fps, i};
}

std::vector<double> varying_frame_times(const MediaInfo& info, std::vector<double> times) {
    if (!info.raw.isEmpty() || info.pts_missing) return {};
    std::erase_if(times, [&](double t) { return !std::isfinite(t) || t < info.v_start - ON_FRAME; });
    if (times.empty() || !rate_known(info)) return times;
    const double e0 = first_frame(info);
    const double origin = clock_origin(info);
    if (std::int64_t(times.size()) != frame_count(info, e0)) return times;
    for (std::size_t i = 0; i < times.size(); ++i)
        if (std::abs(times[i] - origin - (e0 + double(i) / info.fps)) > RATE_SLACK) return times;
    return {};
}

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

bool seek_lands_anywhere(const MediaInfo& info) {
    if (!info.raw.isEmpty()) return false;
    const QStringList names = info.fmt_name.split(QLatin1Char(','));
    return names.contains(QStringLiteral("mpegts")) || names.contains(QStringLiteral("mpeg")) ||
           names.contains(QStringLiteral("wtv"));
}

double source_time(const MediaInfo& info, const PreviewFrame& f) { return clock_origin(info) + f.elapsed; }

PreviewSeek preview_seek(const MediaInfo& info, const PreviewFrame& f, std::optional<double> key_frame) {
    const bool raw = !info.raw.isEmpty();
    // A container's seek is relative to its start; with its own timestamps
    // kept, frame times in the filter graph are source times, which the
    // pick compares with.
    const auto from_key = [&](double pick) {
        const double ss = key_frame ? *key_frame - KEY_FRAME_LEAD - info.f_start : 0.0;
        return PreviewSeek{std::isfinite(ss) ? std::max(0.0, ss) : 0.0, pick};
    };
    if (f.index < 0) {
        if (seek_lands_anywhere(info)) return from_key(source_time(info, f));
        return {raw ? f.elapsed : f.elapsed + info.pts_offset, std::nullopt};
    }
    const double length = f.gap > 0 ? f.gap : rate_known(info) ? 1.0 / info.fps : 0.0;
    const double aim = f.elapsed - 0.25 * length;
    // A raw stream's frames are timed from 0 by the forced rate, and its
    // seek is an output option: FFmpeg decodes from the start and drops
    // what comes before, to the frame.
    if (raw) return {std::max(0.0, aim), std::nullopt};
    const double pick = info.f_start + info.pts_offset + aim;
    if (seek_lands_anywhere(info)) return from_key(pick);
    double ss = aim + info.pts_offset;
    if (info.reorder_frames > 0) {
        ss -= double(info.reorder_frames + 2) * length;
        if (!(ss >= REORDER_FROM_START)) return {0.0, pick, true};
    }
    return {std::max(0.0, ss), pick};
}

ByteSeek preview_byte_seek(const MediaInfo& info, const PreviewFrame& f, const FrameSource& src) {
    const double length = f.gap > 0 ? f.gap : rate_known(info) ? 1.0 / info.fps : 0.0;
    const double half = std::max(0.25 * length, OWN_TIME_SLACK);
    return {std::max<std::int64_t>(0, src.key_pos), src.time - half, src.time + half, src.time - source_time(info, f)};
}

}  // namespace stamp_engine
