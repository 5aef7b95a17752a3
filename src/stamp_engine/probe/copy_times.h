// A clip's frame times as its stamped copy holds them. The encode lets
// FFmpeg time the copy, and in MPEG-TS and MPEG program streams, whose
// clocks may jump (a recorder's clock set forward) or start again (files
// joined byte by byte), FFmpeg takes every jump of more than 10 s, and every
// step back, out of the times: the copy runs on without the gap. Its frames
// are then no longer where their own times say: a moment of the copy is
// found through this list, never through the file's own clock.
//
// One FFprobe run lists the video packets (no decoding). Where their times
// run on, the list is the clip's own frame times, as source_frame_times
// reads them. Where they jump, FFmpeg copies the streams the encode maps
// into per-packet checksums (no decoding), which gives each frame's time as
// FFmpeg hands it to the encoder, after its corrections; each frame keeps
// its own time and the bytes its decode starts from, the key frame before
// it, since a clip whose times start again holds the same time twice and no
// seek by time can tell the two apart.
//
// Thread-safety: any thread; no state is kept between calls.
#pragma once

#include "stamp_engine/foundation/cancel_event.h"
#include "stamp_engine/foundation/records.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace stamp_engine {

// Where one frame of a clip whose times jump lies in the file.
struct FrameSource {
    double time = 0.0;          // its own presentation time, as FFprobe prints it
    std::int64_t key_pos = 0;   // the byte its decode starts at: the packet of the key frame before it
    bool operator==(const FrameSource&) const = default;
};

struct FrameTimes {
    // Each frame's time on the copy's clock, in the clip's own seconds (the
    // copy's time plus the container start, so without jumps the clip's own
    // times), ascending. Empty when the frame rate times the clip.
    std::vector<double> times{};
    // Only when the clip's times jump: where each frame of `times` lies in
    // the file, in the same order; empty otherwise.
    std::vector<FrameSource> sources{};
    // With sources: the copy's length in seconds, which leaves the jumps
    // out; 0 otherwise (the record's duration holds).
    double length = 0.0;
    // With sources: the FFmpeg stream specifier of the video stream by its
    // id ("i:0x100"), which holds also in a read that starts inside the
    // file, where streams may be found in another order.
    QString stream{};
    bool operator==(const FrameTimes&) const = default;
};

// True for a container whose times FFmpeg corrects for jumps: MPEG-TS (so
// also camcorders' .MTS and .M2TS) and MPEG program streams (.mpg, .vob,
// .mod, .tod).
bool times_may_jump(const MediaInfo& info);

// The frame times of a container's video stream info.v_index as the copy
// holds them, read from info.read_path(). For a container whose times
// FFmpeg leaves alone, or one whose times do not jump: `times` as
// source_frame_times reads them, nothing else. Raises what source_frame_times raises (ValueError for a run cut
// short, TimeoutExpired, Cancelled); a copy pass that cannot be matched to
// the packets leaves the clip's own times.
FrameTimes copy_frame_times(const MediaInfo& info, const CancelEvent* cancel = nullptr);

namespace detail {

// One video packet in the order FFprobe reads it.
struct StreamPacket {
    std::optional<double> pts{};
    std::optional<double> dts{};
    std::int64_t size = 0;
    std::optional<std::int64_t> pos{};
    bool key = false;
    bool operator==(const StreamPacket&) const = default;
};

// One packet of the copy pass, in seconds on the copy's clock.
struct CopyPacket {
    int stream = 0;
    std::optional<double> pts{};
    std::optional<double> dts{};
    double duration = 0.0;
    std::int64_t size = 0;
    bool operator==(const CopyPacket&) const = default;
};

// FFprobe's csv lines of "pts_time,dts_time,size,pos,flags", every one
// kept, timed or not, so that they match the copy pass line for line.
std::vector<StreamPacket> parse_stream_packets(const QString& out);
// FFmpeg's framecrc text: "#tb N: a/b" lines, then "stream, dts, pts,
// duration, size, checksum, ..." in each stream's time base.
std::vector<CopyPacket> parse_copy_packets(const QString& out);
// True when FFmpeg corrects the decode times of these packets somewhere: a
// step of more than 10 s forward, or back by more than 0.1 s.
bool times_jump(const std::vector<StreamPacket>& packets);
// The frames of packets as the copy holds them, from the copy pass's
// packets of stream 0 (the video), which must be the same packets in the
// same order (checked by their sizes); none when they are not. f_start:
// where the copy's clock starts on the clip's own; frame_dur: the frame
// length that times a packet without a presentation time (0: it is left
// out).
std::optional<FrameTimes> copy_frames(const std::vector<StreamPacket>& packets,
                                      const std::vector<CopyPacket>& copy, double f_start, double frame_dur);

}  // namespace detail

}  // namespace stamp_engine
