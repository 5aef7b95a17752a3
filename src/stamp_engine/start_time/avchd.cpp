#include "stamp_engine/start_time/avchd.h"

#include "stamp_engine/foundation/file_head.h"
#include "stamp_engine/start_time/clock_fields.h"

#include <array>
#include <cstdint>

namespace stamp_engine {

namespace {

constexpr std::size_t TS_PACKET = 188;

using Byte = std::uint8_t;

Byte at(std::string_view s, std::size_t i) { return static_cast<Byte>(s[i]); }

// MDPM_UUID followed by "MDPM".
const std::string& signature() {
    static const std::string sig = [] {
        std::string s(reinterpret_cast<const char*>(MDPM_UUID.data()), MDPM_UUID.size());
        s += "MDPM";
        return s;
    }();
    return sig;
}

// A BCD byte's value: high nibble times ten plus low nibble. A nibble above
// 9 is not refused (0x0A reads as 10, 0x1A as 20); the date check alone
// decides, so such a clock still dates the recording instead of leaving it
// to a weaker source.
int bcd(Byte b) { return (b >> 4) * 10 + (b & 0x0F); }

// The (0x18, 0x19) entries of the first record in buf, when it has both.
struct Record {
    std::array<Byte, 4> date;  // zone, century, year, month
    std::array<Byte, 4> time;  // day, hour, minute, second
};

std::optional<Record> first_record(std::string_view buf) {
    const std::size_t sig = buf.find(signature());
    if (sig == std::string_view::npos) return std::nullopt;
    std::size_t p = sig + signature().size();
    const std::size_t count = p < buf.size() ? at(buf, p) : 0;
    ++p;
    std::optional<std::array<Byte, 4>> date, time;
    for (std::size_t k = 0; k < count && p + 5 <= buf.size(); ++k, p += 5) {
        const std::array<Byte, 4> data{at(buf, p + 1), at(buf, p + 2), at(buf, p + 3), at(buf, p + 4)};
        if (at(buf, p) == 0x18) date = data;
        else if (at(buf, p) == 0x19) time = data;
    }
    if (!date || !time) return std::nullopt;
    return Record{*date, *time};
}

}  // namespace

std::string _ts_video_es(std::string_view buf) {
    struct Layout {
        std::size_t size, offset;
    };
    std::optional<Layout> layout;
    for (const Layout l : {Layout{188, 0}, Layout{192, 4}}) {
        if (buf.size() <= l.offset + 5 * l.size) continue;
        bool sync = true;
        for (std::size_t k = 0; k < 5; ++k)
            if (at(buf, l.offset + k * l.size) != 0x47) sync = false;
        if (sync) {
            layout = l;
            break;
        }
    }
    if (!layout) return {};

    std::string out;
    out.reserve(buf.size());
    std::optional<unsigned> video_pid;
    for (std::size_t p = layout->offset; p + TS_PACKET <= buf.size(); p += layout->size) {
        const std::string_view pkt = buf.substr(p, TS_PACKET);
        // A lost sync byte skips the packet; the walk keeps its step.
        if (at(pkt, 0) != 0x47) continue;
        const unsigned pid = (at(pkt, 1) & 0x1Fu) * 256u + at(pkt, 2);
        const unsigned control = (at(pkt, 3) >> 4) & 3u;
        const std::size_t start = (control == 2 || control == 3) ? 5u + at(pkt, 4) : 4u;
        if (control == 0 || control == 2 || start >= TS_PACKET) continue;
        std::string_view payload = pkt.substr(start);

        const bool unit_start = (at(pkt, 1) & 0x40) != 0;
        if (unit_start && payload.size() > 9 && payload.substr(0, 3) == std::string_view("\0\0\1", 3)) {
            if (!video_pid && at(payload, 3) >= 0xE0 && at(payload, 3) <= 0xEF) video_pid = pid;
            if (video_pid == pid) {
                const std::size_t es = 9u + at(payload, 8);
                payload = es < payload.size() ? payload.substr(es) : std::string_view();
            }
        }
        if (video_pid == pid) out.append(payload);
    }
    return out;
}

std::optional<LocalTime> avchd_time(const QString& path) {
    const auto bytes = read_head(path, AVCHD_MAX_BYTES);
    if (!bytes) return std::nullopt;
    return detail::avchd_time_from_bytes(*bytes);
}

namespace detail {

std::string strip_emulation(std::string_view buf) {
    static constexpr std::string_view EPB{"\0\0\3", 3};
    std::string out;
    out.reserve(buf.size());
    std::size_t from = 0;
    // Whole runs are copied between occurrences: a 6 MiB stream has few.
    for (std::size_t at = buf.find(EPB); at != std::string_view::npos; at = buf.find(EPB, from)) {
        out.append(buf.substr(from, at - from + 2));
        from = at + 3;
    }
    out.append(buf.substr(from));
    return out;
}

std::optional<LocalTime> avchd_time_from_bytes(std::string_view buf) {
    std::optional<Record> rec;
    // The packets' video stream first (a record split across packets is
    // whole there), then the bytes as read (bare H.264, MP4, or a stream
    // the packet walk did not recognise).
    if (const std::string es = _ts_video_es(buf); !es.empty()) rec = first_record(strip_emulation(es));
    if (!rec) rec = first_record(strip_emulation(buf));
    if (!rec) return std::nullopt;

    const int century = bcd(rec->date[1]), within = bcd(rec->date[2]);
    if (century < 0 || within < 0) return std::nullopt;
    const int year = century * 100 + within;
    return camera_wall_time(year, bcd(rec->date[3]), bcd(rec->time[0]), bcd(rec->time[1]),
                            bcd(rec->time[2]), bcd(rec->time[3]));
}

}  // namespace detail

}  // namespace stamp_engine
