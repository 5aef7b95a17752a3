// test-labels: unit
// The AVCHD stream clock: the MDPM record in bare H.264 and in 188- and
// 192-byte transport streams, with the packet and byte details that real
// camcorder files carry. Every stream here is built in the test.
#include "stamp_engine/start_time/avchd.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>

#include <initializer_list>
#include <random>

using namespace stamp_engine;

namespace {

using Bytes = std::string;

QString u(const char* text) { return QString::fromUtf8(text); }

Bytes b(std::initializer_list<int> v) {
    Bytes out;
    for (int x : v) out.push_back(static_cast<char>(x));
    return out;
}

// Whole seconds: these clocks have no fraction.
std::string wall_text(const std::optional<LocalTime>& t) {
    return t ? date::format("%F %T", date::floor<std::chrono::seconds>(*t)) : "nothing";
}

Bytes signature() { return Bytes(reinterpret_cast<const char*>(MDPM_UUID.data()), MDPM_UUID.size()) + "MDPM"; }

// The signature, the entry count and the entries as given (not escaped).
Bytes record(int count, const Bytes& entries) { return signature() + b({count}) + entries; }

// 2024-03-15 14:30:07 with a zone byte of 0.
const Bytes DATE_ENTRIES = b({0x18, 0x00, 0x20, 0x24, 0x03, 0x19, 0x15, 0x14, 0x30, 0x07});
const Bytes GOOD = record(2, DATE_ENTRIES);

// The emulation-prevention bytes an encoder inserts: a 03 after two zero
// bytes that a byte of 00..03 would follow.
Bytes escape(const Bytes& raw) {
    Bytes out;
    int zeros = 0;
    for (char c : raw) {
        const auto v = static_cast<unsigned char>(c);
        if (zeros >= 2 && v <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(c);
        zeros = v == 0 ? zeros + 1 : 0;
    }
    return out;
}

// An SEI NAL unit (user data unregistered) carrying the record.
Bytes sei_nal(const Bytes& rec) {
    return b({0, 0, 0, 1, 0x06, 0x05, static_cast<int>(rec.size() & 0xFF)}) + escape(rec) + b({0x80});
}

// A bare H.264 stream: parameter sets, the SEI, a slice.
Bytes h264(const Bytes& rec) {
    return b({0, 0, 0, 1, 0x67, 0x64, 0x00, 0x28, 0xAC}) + b({0, 0, 0, 1, 0x68, 0xEE, 0x3C, 0x80}) + sei_nal(rec) +
           b({0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33});
}

// One 188-byte packet; a short payload is padded with an adaptation field.
Bytes packet(int pid, bool unit_start, const Bytes& payload) {
    Bytes p = b({0x47, (unit_start ? 0x40 : 0) | ((pid >> 8) & 0x1F), pid & 0xFF});
    if (payload.size() >= 184) {
        p.push_back(0x10);
        return p + payload.substr(0, 184);
    }
    p.push_back(0x30);
    const std::size_t af = 183 - payload.size();  // adaptation field length
    p.push_back(static_cast<char>(af));
    if (af > 0) p += b({0x00}) + Bytes(af - 1, '\xFF');
    return p + payload;
}

// A PES packet of stream `id` cut into transport packets of `pid`.
Bytes pes_packets(int pid, int id, const Bytes& es) {
    const Bytes pes = b({0, 0, 1, id, 0, 0, 0x80, 0x80, 0x05, 0x21, 0x00, 0x01, 0x00, 0x01}) + es;
    Bytes out;
    for (std::size_t at = 0; at < pes.size(); at += 184) out += packet(pid, at == 0, pes.substr(at, 184));
    return out;
}

// A small transport stream: a table packet, an audio packet, the video
// PES, then null packets; `layout` 192 puts a 4-byte prefix before every
// packet.
Bytes transport(const Bytes& video_es, int layout = 188, const Bytes& extra_packets = {}) {
    Bytes ts = packet(0, true, b({0x00, 0x00, 0xB0, 0x0D, 0x00, 0x01})) +
               pes_packets(0x1100, 0xC0, Bytes(40, '\x11')) + pes_packets(0x1011, 0xE0, video_es) + extra_packets;
    for (int k = 0; k < 3; ++k) ts += packet(0x1FFF, false, Bytes(184, '\xFF'));
    if (layout == 188) return ts;
    Bytes out;
    for (std::size_t at = 0; at < ts.size(); at += 188) out += b({0x01, 0x02, 0x03, 0x04}) + ts.substr(at, 188);
    return out;
}

// Filler without zero bytes, to move a record to a chosen place.
Bytes filler(std::size_t n) { return Bytes(n, '\xAA'); }

TEST(AvchdTime, ReadsTheRecordInEveryLayout) {
    const Bytes es = h264(GOOD);
    EXPECT_EQ(wall_text(detail::avchd_time_from_bytes(es)), "2024-03-15 14:30:07") << "bare H.264";
    const Bytes ts188 = transport(es, 188), ts192 = transport(es, 192);
    EXPECT_EQ(wall_text(detail::avchd_time_from_bytes(ts188)), "2024-03-15 14:30:07");
    EXPECT_EQ(wall_text(detail::avchd_time_from_bytes(ts192)), "2024-03-15 14:30:07");
    EXPECT_EQ(_ts_video_es(ts188), es) << "the 188-byte layout gives the elementary stream back";
    EXPECT_EQ(_ts_video_es(ts192), es) << "the 192-byte layout gives the same stream";
}

TEST(AvchdTime, FindsARecordSplitAcrossPackets) {
    // The first video packet holds 170 stream bytes after the PES header;
    // the signature starts at 167, so its tail is in the next packet.
    const Bytes es = filler(160) + sei_nal(GOOD) + filler(300);
    const Bytes ts = transport(es);
    ASSERT_EQ(ts.find(signature()), Bytes::npos) << "the packet header splits the signature in the bytes as read";
    EXPECT_EQ(wall_text(detail::avchd_time_from_bytes(ts)), "2024-03-15 14:30:07");
}

TEST(AvchdTime, ElementaryStreamFirstThenTheBytesAsRead) {
    const Bytes date_only = record(1, b({0x18, 0x00, 0x20, 0x24, 0x03}));
    const Bytes other = record(2, b({0x18, 0x00, 0x20, 0x25, 0x06, 0x19, 0x01, 0x02, 0x03, 0x04}));
    // A complete record in a packet of another PID is in the bytes as read
    // but not in the video stream.
    const Bytes side = packet(0x1200, false, filler(20) + other + filler(184 - 20 - other.size()));

    // The video stream's incomplete record is split, so the bytes as read
    // meet the other one first.
    const Bytes split = transport(filler(160) + sei_nal(date_only) + filler(300), 188, side);
    EXPECT_EQ(wall_text(detail::avchd_time_from_bytes(split)), "2025-06-01 02:03:04");

    // Unsplit, the incomplete record is also the first in the bytes as
    // read, and no second record is looked for there.
    const Bytes whole = transport(filler(20) + sei_nal(date_only) + filler(300), 188, side);
    EXPECT_EQ(wall_text(detail::avchd_time_from_bytes(whole)), "nothing");
}

TEST(AvchdTime, RecordFieldsAndDates) {
    struct Case {
        const char* name;
        Bytes stream;
        const char* when;
        // The case is about the end of the bytes: inside a stream, later
        // bytes would give the cut-off entry its missing part.
        bool at_end = false;
    };
    auto with = [](int century, int year, int month, int day, int hour, int minute, int second) {
        return record(2, b({0x18, 0x00, century, year, month, 0x19, day, hour, minute, second}));
    };
    const Case cases[] = {
        {"plain", GOOD, "2024-03-15 14:30:07"},
        {"time entry first", record(2, b({0x19, 0x15, 0x14, 0x30, 0x07, 0x18, 0x7F, 0x20, 0x24, 0x03})),
         "2024-03-15 14:30:07"},
        {"other tags are skipped",
         record(4, b({0xE0, 1, 2, 3, 4}) + DATE_ENTRIES + b({0x70, 0x18, 0x19, 0x00, 0x00})), "2024-03-15 14:30:07"},
        {"a later entry of a tag replaces the earlier",
         record(3, DATE_ENTRIES + b({0x18, 0x00, 0x20, 0x25, 0x04})), "2025-04-15 14:30:07"},
        {"count larger than the entries there", record(9, DATE_ENTRIES), "2024-03-15 14:30:07", true},
        {"a trailing part of an entry is ignored", record(3, DATE_ENTRIES + b({0x18, 0x00, 0x20})),
         "2024-03-15 14:30:07", true},
        {"count too small for the time entry", record(1, DATE_ENTRIES), "nothing"},
        {"count of 0", record(0, DATE_ENTRIES), "nothing"},
        {"signature at the very end", signature(), "nothing", true},
        {"time 00:00:03 with its emulation byte",
         signature() + b({2, 0x18, 0x00, 0x20, 0x24, 0x03, 0x19, 0x15, 0x00, 0x00, 0x03, 0x03}),
         "2024-03-15 00:00:03"},
        {"month 0x13", with(0x20, 0x24, 0x13, 0x15, 0x14, 0x30, 0x07), "nothing"},
        {"day 0x31 in April", with(0x20, 0x24, 0x04, 0x31, 0x14, 0x30, 0x07), "nothing"},
        {"Feb 29 in a leap year", with(0x20, 0x24, 0x02, 0x29, 0x00, 0x00, 0x00), "2024-02-29 00:00:00"},
        {"Feb 29 otherwise", with(0x20, 0x23, 0x02, 0x29, 0x00, 0x00, 0x00), "nothing"},
        {"hour 0x24", with(0x20, 0x24, 0x03, 0x15, 0x24, 0x30, 0x07), "nothing"},
        {"second 0x60", with(0x20, 0x24, 0x03, 0x15, 0x14, 0x30, 0x60), "nothing"},
        // A nibble above 9 counts at its value; only the date check refuses.
        {"a nibble above 9 (day 0x0A)", with(0x20, 0x24, 0x03, 0x0A, 0x14, 0x30, 0x07), "2024-03-10 14:30:07"},
        {"a nibble above 9 (year 0x1A)", with(0x20, 0x1A, 0x03, 0x15, 0x14, 0x30, 0x07), "2020-03-15 14:30:07"},
        {"a nibble above 9 (month 0x0B)", with(0x20, 0x24, 0x0B, 0x15, 0x14, 0x30, 0x07), "2024-11-15 14:30:07"},
        {"a nibble above 9 past the range (minute 0x5F)", with(0x20, 0x24, 0x03, 0x15, 0x14, 0x5F, 0x07),
         "nothing"},
        {"1989", with(0x19, 0x89, 0x12, 0x31, 0x23, 0x59, 0x59), "nothing"},
        {"1990", with(0x19, 0x90, 0x01, 0x01, 0x00, 0x00, 0x00), "1990-01-01 00:00:00"},
        {"2100", with(0x21, 0x00, 0x12, 0x31, 0x23, 0x59, 0x59), "2100-12-31 23:59:59"},
        {"2101", with(0x21, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00), "nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Bare, then inside a transport stream (where the encoder's escape
        // bytes go in and must come out again).
        EXPECT_EQ(wall_text(detail::avchd_time_from_bytes(filler(8) + c.stream)), c.when);
        if (!c.at_end) {
            EXPECT_EQ(wall_text(detail::avchd_time_from_bytes(transport(h264(c.stream)))), c.when);
        }
    }
}

TEST(StripEmulation, RemovesEachInsertedByte) {
    const std::pair<Bytes, Bytes> cases[] = {
        {b({0, 0, 3, 0, 0, 3}), b({0, 0, 0, 0})},
        {b({0, 0, 3, 3}), b({0, 0, 3})},
        {b({0, 0, 0, 3, 1}), b({0, 0, 0, 1})},
        {b({0, 3, 0, 0}), b({0, 3, 0, 0})},
        {b({0, 0}), b({0, 0})},
        {b({}), b({})},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(detail::strip_emulation(in), out);
}

TEST(TsVideoEs, RecognisesOnlyAStreamLongerThanFivePackets) {
    const Bytes es = filler(170 + 4 * 184);  // exactly five video packets
    const Bytes five = pes_packets(0x100, 0xE0, es);
    ASSERT_EQ(five.size(), 940u);
    EXPECT_EQ(_ts_video_es(five), Bytes()) << "940 bytes are not more than 5 x 188";
    EXPECT_EQ(_ts_video_es(five + b({0})), es) << "one more byte and it is a transport stream";
    EXPECT_EQ(_ts_video_es(filler(4000)), Bytes());
}

TEST(TsVideoEs, WalkDetails) {
    // Seven video packets: the PES start, five marked chunks, a tail.
    auto chunk = [](int k) { return Bytes(184, static_cast<char>(0x20 + k)); };
    Bytes es = filler(170);
    for (int k = 1; k <= 5; ++k) es += chunk(k);
    es += filler(184);
    const Bytes ts = pes_packets(0x100, 0xE0, es) + packet(0x1FFF, false, filler(184));
    ASSERT_EQ(_ts_video_es(ts), es);

    // A packet whose sync byte is lost is skipped; the walk keeps its step.
    Bytes lost = ts;
    lost[5 * 188] = 0x00;
    EXPECT_EQ(_ts_video_es(lost), filler(170) + chunk(1) + chunk(2) + chunk(3) + chunk(4) + filler(184));

    // Adaptation field only (control 2) and the reserved control 0 carry no
    // payload.
    for (const int control : {0x20, 0x00}) {
        Bytes no_payload = ts;
        no_payload[4 * 188 + 3] = static_cast<char>(control);
        EXPECT_EQ(_ts_video_es(no_payload).find(chunk(4).substr(0, 8)), Bytes::npos) << control;
    }

    // An adaptation field that fills the packet, or claims more, leaves no
    // payload.
    for (const int length : {183, 0xFF}) {
        Bytes full_af = ts;
        full_af[188 + 3] = 0x30;
        full_af[188 + 4] = static_cast<char>(length);
        EXPECT_EQ(_ts_video_es(full_af).find(chunk(1).substr(0, 8)), Bytes::npos) << length;
    }

    // Packets before the first video PES start are dropped, and the first
    // video stream is the only one kept.
    const Bytes before = packet(0x100, false, Bytes(184, '\x55'));
    const Bytes second = pes_packets(0x200, 0xE1, Bytes(200, '\x66'));
    EXPECT_EQ(_ts_video_es(before + ts + second), es);

    // A PES start of nine payload bytes or fewer is appended uncut.
    const Bytes tiny = packet(0x100, true, b({0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 0}));
    EXPECT_EQ(_ts_video_es(ts + tiny), es + b({0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 0}));
}

class AvchdFiles : public ::testing::Test {
protected:
    QString put(const char* name, const Bytes& content) { return kf_test::write_file(dir_.file(u(name)), content); }
    kf_test::TempDir dir_;
};

TEST_F(AvchdFiles, ReadsOnlyTheFirst6MiB) {
    const Bytes rec = GOOD;
    const std::size_t inside = static_cast<std::size_t>(AVCHD_MAX_BYTES) - rec.size();
    EXPECT_EQ(wall_text(avchd_time(put("in.MTS", filler(inside) + rec))), "2024-03-15 14:30:07");
    EXPECT_EQ(wall_text(avchd_time(put("cut.MTS", filler(inside + 1) + rec))), "nothing");
    EXPECT_EQ(wall_text(avchd_time(put("out.MTS", filler(AVCHD_MAX_BYTES) + rec))), "nothing");
}

TEST_F(AvchdFiles, UnreadableFilesGiveNothing) {
    EXPECT_EQ(wall_text(avchd_time(dir_.file(u("missing.MTS")))), "nothing");
    ASSERT_TRUE(QDir(dir_.path()).mkdir(u("folder.MTS")));
    EXPECT_EQ(wall_text(avchd_time(dir_.file(u("folder.MTS")))), "nothing");
}

TEST(AvchdTime, RandomAndMutatedStreamsNeverFail) {
    std::mt19937 rng(1989);
    const Bytes seeds[] = {transport(h264(GOOD)), transport(filler(160) + sei_nal(GOOD) + filler(300), 192),
                           h264(GOOD)};
    for (int i = 0; i < 20000; ++i) {
        Bytes buf;
        if (i % 4 == 0) {
            const std::size_t n = rng() % 3000;
            for (std::size_t k = 0; k < n; ++k) buf.push_back(static_cast<char>(rng() % 4 == 0 ? 0x47 : rng()));
        } else {
            buf = seeds[rng() % std::size(seeds)];
            const int edits = std::uniform_int_distribution<int>(1, 12)(rng);
            for (int e = 0; e < edits && !buf.empty(); ++e) {
                const std::size_t at = rng() % buf.size();
                switch (rng() % 4) {
                case 0: buf[at] = static_cast<char>(rng()); break;
                case 1: buf[at] = static_cast<char>(rng() % 4); break;
                case 2: buf.erase(at, rng() % 16); break;
                default: buf.resize(at); break;
                }
            }
        }
        const Bytes es = _ts_video_es(buf);
        EXPECT_LE(es.size(), buf.size());
        if (const auto t = detail::avchd_time_from_bytes(buf)) {
            const int year = int(date::year_month_day{date::floor<date::days>(*t)}.year());
            EXPECT_GE(year, 1990);
            EXPECT_LE(year, 2100);
        }
    }
}

}  // namespace
