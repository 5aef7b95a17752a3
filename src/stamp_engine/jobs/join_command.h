// The FFmpeg command that joins stamped copies into one MP4 video.
//
// One run decodes every stamped copy, fits each clip into the first clip's
// picture (aspect kept, black bars, never stretched), brings every clip to
// one frame rate (the highest of the clips, at most JOIN_MAX_FPS, so that no
// clip loses frames) and to 48 kHz stereo sound (silence for a clip without
// sound, so picture and sound stay in step), cuts each clip to exactly its
// own length and concatenates them, the last frame keeping its length so
// that the video track ends after it. Nothing is drawn: each copy already
// carries its own burned-in clock.
//
// _seg_seconds is the one rule for a clip's length in a joined video; the
// join uses it for the total, the offsets and the expected frame count, so
// the command and the checks agree.
//
// Thread-safety: pure functions apart from find_tools' shared tool cache.
#pragma once

#include "stamp_engine/foundation/records.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace stamp_engine {

// The highest frame rate of a joined video.
inline constexpr double JOIN_MAX_FPS = 60.0;

// The whole part of x (toward zero) rounded down to an even number, at
// least 2: 1919.6 -> 1918, 1081 -> 1080, 1 -> 2, negative -> 2.
std::int64_t _even(double x);

// The length one clip occupies in a joined video: v_duration when it is not
// 0, else duration; never below 0.04 s.
double _seg_seconds(const MediaInfo& info);

// The picture of a joined video of these clips, in joining order: the first
// clip's size made even (_even), and the highest frame rate among the clips
// that have one (30 when none has), at most JOIN_MAX_FPS, so that no clip
// loses frames and a 120 fps clip does not make every other clip four times
// as large. The one rule for the joined picture: the command below and the
// window's plan before a run both ask it.
JoinGeometry join_geometry(const std::vector<MediaInfo>& infos);

// True when the clip is made smaller in that picture: every clip is fitted
// inside it with its shape kept, so one wider or taller than it shrinks.
bool join_shrinks(const MediaInfo& clip, const JoinGeometry& geometry);

// A join command and the picture it makes.
struct JoinCommand {
    QStringList command;    // FFmpeg's path first
    JoinGeometry geometry;  // join_geometry of the clips
    bool operator==(const JoinCommand&) const = default;
};

// The FFmpeg command that writes segs (in this order; infos[i] is the probe
// of segs[i].stamped) into part_path, encoded with enc at quality. Every
// path in it is absolute. Raises what find_tools raises, and the
// invalid-argument error of video_codec_args for an unknown encoder.
// The caller guarantees at least two clips and infos of segs' length.
JoinCommand build_join_cmd(const std::vector<JoinSegment>& segs, const std::vector<MediaInfo>& infos,
                           const QString& enc, const QString& part_path, const QString& quality);

namespace detail {

// A frame rate as the graph writes it: six significant digits, trailing
// zeros and point dropped (29.97002997 -> "29.97", 30.0 -> "30").
QString join_fps_text(double fps);

// Seconds with six decimals (12.5 -> "12.500000").
QString join_seconds_text(double seconds);

}  // namespace detail

}  // namespace stamp_engine
