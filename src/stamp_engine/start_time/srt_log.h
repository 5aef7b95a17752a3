// Sidecar subtitle logs: the SubRip files that drones (and some cameras)
// write beside each clip, one cue per frame, each cue holding the frame's
// date and time on the device's own clock.
//
// sidecar_srt finds the log beside a video (".SRT" before ".srt", the
// video's extension replaced; no other spelling is looked for). The start
// is the first cue's date-time minus that cue's own start on the subtitle
// timeline, as a wall time without zone; the caller reads it in this PC's
// zone. Only the first SRT_MAX_BYTES of a log are read. Nothing in a log
// makes the reader fail, and an operating-system error reads as nothing.
//
// Thread-safety: pure functions over their arguments; any thread.
#pragma once

#include "stamp_engine/foundation/time_types.h"

#include <QRegularExpression>
#include <QString>

#include <cstdint>
#include <optional>
#include <string_view>

namespace stamp_engine {

inline constexpr std::int64_t SRT_MAX_BYTES = 262144;

// The path of the subtitle log beside the video at path, or "" when there
// is none. Asks only whether a regular file (or a link to one) exists.
QString sidecar_srt(const QString& path);

// The recording start on the device's clock, read from the log's first
// SRT_MAX_BYTES, or nothing (also for any error while reading).
std::optional<LocalTime> srt_start_time(const QString& srt_path);

namespace detail {
// A cue's start ("00:00:01,000 -->") and a date and time in a cue's text.
const QRegularExpression& SRT_CUE();
const QRegularExpression& SRT_TIME();

// The same over a log's bytes as read (the caller has already cut them to
// SRT_MAX_BYTES). UTF-8 with a leading byte-order mark dropped and invalid
// sequences replaced.
std::optional<LocalTime> srt_start_from_bytes(std::string_view bytes);

}  // namespace detail

}  // namespace stamp_engine
