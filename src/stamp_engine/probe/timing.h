// Packet and frame timing of one stream, read with one FFprobe run each and
// without decoding: for video one packet is one frame, so a packet time is
// a frame time and a packet count is a frame count. The one exception,
// count_shown_frames, decodes: it counts what a player shows, so a packet
// outside the file's edit list, or one that does not decode, is left out.
//
// The whole-stream readers (_count_packets, count_frames, packet_times,
// scan_duration, source_frame_times) never take a cut-short run for an
// answer: an FFprobe that was killed or crashed, or that failed without
// printing a line, raises ValueError rather than giving a truncated list, a
// short count or a too-short duration. _first_packets reads only the first
// few packets and parses whatever FFprobe printed.
//
// Errors of find_tools and _run (TimeoutExpired, Cancelled, a program that
// cannot start) pass through unchanged.
//
// Thread-safety: any thread; no state is kept between calls.
#pragma once

#include "stamp_engine/foundation/records.h"
#include "stamp_engine/foundation/runner.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace stamp_engine {

// FFprobe's options that send a whole-stream listing out through its own
// buffered output, in large blocks rather than a write call per line.
extern const QStringList LINE_BUFFERED_OUTPUT;

// The presentation times of the first n packets of stream v_index, as
// texts in decode order, "N/A" for a packet without one. pre: FFprobe input
// options placed before the stream selection (may be empty). 120 s limit.
QStringList _first_packets(const QString& path, std::int64_t v_index, const QStringList& pre,
                           std::int64_t n, const CancelEvent* cancel = nullptr);

// The number of packets of stream v_index (0 when the output is no count).
// For raw elementary streams, with pre = {"-f", format}. 3600 s limit.
std::int64_t _count_packets(const QString& path, std::int64_t v_index, const QStringList& pre,
                            const CancelEvent* cancel = nullptr);

// The number of packets of the stream chosen by the FFprobe specifier
// stream (0 when the output is no count). 3600 s limit.
std::int64_t count_frames(const QString& path, const QString& stream = QStringLiteral("v:0"),
                          const CancelEvent* cancel = nullptr);

// The frames of one stream a player shows, and the packets written for it.
struct ShownFrames {
    std::int64_t shown = 0;
    std::int64_t written = 0;
    bool operator==(const ShownFrames&) const = default;
};

// The number of frames of the stream chosen by the FFprobe specifier
// stream that a player shows: FFprobe decodes them all, honouring the
// edit list, so a frame outside it is not counted; counted in the same run,
// the packets the stream holds, as count_frames counts them (each 0 when
// the output gives no count). Takes as long as decoding the stream; a
// whole-stream reader like those above. 3600 s limit.
ShownFrames count_shown_frames(const QString& path, const QString& stream = QStringLiteral("v:0"),
                               const CancelEvent* cancel = nullptr);

// Every packet time of a stream, ascending. dts: read decode times instead
// of presentation times. frame_dur > 0 (with dts clear) switches on the
// fill rule: a packet without a presentation time still counts, one frame
// after the latest time so far and never before its own decode time, so
// frame n of the list stays frame n of the video. 3600 s limit.
std::vector<double> packet_times(const QString& path, const QString& stream = QStringLiteral("v:0"),
                                 const CancelEvent* cancel = nullptr, const QStringList& pre = {},
                                 bool dts = false, double frame_dur = 0.0);

// The stream's length from its packets: the latest packet end (time plus
// the greater of its duration and frame_dur) minus f_start, never negative.
// For files whose header gives no duration or whole seconds only. 1800 s.
double scan_duration(const QString& path, std::int64_t v_index, double f_start,
                     const QStringList& pre = {}, double frame_dur = 0.0, const CancelEvent* cancel = nullptr);

// Every frame time of a probed source (read from info.read_path()),
// ascending, one per frame. A raw elementary stream has no times: frame i
// is at i / info.fps, the times that the forced input rate gives the
// frames in FFmpeg.
std::vector<double> source_frame_times(const MediaInfo& info, const CancelEvent* cancel = nullptr);

// A media file as the argument FFprobe or FFmpeg is given: absolute (made
// so against the current folder when it is not), so that no name is ever
// read as an option or a protocol ("-x.mp4", "http:x", "concat:a|b").
QString media_arg(const QString& path);

namespace detail {

// The parse steps, on fixed FFprobe output text.

// Each white-space separated piece, trimmed, trailing commas removed;
// a piece that is then empty becomes "N/A".
QStringList parse_first_packets(const QString& out);
// The first word before the first comma as an integer; 0 otherwise.
std::int64_t parse_count_packets(const QString& out);
// The text before the first comma as an integer; 0 otherwise.
std::int64_t parse_count_frames(const QString& out);
// FFprobe's "nb_read_frames=N" and "nb_read_packets=N" lines, in any order;
// a count that is missing or no whole number is 0.
ShownFrames parse_shown_frames(const QString& out);
// The "-show_entries" text of packet_times.
QString packet_entries(bool dts, double frame_dur);
// The packet times with the fill rule, sorted ascending.
std::vector<double> parse_packet_times(const QString& out, bool dts, double frame_dur);
// The scan's duration from "pts,dts,duration" lines.
double parse_scan_duration(const QString& out, double f_start, double frame_dur);

// Raises ValueError "Could not read <what> of this video (...)." when the
// run of a whole-stream reader was cut short: killed or crashed (negative
// status), or failed (non-zero status) without printing a line.
void require_whole_run(const detail::Result& r, const QString& what);

}  // namespace detail

}  // namespace stamp_engine
