// A synthetic Dahua DVR recording (".dav"): an H.264 test picture, frame by
// frame, each frame in a DHAV chunk whose 24-byte header carries the
// recorder's own clock. The clock packed at byte 16 of the first chunk is
// the recording start that the DVR-clock reader must find.
//
// Chunk layout (little-endian; e = 8 on key frames, else 0):
//   0 "DHAV" | 4 type 0xFD key / 0xFC other | 5 00 00 00 | 8 frame index
//   | 12 n = 24 + e + unit + 8 | 16 packed clock | 20 ms since the first
//   frame, mod 65536 | 22 e | 23 0 | 24 extension: 80 00 W/8 H/8, 81 00 02 fps
//   | 24 + e access unit | n - 8 "dhav" | n - 4 n
// Packed clock: (year - 2000) << 26 | month << 22 | day << 17 | hour << 12
// | minute << 6 | second; the fraction of a second is not packed.
//
// Thread-safety: the byte builders are pure; make_dav blocks while FFmpeg
// runs and shares no state.
#pragma once

#include "stamp_engine/foundation/time_types.h"

#include <QByteArray>
#include <QSize>
#include <QString>

#include <cstdint>

namespace stamp_verify {

// The DVR clock of one frame packed into 32 bits, whole seconds. ValueError
// for a year outside 2000..2063, which the field cannot hold.
std::uint32_t pack_dvr_clock(stamp_engine::LocalTime clock);

// The chunk of frame `index` (counted from 0) of a clip at fps frames per
// second whose first frame the recorder stamped `start`. unit is the
// frame's whole access unit; it is a key frame when it holds an IDR
// picture. ValueError for an fps outside 1..255, a size outside 1..2047 in
// either direction or a clock the header cannot hold.
QByteArray dhav_chunk(const QByteArray& unit, std::int64_t index, stamp_engine::LocalTime start,
                      int fps, QSize size);

// The whole .dav content for a raw Annex-B stream written with an access-
// unit delimiter before every frame: one chunk per access unit, in order.
// Either every chunk can be built or ValueError is raised.
QByteArray dav_bytes(const QByteArray& stream, stamp_engine::LocalTime start, int fps, QSize size);

// Writes a .dav sample of `seconds` seconds at `out` (which must not exist:
// FileExistsError) and returns out. start is the DVR clock at the first
// frame, taken as it is, with no zone; fps is also the key-frame interval.
// Raises ValueError for values the headers cannot hold (before FFmpeg
// runs, or once the later frames' clocks are known) and RuntimeError
// "could not make the H.264 stream: ..." when FFmpeg fails; in every
// failure no output file is left. FFmpeg's time-out (300 s) passes as
// TimeoutExpired.
QString make_dav(const QString& out, stamp_engine::LocalTime start, double seconds = 4, int fps = 25,
                 QSize size = QSize(704, 576));

}  // namespace stamp_verify
