// test-labels: unit
// The DHAV chunks of the synthetic DVR recording, byte by byte: the packed
// clock, the key-frame extension, the time stamp, the chaining of chunks,
// and the values the headers cannot hold.
#include "stamp_verify/synth_dvr.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_verify/synth_test_util.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <cstdint>

using namespace stamp_verify;
using synth_test::hex;
using synth_test::lt;

namespace {

// Checks the DHAV layout without running FFmpeg, from the packed clock to single chunks and then a
// whole stream cut into chunks. The small u32 and u16 readers take little-endian fields out of the
// results, and two handmade access units stand for a key frame and an ordinary one. Expected
// clocks for later frames come from pack_dvr_clock, which is why that function is first tested
// against fixed bytes.
std::uint32_t u32(const QByteArray& b, qsizetype at) {
    std::uint32_t v = 0;
    // Runs from the highest byte down, so BA 27 A0 6A reads as 0x6AA027BA. The cast matters where
    // char is signed: BA would otherwise extend its sign over the upper bits.
    for (int k = 3; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(b[at + k]);
    return v;
}

// Little-endian as well: 70 11 reads as 0x1170 = 4464.
std::uint16_t u16(const QByteArray& b, qsizetype at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

// Delimiter, both parameter sets and an IDR picture (type byte 65), 28 bytes in all.
const QByteArray KEY_UNIT = hex("00 00 00 01 09 10 00 00 00 01 67 42 C0 1E 00 00 00 01 68 CE 00 00 00 01 65 B8 00 04");
// Delimiter and a non-IDR picture (type byte 41), 13 bytes.
const QByteArray OTHER_UNIT = hex("00 00 00 01 09 30 00 00 00 01 41 9A 02");

// From the low end the fields take 6 bits for the second, 6 minute, 5 hour, 5 day, 4 month and 6
// for the year since 2000. In 0x6AA027BA the low six bits are 58, the next six 30, then 2, 16, 10
// and 26.
TEST(PackDvrClock, FieldsAtTheirBits) {
    struct Case {
        stamp_engine::LocalTime clock;
        const char* le_bytes;
    } cases[] = {
        {lt(2026, 10, 16, 2, 30, 58), "BA 27 A0 6A"},
        {lt(2024, 3, 5, 14, 30, 7), "87 E7 CA 60"},
        // The fraction is not packed.
        {lt(2026, 10, 16, 2, 30, 58, 960000), "BA 27 A0 6A"},
        {lt(2000, 1, 1), "00 00 42 00"},
        {lt(2063, 12, 31, 23, 59, 59), "FB 7E 3F FF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.le_bytes);
        EXPECT_EQ(pack_dvr_clock(c.clock), u32(hex(c.le_bytes), 0));
    }
    // Six year bits hold 0 to 63, so the clock covers 2000 to 2063 and throws on either side.
    EXPECT_THROW(pack_dvr_clock(lt(1999, 12, 31, 23, 59, 59)), stamp_engine::ValueError);
    EXPECT_THROW(pack_dvr_clock(lt(2064, 1, 1)), stamp_engine::ValueError);
}

TEST(DhavChunk, KeyFrameOfTheSelfTestFile) {
    const QByteArray c = dhav_chunk(KEY_UNIT, 0, lt(2026, 10, 16, 2, 30, 58), 25, QSize(352, 288));
    // Header, extension, picture and trailer: 24 + 8 + 28 + 8 = 68 bytes.
    const auto n = static_cast<std::uint32_t>(24 + 8 + KEY_UNIT.size() + 8);
    ASSERT_EQ(c.size(), n);
    EXPECT_EQ(c.left(8), QByteArray("DHAV") + hex("FD 00 00 00"));
    EXPECT_EQ(u32(c, 8), 0u);
    EXPECT_EQ(u32(c, 12), n);
    // The clock, a 16-bit time stamp of 0, then 08 as the length of the extension.
    EXPECT_EQ(c.mid(16, 8), hex("BA 27 A0 6A 00 00 08 00"));
    EXPECT_EQ(c.mid(24, 8), hex("80 00 2C 24 81 00 02 19"));
    EXPECT_EQ(c.mid(32, KEY_UNIT.size()), KEY_UNIT);
    EXPECT_EQ(c.mid(n - 8, 4), QByteArray("dhav"));
    EXPECT_EQ(u32(c, n - 4), n);
}

TEST(DhavChunk, OtherFrameHasNoExtension) {
    const QByteArray c = dhav_chunk(OTHER_UNIT, 7, lt(2026, 10, 16, 2, 30, 58), 25, QSize(352, 288));
    EXPECT_EQ(static_cast<unsigned char>(c[4]), 0xFC);
    EXPECT_EQ(u32(c, 8), 7u);
    // Without the extension only header and trailer are added: 32 + 13 = 45.
    EXPECT_EQ(u32(c, 12), static_cast<std::uint32_t>(32 + OTHER_UNIT.size()));
    EXPECT_EQ(c[22], '\0');
    EXPECT_EQ(c.mid(24, OTHER_UNIT.size()), OTHER_UNIT);
    EXPECT_EQ(u16(c, 20), 280);  // 7 / 25 s
}

TEST(DhavChunk, TimeStampAndClockOfLaterFrames) {
    struct Case {
        std::int64_t index;
        int fps;
        stamp_engine::LocalTime start;
        // Milliseconds since the first frame, modulo 65536: frame 1750 at 25 a second is at 70000
        // ms, which leaves 4464.
        std::uint16_t stamp;
        // Time whose packed form the chunk must carry: start plus index / fps, with the fraction
        // cut only after adding. 58.6 s plus 0.5 s is 59.1 s and packs as 59; dropping the
        // fraction first would give 58.
        stamp_engine::LocalTime packs_as;
    } cases[] = {
        {24, 25, lt(2026, 10, 16, 2, 30, 58), 960, lt(2026, 10, 16, 2, 30, 58)},
        {50, 25, lt(2026, 10, 16, 2, 30, 58), 2000, lt(2026, 10, 16, 2, 31, 0)},
        {74, 25, lt(2026, 10, 16, 2, 30, 58), 2960, lt(2026, 10, 16, 2, 31, 0)},
        // The 16-bit millisecond field wraps.
        {8192, 125, lt(2026, 10, 16, 2, 30, 58), 0, lt(2026, 10, 16, 2, 32, 3)},
        {1750, 25, lt(2026, 10, 16, 2, 30, 58), 4464, lt(2026, 10, 16, 2, 32, 8)},
        // Later frames cross midnight and the year; the first keeps the start.
        {2, 1, lt(2026, 12, 31, 23, 59, 59), 2000, lt(2027, 1, 1, 0, 0, 1)},
        // A start with a fraction carries it into the later clocks.
        {1, 2, lt(2026, 10, 16, 2, 30, 58, 600000), 500, lt(2026, 10, 16, 2, 30, 59)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        const QByteArray chunk = dhav_chunk(OTHER_UNIT, c.index, c.start, c.fps, QSize(352, 288));
        EXPECT_EQ(u16(chunk, 20), c.stamp);
        EXPECT_EQ(u32(chunk, 16), pack_dvr_clock(c.packs_as));
    }
}

TEST(DhavChunk, SizeRecordRoundsDown) {
    // Width and height are stored in units of 8 pixels: 350 / 8 gives 43 = 2B and 2047 / 8 gives
    // 255 = FF.
    const QByteArray c = dhav_chunk(KEY_UNIT, 0, lt(2026, 10, 16), 30, QSize(350, 2047));
    EXPECT_EQ(c.mid(24, 8), hex("80 00 2B FF 81 00 02 1E"));
}

// The limits follow from the fields: 2048 / 8 = 256 and a rate of 256 both overflow one byte, and
// the year has to fit the packed clock. A rate or width of 0 is refused too.
TEST(DhavChunk, RefusesWhatTheHeaderCannotHold) {
    const auto start = lt(2026, 10, 16);
    struct Case {
        const char* what;
        int fps;
        QSize size;
        stamp_engine::LocalTime start;
    } cases[] = {
        {"fps 0", 0, QSize(352, 288), start},
        {"fps 256", 256, QSize(352, 288), start},
        {"width 2048", 25, QSize(2048, 288), start},
        {"height 2048", 25, QSize(352, 2048), start},
        {"width 0", 25, QSize(0, 288), start},
        {"year 2064", 25, QSize(352, 288), lt(2064, 1, 1)},
        {"year 1999", 25, QSize(352, 288), lt(1999, 12, 31)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(dhav_chunk(KEY_UNIT, 0, c.start, c.fps, c.size), stamp_engine::ValueError);
    }
}

TEST(DavBytes, ChunksFollowEachOtherWithoutGaps) {
    // Two pictures a second, a key frame every other frame.
    const QList<QByteArray> units{KEY_UNIT, OTHER_UNIT, KEY_UNIT, OTHER_UNIT, OTHER_UNIT};
    // Joined into one stream, the units have to be cut apart again at the picture boundaries.
    const QByteArray dav = dav_bytes(units.join(), lt(2026, 10, 16, 23, 59, 58), 2, QSize(352, 288));
    qsizetype at = 0, last = 0;
    for (qsizetype i = 0; i < units.size(); ++i) {
        SCOPED_TRACE(i);
        // Remembers where the current chunk starts, because the last chunk's clock is checked
        // after the loop.
        last = at;
        ASSERT_LE(at + 24, dav.size());
        EXPECT_EQ(dav.mid(at, 4), QByteArray("DHAV"));
        EXPECT_EQ(u32(dav, at + 8), static_cast<std::uint32_t>(i));
        const std::uint32_t n = u32(dav, at + 12);
        const bool key = units[i] == KEY_UNIT;
        EXPECT_EQ(static_cast<unsigned char>(dav[at + 4]), key ? 0xFD : 0xFC);
        EXPECT_EQ(dav[at + 22], key ? '\x08' : '\0');
        // A key frame's picture is pushed back by the 8-byte extension.
        EXPECT_EQ(dav.mid(at + 24 + (key ? 8 : 0), units[i].size()), units[i]);
        EXPECT_EQ(dav.mid(at + n - 8, 4), QByteArray("dhav"));
        EXPECT_EQ(u32(dav, at + n - 4), n);
        at += n;
    }
    EXPECT_EQ(at, dav.size());
    // The first chunk keeps the start; the last one is on the next day.
    EXPECT_EQ(u32(dav, 16), pack_dvr_clock(lt(2026, 10, 16, 23, 59, 58)));
    // Frame 4 at two a second is 2 s after 23:59:58, which is midnight.
    EXPECT_EQ(u32(dav, last + 16), pack_dvr_clock(lt(2026, 10, 17)));
}

TEST(DavBytes, AClockLeavingTheRangeFailsTheWhole) {
    const QByteArray stream = KEY_UNIT + OTHER_UNIT;
    // The first frame still fits, but the second falls on 2064-01-01, and the call throws rather
    // than returning the chunks made so far.
    EXPECT_THROW(dav_bytes(stream, lt(2063, 12, 31, 23, 59, 59), 1, QSize(352, 288)), stamp_engine::ValueError);
    // An empty stream is no error and gives no bytes.
    EXPECT_TRUE(dav_bytes({}, lt(2026, 10, 16), 25, QSize(352, 288)).isEmpty());
}

TEST(MakeDav, RefusesBeforeRunningAnything) {
    kf_test::TempDir dir;
    const QString out = dir.file(QStringLiteral("x.dav"));
    EXPECT_THROW(make_dav(out, lt(2064, 1, 1), 1, 25, QSize(352, 288)), stamp_engine::ValueError);
    // 300 does not fit the one-byte rate field.
    EXPECT_THROW(make_dav(out, lt(2026, 1, 1), 1, 300, QSize(352, 288)), stamp_engine::ValueError);
    EXPECT_FALSE(QFileInfo::exists(out));
}

}  // namespace
