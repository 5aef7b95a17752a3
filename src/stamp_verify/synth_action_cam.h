// Synthetic recordings of an action camera and of a drone:
// - a GoPro GPMF payload holding a GPS fix and a GPS time;
// - a GoPro-style movie whose creation time is the camera's local clock
//   labelled UTC ("Z"), with the GoPro handler names, the firmware tag and,
//   when a GPS time is given, a "gpmd" metadata track carrying the payload;
// - a DJI-style SubRip log, one cue per frame, each with the drone's local
//   date and time of that frame.
//
// GPMF item: key (4 ASCII) | type | size of one sample | repeat (u16 BE) |
// size x repeat bytes, numbers big-endian | zero fill to a multiple of 4.
// A container has type 0, size 1 and repeat = its content's length.
// gpmf_with_gps gives DEVC{ STRM{ GPSF (L, 4, 1, fix), GPSU (U, 16, 1,
// "yymmddhhmmss.sss") } }, 52 bytes.
//
// Thread-safety: the payload and text builders are pure; the writers block
// (the movie writer while FFmpeg runs) and share no state.
#pragma once

#include "stamp_engine/foundation/time_types.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace stamp_verify {

// The 52-byte GPMF payload for the UTC time utc (its own fields are
// written; milliseconds cut, not rounded) and the GPS fix (0: no lock).
// ValueError for a fix outside 0..4294967295.
QByteArray gpmf_with_gps(stamp_engine::SysTime utc, std::int64_t fix = 3);

// Writes a GoPro-style QuickTime movie of `seconds` seconds at `out` (which
// must not exist: FileExistsError; the container is QuickTime whatever the
// name's extension) and returns out. creation_local is the camera clock at
// the start, written in whole seconds as the creation time with the UTC
// mark. With gps_utc the movie gets a "gpmd" track whose one payload is
// gpmf_with_gps(*gps_utc, fix). RuntimeError "could not make the GoPro
// file: ..." when FFmpeg fails, with no output file left; FFmpeg's time-out
// (300 s) passes as TimeoutExpired.
QString make_gopro_mp4(const QString& out, stamp_engine::LocalTime creation_local,
                       std::optional<stamp_engine::SysTime> gps_utc = std::nullopt, double seconds = 3,
                       std::int64_t fix = 3);

// The text of a DJI-style log covering `seconds` at fps frames per second
// (fractional rates allowed): trunc(seconds x fps) cues, LF line ends, one
// empty line between cues and none after the last.
QString dji_srt_text(stamp_engine::LocalTime start, double seconds = 3, double fps = 30);

// Writes dji_srt_text as UTF-8 without byte-order mark at path (which must
// not exist: FileExistsError) and returns path.
QString write_dji_srt(const QString& path, stamp_engine::LocalTime start, double seconds = 3,
                      double fps = 30);

namespace detail {

// One GPMF item: key, type, sample size, repeat count and payload, with the
// zero fill to the next multiple of 4.
QByteArray klv(const char (&key)[5], std::uint8_t typ, std::uint8_t size, std::uint16_t rep,
               const QByteArray& payload);

// A SubRip cue time: x seconds rounded to the millisecond (halves to even)
// as HH:MM:SS,mmm, the hours taking more digits from 100 on.
QString srt_ts(double x);

}  // namespace detail

}  // namespace stamp_verify
