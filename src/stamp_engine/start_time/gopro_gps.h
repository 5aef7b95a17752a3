// GoPro recordings: telling them apart, and the GPS time in their GPMF
// metadata stream.
//
// GoPro cameras label their local clock as UTC in the container, so the
// only true UTC is the satellites' time in the metadata payloads. The first
// payload of the metadata stream is copied out with FFmpeg into a private
// scratch folder ("kronoframe_gpmf_", removed before returning) and the
// first packet's time is asked of FFprobe; the GPS time less that packet's
// place on the timeline is the recording start. Both tools get the video's
// absolute path, so no name can be taken for an option or a protocol.
//
// gopro_gps_start raises only what find_tools raises and the OSError of a
// scratch folder that cannot be made; everything else (a tool that cannot
// start, runs past its time-out or fails, an unreadable payload, a payload
// without a usable GPS time) is nothing.
//
// Thread-safety: no shared state; any thread, each call its own folder.
#pragma once

#include "stamp_engine/foundation/records.h"
#include "stamp_engine/foundation/time_types.h"

#include <QString>

#include <optional>
#include <string_view>

namespace stamp_engine {

// True for a GoPro recording, from the probed facts only (handler names,
// "encoder" and "firmware" tags, a "gpmd" stream). Runs and opens nothing.
bool is_gopro(const MediaInfo& info);

// The UTC instant the recording started, from the GPS time of the first
// metadata payload, or nothing. Runs no child without a "gpmd" hint.
std::optional<SysTime> gopro_gps_start(const MediaInfo& info);

namespace detail {

// Seconds a GoPro child run may take before it is killed.
inline constexpr double GOPRO_TIMEOUT = 60.0;

// The GPS time in one GPMF payload, or nothing: nothing when the first
// GPS-fix item says 0 (no lock), when there is no well-formed GPS-time item
// or when its text is not a real date and time. Never fails on content.
std::optional<SysTime> gpmf_gps_time(std::string_view payload);

// The packet time FFprobe printed: its first word, trailing commas cut,
// read as _f reads a number (0 for no word and for anything that is not a
// number; infinities are kept, and the caller treats them as no answer).
double gpmf_packet_time(const QString& ffprobe_stdout);

}  // namespace detail

}  // namespace stamp_engine
