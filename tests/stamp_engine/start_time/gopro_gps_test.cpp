// test-labels: unit
// GoPro recognition from probed facts, and the GPS time in GPMF payloads
// built here item by item.
#include "stamp_engine/start_time/gopro_gps.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <random>

using namespace stamp_engine;

namespace {

using Bytes = std::string;

QString u(const char* text) { return QString::fromUtf8(text); }

std::string utc_text(const std::optional<SysTime>& t) { return t ? date::format("%F %T", *t) : "nothing"; }

// One GPMF item: key, type, structure size, repeat count (big-endian),
// then the data padded with zeros to a multiple of 4.
Bytes item(const char* key, char type, int size, int repeat, const Bytes& data) {
    Bytes out(key, 4);
    out.push_back(type);
    out.push_back(static_cast<char>(size));
    // The count takes two bytes because device() stores the length of a whole nested block in it,
    // which may exceed 255.
    out.push_back(static_cast<char>((repeat >> 8) & 0xFF));
    out.push_back(static_cast<char>(repeat & 0xFF));
    out += data;
    // The outer remainder turns a padding of 4 into 0 when the data already fits.
    out.append((4 - data.size() % 4) % 4, '\0');
    return out;
}

Bytes be32(std::uint32_t v) {
    return Bytes{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                 static_cast<char>(v)};
}

// One 32-bit number. The table below treats 0 as no lock and any other value as a fix.
Bytes fix(std::uint32_t v) { return item("GPSF", 'L', 4, 1, be32(v)); }
// The text must have exactly 16 characters to match the size in the header: two digits each for
// year, month, day, hour, minute and second, then a dot and three digits.
Bytes gps_time(const char* text) { return item("GPSU", 'U', 16, 1, Bytes(text)); }

// A device holding one stream of the given items, as a camera nests them.
Bytes device(const Bytes& stream_items) {
    // A nested block has type 0 and size 1, so its repeat count is its length in bytes. A fix of
    // 12 bytes and a time of 24 make a stream of 36.
    const Bytes strm = item("STRM", '\0', 1, static_cast<int>(stream_items.size()), stream_items);
    return item("DEVC", '\0', 1, static_cast<int>(strm.size()), item("DVID", 'L', 4, 1, be32(1)) + strm);
}

// Fills in only tags and hints; the rest of the record stays zeroed, so a result can come from
// nothing else.
MediaInfo info_with(const std::map<QString, QString>& tags, const QVariantMap& hints) {
    MediaInfo m{};
    m.tags = tags;
    for (auto it = hints.begin(); it != hints.end(); ++it) m.hints.set(it.key(), it.value());
    return m;
}

// Any one fact is enough: a handler name, the encoder, the start of the firmware text or a gpmd
// stream. Letter case is ignored. Go and Pro in two separate handlers do not count, so a match may
// not run across names, and firmware must match from its first character.
TEST(IsGopro, ReadsTheProbedFacts) {
    struct Case {
        const char* name;
        std::map<QString, QString> tags;
        QVariantMap hints;
        bool gopro;
    };
    // An empty handler list that is present, as opposed to the last row, where the hint is missing
    // altogether.
    const QVariantMap no_handlers{{u("handlers"), QStringList{}}};
    const Case cases[] = {
        {"handler GoPro AVC", {}, {{u("handlers"), QStringList{u("GoPro AVC"), u("GoPro AAC")}}}, true},
        {"handler names are joined", {}, {{u("handlers"), QStringList{u("Go"), u("Pro")}}}, false},
        {"handler in capitals", {}, {{u("handlers"), QStringList{u("x"), u("GOPRO TCD")}}}, true},
        {"encoder in any case", {{u("encoder"), u("made by gOpRo")}}, no_handlers, true},
        {"firmware HD9", {{u("firmware"), u("HD9.01.01.72.00")}}, no_handlers, true},
        {"firmware h2 in lower case", {{u("firmware"), u("h2x.01")}}, no_handlers, true},
        {"firmware H1", {{u("firmware"), u("H1.xx")}}, no_handlers, true},
        {"firmware not at the start", {{u("firmware"), u("xHD9")}}, no_handlers, false},
        {"firmware of another make", {{u("firmware"), u("H3.0")}}, no_handlers, false},
        {"only a gpmd stream", {}, {{u("handlers"), QStringList{}}, {u("gpmd"), qlonglong(2)}}, true},
        {"nothing GoPro-like", {{u("encoder"), u("Lavf60")}}, {{u("handlers"), QStringList{u("VideoHandler")}}},
         false},
        {"no hints at all", {}, {}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_gopro(info_with(c.tags, c.hints)), c.gopro) << c.name;
}

TEST(GoproGpsStart, NoMetadataStreamStartsNothing) {
    // Marked a GoPro by its handlers but without a gpmd stream: no tool is
    // looked for (find_tools would raise here without FFmpeg) or started.
    const MediaInfo m = info_with({}, {{u("handlers"), QStringList{u("GoPro AVC")}}});
    // Makes sure that the empty result below comes from the missing stream and not from the clip
    // failing to be recognised.
    ASSERT_TRUE(is_gopro(m));
    EXPECT_EQ(utc_text(gopro_gps_start(m)), "nothing");
    // A negative index is treated like no stream at all.
    const MediaInfo bad = info_with({}, {{u("gpmd"), qlonglong(-1)}});
    EXPECT_EQ(utc_text(gopro_gps_start(bad)), "nothing");
}

// The items are found by their header bytes wherever they lie, without walking the nesting. The
// first complete fix item decides, and a payload without one is still accepted. For the time,
// malformed items are passed over, but the first well-formed one is final: 241306 has month 13 and
// gives nothing although a good time follows.
TEST(GpmfGpsTime, FindsTheItemsAnywhere) {
    struct Case {
        const char* name;
        Bytes payload;
        const char* when;
    };
    const Bytes good = gps_time("240506123456.789");
    // The two cut-off rows give the length explicitly because they contain zero bytes, which would
    // end a plain C string. A time one character short is lost, while a fix cut after 10 bytes
    // counts as absent, so the time before it still stands.
    const Case cases[] = {
        {"fix 3 in a stream", device(fix(3) + good), "2024-05-06 12:34:56.789000"},
        {"outside any stream", fix(2) + Bytes(12, '\x07') + good, "2024-05-06 12:34:56.789000"},
        {"no fix item", device(good), "2024-05-06 12:34:56.789000"},
        {"fix 0 is no lock", device(fix(0) + good), "nothing"},
        {"only the first fix counts", device(fix(0) + fix(3) + good), "nothing"},
        {"a later fix 0 does not count", device(fix(3) + good + fix(0)), "2024-05-06 12:34:56.789000"},
        {"only the first time counts", device(good + gps_time("250101000000.000")), "2024-05-06 12:34:56.789000"},
        {"a malformed time is passed over", device(gps_time("24050612345x.789") + good),
         "2024-05-06 12:34:56.789000"},
        {"comma for the dot is malformed", device(gps_time("240506123456,789")), "nothing"},
        {"a time of another size does not count", item("GPSU", 'U', 17, 1, Bytes("240506123456.7890")),
         "nothing"},
        {"a repeat of 2 does not count", item("GPSU", 'U', 16, 2, Bytes("240506123456.789240506123456.789")),
         "nothing"},
        {"all zeros", device(gps_time("000000000000.000")), "nothing"},
        {"the first well-formed time decides", device(gps_time("241306123456.789") + good), "nothing"},
        {"Feb 29 of 2024", device(gps_time("240229000000.000")), "2024-02-29 00:00:00.000000"},
        {"Feb 29 of 2023", device(gps_time("230229000000.000")), "nothing"},
        {"second 60", device(gps_time("240506235960.000")), "nothing"},
        {"time cut off by the end", Bytes("GPSUU\x10\x00\x01" "240506123456.78", 23), "nothing"},
        {"fix cut off by the end", good + Bytes("GPSFL\x04\x00\x01\x00\x00", 10), "2024-05-06 12:34:56.789000"},
        {"a fix with a line feed in it", fix(0x0A000000) + good, "2024-05-06 12:34:56.789000"},
        {"empty", "", "nothing"},
    };
    for (const Case& c : cases) EXPECT_EQ(utc_text(detail::gpmf_gps_time(c.payload)), c.when) << c.name;
}

// The word ends at white space or a comma, and all of it has to be a number: 12abc gives 0, not
// 12. NaN also becomes 0, and a negative time is kept.
TEST(GpmfPacketTime, FirstWordAsANumber) {
    const std::pair<const char*, double> cases[] = {
        {"1.001\n", 1.001}, {"1.001,\n", 1.001}, {"2.5,,\n3\n", 2.5}, {"  \n 0.5 \n", 0.5},
        {"", 0.0},          {"N/A\n", 0.0},      {"nan\n", 0.0},      {"-0.25\n", -0.25},
        {"1e1", 10.0},      {"12abc", 0.0},      {",", 0.0},
    };
    for (const auto& [text, want] : cases) EXPECT_DOUBLE_EQ(detail::gpmf_packet_time(u(text)), want) << text;
    // Infinity is passed on and not turned into 0, so the caller has to refuse it; gopro_gps_start
    // gives no start for such a packet time.
    EXPECT_TRUE(std::isinf(detail::gpmf_packet_time(u("inf"))));
}

// Alternates between random bytes and a damaged valid payload, with a fixed seed so that a failure
// can be repeated.
TEST(GpmfGpsTime, RandomAndMutatedPayloadsNeverFail) {
    std::mt19937 rng(240506);
    const Bytes seed = device(fix(3) + gps_time("240506123456.789"));
    for (int i = 0; i < 20000; ++i) {
        Bytes buf;
        if (i % 2 == 0) {
            const std::size_t n = rng() % 3000;
            while (buf.size() < n) {
                // Two choices in 32 add a complete item header, since random bytes would almost
                // never form one.
                switch (rng() % 32) {
                // The zero byte of the repeat count needs the form with a length; appended as
                // plain text it would end the string and be lost.
                case 0: buf += "GPSUU\x10"; buf += Bytes("\x00\x01", 2); break;
                case 1: buf += "GPSFL\x04"; buf += Bytes("\x00\x01", 2); break;
                // A third of the bytes are forced to be digits, which gives the characters after a
                // header some chance of looking like a time.
                default: buf.push_back(static_cast<char>(rng() % 3 == 0 ? '0' + rng() % 10 : rng()));
                }
            }
        } else {
            buf = seed;
            const int edits = std::uniform_int_distribution<int>(1, 6)(rng);
            for (int e = 0; e < edits && !buf.empty(); ++e) {
                // The loop condition keeps the size above 0 here, as a cut at 0 may just have
                // emptied the buffer.
                const std::size_t at = rng() % buf.size();
                if (rng() % 4 == 0) buf.resize(at);
                else buf[at] = static_cast<char>(rng() % 2 ? '0' + rng() % 10 : rng());
            }
        }
        // Damaged digits may still form a valid date, so only the range is checked: two digits of
        // year can give no more than 2000 to 2099.
        if (const auto t = detail::gpmf_gps_time(buf)) {
            const int year = int(date::year_month_day{date::floor<date::days>(*t)}.year());
            EXPECT_GE(year, 2000);
            EXPECT_LE(year, 2099);
        }
    }
}

}  // namespace
