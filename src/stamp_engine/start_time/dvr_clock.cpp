#include "stamp_engine/start_time/dvr_clock.h"

#include "stamp_engine/foundation/file_head.h"
#include "stamp_engine/start_time/clock_fields.h"

#include <cmath>
#include <cstdint>

namespace stamp_engine {

namespace {

constexpr std::string_view MAGIC = "DHAV";
constexpr std::size_t HEADER = 24;

// 2000-01-01 00:00 and 2101-01-01 00:00, in seconds since 1970-01-01.
constexpr double DVR_EARLIEST = 946684800.0;
constexpr double DVR_LIMIT = 4133980800.0;

bool accepted_type(std::uint8_t t) { return t == 0xFD || t == 0xFC || t == 0xF0; }

}  // namespace

std::optional<LocalTime> dhav_header_time(const QString& path) {
    const auto bytes = read_head(path, DHAV_MAX_BYTES);
    if (!bytes) return std::nullopt;
    return detail::dhav_time_from_bytes(*bytes);
}

std::optional<LocalTime> dvr_container_start(double f_start) {
    // A damaged container can give any number here; only a start inside the
    // years the clock readers accept is a wall clock at all.
    if (!std::isfinite(f_start) || !(f_start > DVR_EARLIEST) || !(f_start < DVR_LIMIT)) return std::nullopt;
    const auto micros = static_cast<std::int64_t>(std::nearbyint(f_start * 1e6));
    return LocalTime{Micros{micros}};
}

namespace detail {

std::optional<LocalTime> dhav_time_from_bytes(std::string_view buf) {
    for (std::size_t i = buf.find(MAGIC); i != std::string_view::npos && i + HEADER <= buf.size();
         i = buf.find(MAGIC, i + 4)) {
        if (!accepted_type(static_cast<std::uint8_t>(buf[i + 4]))) continue;
        std::uint32_t v = 0;
        for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<std::uint8_t>(buf[i + 16 + static_cast<std::size_t>(k)]);
        // The first accepted header decides, even when its clock is bad.
        return wall_time(2000 + (v >> 26), (v >> 22) & 0xF, (v >> 17) & 0x1F, (v >> 12) & 0x1F,
                         (v >> 6) & 0x3F, v & 0x3F);
    }
    return std::nullopt;
}

}  // namespace detail

}  // namespace stamp_engine
