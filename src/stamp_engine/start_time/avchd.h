// The AVCHD stream clock: the "MDPM" record that AVCHD (and some XAVC)
// camcorders write into the H.264 stream, with the camera's date and time.
//
// avchd_time reads only the first AVCHD_MAX_BYTES of a file. For a
// transport stream (188- or 192-byte packets) it first searches the video
// elementary stream pulled out of the packets, so a record split across
// packets is whole again; then the bytes as read (a bare H.264 stream, an
// MP4, a stream the packet walk did not recognise). Emulation-prevention
// bytes are removed before the search; no NAL unit is parsed. The answer is
// the camera's wall clock in whole seconds, years 1990..2100 only; a BCD
// nibble above 9 counts at its value (0x1A is 20) and only the date check
// refuses a value, and the record's zone byte is not used. No content makes it fail, and an operating-system error reads
// as nothing.
//
// Thread-safety: pure functions; any thread.
#pragma once

#include "stamp_engine/foundation/time_types.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace stamp_engine {

// The UUID of the camcorder's metadata (MDPM) in an H.264 user-data SEI.
inline constexpr std::array<std::uint8_t, 16> MDPM_UUID = {
    0x17, 0xee, 0x8c, 0x60, 0xf8, 0x4d, 0x11, 0xd9,
    0x8c, 0xd6, 0x08, 0x00, 0x20, 0x0c, 0x9a, 0x66};

inline constexpr std::int64_t AVCHD_MAX_BYTES = 6291456;

// The camcorder's clock in the first usable MDPM record, or nothing.
std::optional<LocalTime> avchd_time(const QString& path);

// The payloads of the first video elementary stream of a transport stream
// in packet order, PES headers removed; "" when buf is recognised neither
// as a 188-byte nor as a 192-byte transport stream.
std::string _ts_video_es(std::string_view buf);

namespace detail {

// avchd_time over the first bytes of a file, as read.
std::optional<LocalTime> avchd_time_from_bytes(std::string_view buf);

// buf with every 00 00 03 turned into 00 00, scanning on after each one.
std::string strip_emulation(std::string_view buf);

}  // namespace detail

}  // namespace stamp_engine
