// A synthetic AVCHD camcorder recording (".MTS"): H.264 1920x1080 at
// 30000/1001 frames per second with AC-3 sound in 192-byte M2TS packets,
// and the camera's recording date in an "MDPM" user-data SEI message right
// in front of the first IDR picture, where the AVCHD-clock reader finds it.
//
// The SEI NAL unit (39 bytes unless an emulation-prevention byte is needed):
//   00 00 00 01 | 06 (SEI) | 05 (user data unregistered) | 1F (31 bytes)
//   | MDPM_UUID | "MDPM" | 02 entries | 18 8A CC YY MM (date, BCD)
//   | 19 DD hh mm ss (time, BCD) | 80 (trailing bits)
// The clock is the camera's wall clock, whole seconds, no zone. Only the
// times 00:00:00 to 00:00:03 need an emulation-prevention byte (hour and
// minute zero, then a second of 0 to 3).
//
// Thread-safety: the byte builders are pure; make_avchd_mts blocks while
// FFmpeg runs and shares no state.
#pragma once

#include "stamp_engine/foundation/time_types.h"

#include <QByteArray>
#include <QString>

namespace stamp_verify {

// v (0..99) in packed BCD: 58 gives 0x58. ValueError outside 0..99.
int _bcd(int v);

// The complete MDPM SEI NAL unit for the wall clock `when` (fraction
// dropped), start code included. ValueError for a year outside 0..9999.
QByteArray mdpm_sei(stamp_engine::LocalTime when);

// stream (raw Annex-B H.264) with mdpm_sei(when) inserted right in front of
// its first IDR picture, so after that picture's delimiter, parameter sets
// and any SEI the encoder wrote. RuntimeError for a stream without an IDR
// picture, where no reader would look for the date.
QByteArray with_mdpm_sei(const QByteArray& stream, stamp_engine::LocalTime when);

// Writes an .MTS sample of `seconds` seconds at `out` (which must not exist:
// FileExistsError) carrying the date `when`, and returns out. interlaced
// asks for 1080i, top field first, which needs libx264 (RuntimeError from
// h264_args otherwise, before anything runs). RuntimeError "could not make
// the H.264 stream: ..." or "could not mux the .MTS: ..." when FFmpeg
// fails, with no output file left; FFmpeg's time-out (300 s per run) passes
// as TimeoutExpired.
QString make_avchd_mts(const QString& out, stamp_engine::LocalTime when, double seconds = 3,
                       bool interlaced = true);

namespace detail {

// The H.264 rule for the inside of a NAL unit: a 0x03 goes in before any
// byte 00..03 that follows two zero bytes.
QByteArray emulation_prevent(const QByteArray& payload);

}  // namespace detail

}  // namespace stamp_verify
