// Short looks into a file that answer what FFprobe's stream summary leaves
// open: whether the first decoded frame is interlaced, how far the first
// decoded frame lies behind the first packet's time in a file whose frames
// carry no presentation times, and which frame rate a raw H.264 or HEVC
// stream writes in its own headers.
//
// Every answer is a hint: "" or 0.0 means "no answer", and the probe keeps
// what FFprobe's summary said. Each child run has a 60 s time-out; a
// time-out gives the neutral answer, never an error, and a set cancel event
// raises Cancelled at once. The child's exit status is not looked at: what
// it printed decides.
//
// Thread-safety: any thread; no state is kept between calls.
#pragma once

#include "stamp_engine/foundation/cancel_event.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace stamp_engine {

// "tt", "bb", "progressive", or "" when the first frame does not tell.
// pre: FFprobe input options ("-f", raw format) or empty.
QString _first_frame_field_order(const QString& path, std::int64_t v_index, const QStringList& pre,
                                 const CancelEvent* cancel = nullptr);

// Seconds (>= 0, 6 decimals) by which the first decoded frame's time lies
// behind the first packet's presentation time, or its decode time when it
// has none; 0.0 when it cannot be measured.
double _decode_delay(const QString& path, std::int64_t v_index, const CancelEvent* cancel = nullptr);

// The frame rate written in a raw stream's headers as a reduced fraction
// text ("25/1", "30000/1001"), or "". raw is the stream's input format
// ("h264", "hevc", "mpegvideo", ...); v the stream's FFprobe object, of
// which only "r_frame_rate" is read (for "mpegvideo").
QString _raw_bitstream_fps(const QString& path, const QString& raw, const QJsonObject& v,
                           const CancelEvent* cancel = nullptr);

namespace detail {

// The parse steps of the three questions, on fixed text.

// The field order from FFprobe's JSON frame report. Output that is not JSON
// gives ""; a top level that is not an object, or an "interlaced_frame" /
// "top_field_first" that is no integer, raises ValueError.
QString parse_field_order(const QString& json_text);

// The first word of a one-value-per-line report with trailing commas
// removed: nullopt when there is no word at all; otherwise the word read as
// a number (the inner nullopt when it is not one, "N/A" for instance).
std::optional<std::optional<double>> parse_first_value(const QString& text);

// The first packet's time in "pts_time,dts_time" lines: nullopt when there
// is no line at all; otherwise its presentation time, else its decode time
// (the inner nullopt when it has neither).
std::optional<std::optional<double>> parse_first_packet_time(const QString& text);

// The delay from a frame time and a decode time: never negative, rounded
// to 6 decimal places.
double delay_from(double frame_time, double decode_time);

// The rate from FFmpeg's trace_headers output for "h264" or "hevc".
QString parse_trace_fps(const QString& stderr_text, const QString& raw);

}  // namespace detail

}  // namespace stamp_engine
