// Which frame of a recording the preview shows for a moment of its slider,
// worked out from the frame timing the probe already holds (rate, first
// frame, frame count, length) without FFmpeg or any file. The preview
// renders exactly this frame, and the stamp line under it names this
// frame's time, so picture and caption always speak of one instant, also at
// the end of a clip whose length is no whole number of frames.
//
// A rate cannot predict the frames of a clip whose rate varies (a phone's
// sections of 30, 10 and 60 fps, or its irregular frame times), nor of one
// whose times jump or start again, which its copy runs on without: there
// the frame and its time come from the clip's frame times as its copy holds
// them, read once in the background (read_frame_times) and passed in.
// Until they are known the rate serves, as it does for every clip it
// predicts.
//
// Thread-safety: pure functions; any thread.
#pragma once

#include "stamp_engine/foundation/records.h"
#include "stamp_engine/probe/copy_times.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace stamp_engine {

// How far before its key frame the decode of a frame starts in a format
// whose seek lands on any packet: a seek there may land a little late, and
// the packets before the key frame cost the decoder next to nothing.
inline constexpr double KEY_FRAME_LEAD = 0.5;

// The seek of a stream whose frames are decoded out of order closer than
// this to the start (seconds) decodes from the start instead.
inline constexpr double REORDER_FROM_START = 0.25;

struct PreviewFrame {
    // The frame's time on the stamp's clock: seconds after the elapsed-time
    // origin (the container start for a container, 0 for a raw stream), the
    // value the stamp text of that frame is computed from.
    double elapsed = 0.0;
    // Frame number from 0; -1 when the rate is unknown and elapsed is the
    // moment itself, kept inside the recording.
    std::int64_t index = -1;
    // When the clip's own frame times chose the frame: seconds from the
    // frame before it to this one (for the first frame, to the one after).
    // 0 when the rate chose it, whose frames all last 1 / fps.
    double gap = 0.0;
    bool operator==(const PreviewFrame&) const = default;
};

// The frame on show `at` seconds after the recording start: the last frame
// that starts at or before `at`, the first frame for a moment before it,
// the last frame for one past the end. With no usable frame rate, the
// moment itself, kept inside the recording and off its last 0.05 s.
PreviewFrame preview_frame(const MediaInfo& info, double at);

// The same from the clip's own frame times (varying_frame_times: source
// times, ascending); the rate's answer above when times is empty.
PreviewFrame preview_frame(const MediaInfo& info, double at, std::span<const double> times);

// Frame number `index` (kept inside the recording), from the frame times
// when there are any, else from the rate; the moment itself (index -1) at
// 0 when the rate is unknown. The slider steps frame by frame with it.
PreviewFrame nth_frame(const MediaInfo& info, std::int64_t index, std::span<const double> times = {});

// The frame times the preview must follow: the frames FFmpeg shows of
// `times` (source times as source_frame_times reads them; those before the
// video's start are cut by an edit list and never shown), when the rate
// does not predict them to the millisecond - their count or any one of
// them. Empty when it does, and for a raw stream or a file without
// presentation times, whose frames are timed by the rate in every use.
std::vector<double> varying_frame_times(const MediaInfo& info, std::vector<double> times);

// The FFmpeg seek that lands on that frame, in the form the preview's
// command line takes it.
struct PreviewSeek {
    double ss = 0.0;              // the "-ss" value, seconds (an output option for a raw stream)
    std::optional<double> pick{}; // frames before this source time are dropped (containers)
    // No "-ss" at all: FFmpeg decodes the container from its start.
    bool from_start = false;
    bool operator==(const PreviewSeek&) const = default;
};

// True for a container whose seek lands on any packet rather than on the
// key frame before the point asked for (MPEG-TS, so also camcorders' .MTS
// and .M2TS, and MPEG program streams: .mpg, .vob, .mod, .tod and DVRs'
// H.264 exports), or on a key frame after it (Windows Media Center's
// .wtv): a decode started there shows nothing until the next key frame, or
// that key frame, so the seek must go to the key frame before the frame
// itself.
bool seek_lands_anywhere(const MediaInfo& info);

// Where frame f stands on the file's own clock (the presentation time
// FFprobe prints): the time whose key frame such a seek needs.
double source_time(const MediaInfo& info, const PreviewFrame& f);

// The seek for frame f of info. Aims a quarter of a frame early (of the
// gap from the frame before, when the frame times chose it), so the
// rounding of FFmpeg's time bases and of a stream's own timestamps to
// milliseconds still lands on the frame, never the one before. Where the
// seek lands on any packet (seek_lands_anywhere), it goes KEY_FRAME_LEAD
// before key_frame, the source time of the key frame at or before the
// frame (key_frame_before), or to the start when none is known, and the
// pick drops what comes before the frame (the moment itself when the rate
// is unknown). Elsewhere, for a stream whose frames are decoded in another
// order than shown (reorder_frames), the seek aims that many frames and
// two more earlier still: MP4 finds its key frame by decode time, so a
// seek to a frame shown just before a key frame but decoded after it (an
// open group's leading B-frame) would land on that key frame, past the
// frames the decode of that one needs. Such a seek
// that would start within REORDER_FROM_START of the file's start is none
// (from_start): FFmpeg moves it 3/23 s earlier again, before the start,
// where AVI's and ASF's seek fails and loses the first key frame.
PreviewSeek preview_seek(const MediaInfo& info, const PreviewFrame& f,
                         std::optional<double> key_frame = std::nullopt);

// The decode of frame f of a clip whose times jump, from where it lies in
// the file (src, its FrameTimes::sources entry), with no seek by time: a
// clip whose times start again holds each time twice.
struct ByteSeek {
    std::int64_t pos = 0;  // the byte FFmpeg starts reading at: its key frame's
    // The frame is kept by its own time: a quarter of a frame (of the gap
    // from the frame before, when the frame times chose it) either side of
    // it, at least a millisecond, so that neither the frame next to it nor
    // a frame of the same time in another run of times passes.
    double from = 0.0;
    double to = 0.0;
    // How far the copy moved the frame off its own time: the stamp's origin
    // on the clip's own clock moves as far.
    double shift = 0.0;
    bool operator==(const ByteSeek&) const = default;
};
ByteSeek preview_byte_seek(const MediaInfo& info, const PreviewFrame& f, const FrameSource& src);

}  // namespace stamp_engine
