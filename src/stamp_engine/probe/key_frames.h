// The key frame a decode has to start from to show a given frame of a
// format whose seek lands on any packet rather than on a key frame
// (MPEG-TS, so also camcorders' .MTS and .M2TS, and MPEG program streams:
// .mpg, .vob, .mod, .tod), or on a key frame past it (WTV). There a decoder
// started at the seek point shows nothing until the next key frame, which
// may lie past the frame wanted, or past the end when the clip has one key
// frame only.
//
// FFprobe lists the packets (no decoding) of windows that reach back from
// the frame, each four times longer than the one after it, until a window
// holds a key frame: a camcorder clip with a key frame every half second
// costs one short read, and a recorder's clip with a single key frame at
// its start costs about the reading that decoding up to the frame takes
// anyway.
//
// Thread-safety: any thread; no state is kept between calls.
#pragma once

#include "stamp_engine/foundation/cancel_event.h"
#include "stamp_engine/foundation/records.h"

#include <QString>

#include <optional>

namespace stamp_engine {

// The first window's length in seconds.
inline constexpr double KEY_FRAME_WINDOW = 4.0;

// The presentation time (the stream's own seconds, as FFprobe prints them)
// of the last key frame of the video stream info.v_index that starts at or
// before source_time; none when the stream holds none from its start up to
// there. All FFprobe runs together get `timeout` seconds. Raises what
// find_tools and _run raise (TimeoutExpired when the time is up,
// Cancelled).
std::optional<double> key_frame_before(const MediaInfo& info, double source_time, double timeout,
                                       const CancelEvent* cancel = nullptr);

namespace detail {

// The latest key frame at or before `until` in FFprobe's csv lines of
// "pts_time,dts_time,flags" ("K" among the flags), taking the decode time
// where a packet has no presentation time; none when there is no such line.
std::optional<double> parse_key_frame(const QString& out, double until);

}  // namespace detail

}  // namespace stamp_engine
