// test-labels: unit
// The GoPro GPMF payload and the DJI subtitle log, byte for byte and line
// for line, and that neither writer touches an existing file.
#include "stamp_verify/synth_action_cam.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_verify/synth_files.h"
#include "stamp_verify/synth_test_util.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QFileInfo>

using namespace stamp_verify;
using synth_test::hex;
using synth_test::lt;
using synth_test::utc;

namespace {

// Compares the payload and subtitle builders with values worked out by hand, mostly in memory. The
// binary side checks klv, which frames and pads one item, and gpmf_with_gps, which returns the
// whole payload; the text side checks srt_ts for cue times and dji_srt_text for the full log,
// whose cues all close with the tail below. The writers that touch the disk come last and are
// tested mainly for what they refuse.
const QString CUE_TAIL = QStringLiteral(
    "[iso: 100] [shutter: 1/640.0] [fnum: 2.8] [ev: 0] [latitude: 28.80] [longitude: -81.87] "
    "[rel_alt: 30.0 abs_alt: 52.1]</font>");

TEST(GpmfWithGps, WorkedPayload) {
    const QByteArray p = gpmf_with_gps(utc(2026, 10, 16, 12, 30, 58, 250000), 3);
    // The lengths nest: GPSF takes 8 + 4 bytes and GPSU 8 + 16, so STRM holds 36 (00 24); with its
    // own header that is 44 (00 2C) inside DEVC, and 52 in all.
    EXPECT_EQ(p, hex("44 45 56 43 00 01 00 2C 53 54 52 4D 00 01 00 24 47 50 53 46 4C 04 00 01 00 00 00 03 "
                     "47 50 53 55 55 10 00 01") +
                     QByteArray("261016123058.250"));
    EXPECT_EQ(p.size(), 52);
}

TEST(GpmfWithGps, FixAndMilliseconds) {
    struct Case {
        stamp_engine::SysTime when;
        std::int64_t fix;
        const char* fix_bytes;
        const char* gpsu;
    } cases[] = {
        {utc(2026, 10, 16, 12, 30, 58, 250900), 3, "00 00 00 03", "261016123058.250"},  // cut, not rounded
        {utc(2026, 10, 16, 12, 30, 58, 999999), 0, "00 00 00 00", "261016123058.999"},  // no lock: still a time
        {utc(2001, 2, 3, 4, 5, 6), 4294967295, "FF FF FF FF", "010203040506.000"},
        {utc(2024, 5, 6, 12, 34, 56, 789000), 0x01020304, "01 02 03 04", "240506123456.789"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gpsu);
        const QByteArray p = gpmf_with_gps(c.when, c.fix);
        // Three 8-byte headers (DEVC, STRM, GPSF) put the fix at offset 24, high byte first. The
        // GPSU header fills 28-35, so the time text starts at 36.
        EXPECT_EQ(p.mid(24, 4), hex(c.fix_bytes));
        EXPECT_EQ(p.mid(36), QByteArray(c.gpsu));
    }
    // The fix is stored in four unsigned bytes. The values just outside 0 to 4294967295 must
    // raise, not wrap: 4294967296 would otherwise be written as 0.
    EXPECT_THROW(gpmf_with_gps(utc(2026, 1, 1), -1), stamp_engine::ValueError);
    EXPECT_THROW(gpmf_with_gps(utc(2026, 1, 1), 4294967296), stamp_engine::ValueError);
}

TEST(Klv, PadsThePayloadToFourBytes) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "4B 45 59 53 63 01 00 00"},
        {"AA", "4B 45 59 53 63 01 00 01 AA 00 00 00"},
        {"AA BB CC", "4B 45 59 53 63 01 00 03 AA BB CC 00"},
        {"AA BB CC DD", "4B 45 59 53 63 01 00 04 AA BB CC DD"},
        {"AA BB CC DD EE", "4B 45 59 53 63 01 00 05 AA BB CC DD EE 00 00 00"},
    };
    for (const auto& [payload, want] : cases) {
        const QByteArray p = hex(payload);
        // With an item size of 1 the count equals the payload's length before padding: one byte AA
        // gives count 00 01 and then three zero bytes, while four bytes need none.
        EXPECT_EQ(detail::klv("KEYS", 'c', 1, static_cast<std::uint16_t>(p.size()), p), hex(want)) << payload;
    }
    // The count is written as passed, not taken from the payload, which is empty here.
    EXPECT_EQ(detail::klv("KEYS", 0, 1, 0x1234, {}).mid(6), hex("12 34"));
}

TEST(SrtTs, RoundsToTheMillisecond) {
    const std::pair<double, const char*> cases[] = {
        {0.0, "00:00:00,000"},       {1.0 / 30, "00:00:00,033"},    {2.0 / 30, "00:00:00,067"},
        {3661.5, "01:01:01,500"},    {359999.999, "99:59:59,999"},  {360000.0, "100:00:00,000"},
        {59.9996, "00:01:00,000"},
    };
    // Rounding happens before the split into fields, so 59.9996 carries over to 00:01:00,000 and
    // never shows 60 seconds. Hours grow past two digits instead of wrapping.
    for (const auto& [x, want] : cases) EXPECT_EQ(detail::srt_ts(x), QString::fromLatin1(want)) << x;
}

TEST(DjiSrt, FirstCuesAtThirtyFramesPerSecond) {
    const QString text = dji_srt_text(lt(2026, 10, 16, 14, 30, 58), 3, 30);
    const QStringList cues = text.split(QStringLiteral("\n\n"));
    ASSERT_EQ(cues.size(), 90);
    // Numbers start at 1 but times at 0: cue n runs from (n-1)/fps to n/fps. DiffTime is 1000/30 =
    // 33.3, cut to 33.
    EXPECT_EQ(cues[0], QStringLiteral("1\n00:00:00,000 --> 00:00:00,033\n<font size=\"28\">FrameCnt: 1, DiffTime: 33ms\n"
                                      "2026-10-16 14:30:58.000\n") +
                           CUE_TAIL);
    // The cue time is rounded while the clock line is cut.
    EXPECT_EQ(cues[2], QStringLiteral("3\n00:00:00,067 --> 00:00:00,100\n<font size=\"28\">FrameCnt: 3, DiffTime: 33ms\n"
                                      "2026-10-16 14:30:58.066\n") +
                           CUE_TAIL);
    // 89/30 = 2.9667 s rounds to 967, and the last cue ends exactly at the clip's length.
    EXPECT_TRUE(cues[89].startsWith(QStringLiteral("90\n00:00:02,967 --> 00:00:03,000\n")));
    // One line feed after the last cue, no empty line.
    EXPECT_TRUE(text.endsWith(CUE_TAIL + QLatin1Char('\n')));
    EXPECT_FALSE(text.endsWith(QStringLiteral("\n\n")));
}

TEST(DjiSrt, CueCountAndDiffTime) {
    struct Case {
        double seconds, fps;
        qsizetype cues;
        const char* diff;
    } cases[] = {
        {3, 30, 90, "DiffTime: 33ms"}, {3, 29.97, 89, "DiffTime: 33ms"}, {2, 25, 50, "DiffTime: 40ms"},
        {1, 60, 60, "DiffTime: 16ms"}, {0.5, 24, 12, "DiffTime: 41ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fps);
        const QString text = dji_srt_text(lt(2026, 10, 16), c.seconds, c.fps);
        // A partial frame gets no cue: 3 x 29.97 = 89.91 gives 89.
        EXPECT_EQ(text.count(QStringLiteral("FrameCnt: ")), c.cues);
        // Each cue carries the same cut value, the first included: 1000/60 = 16.67 gives 16,
        // 1000/24 = 41.67 gives 41.
        EXPECT_EQ(text.count(QString::fromLatin1(c.diff)), c.cues);
    }
    // No cues means an empty text, without even the final line feed.
    EXPECT_EQ(dji_srt_text(lt(2026, 10, 16), 0, 30), QString());
}

TEST(DjiSrt, ClockLinesCrossMidnight) {
    // Two frames per second over one second give two cues half a second apart, the second exactly
    // on midnight, so day, month and year must all roll over.
    const QString text = dji_srt_text(lt(2026, 12, 31, 23, 59, 59, 500000), 1, 2);
    EXPECT_TRUE(text.contains(QStringLiteral("\n2026-12-31 23:59:59.500\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\n2027-01-01 00:00:00.000\n")));
}

TEST(WriteDjiSrt, WritesUtf8WithoutBomAndNeverReplaces) {
    kf_test::TempDir dir;
    const QString path = dir.file(QStringLiteral("DJI_0001.SRT"));
    const auto start = lt(2026, 10, 16, 14, 30, 58);
    EXPECT_EQ(write_dji_srt(path, start, 1, 30), path);
    const QByteArray bytes = detail::read_whole_file(path);
    EXPECT_EQ(bytes, dji_srt_text(start, 1, 30).toUtf8());
    EXPECT_TRUE(bytes.startsWith("1\n00:00:00,000"));

    // Asks for 2 seconds instead of 1, so an overwrite would change the bytes compared next.
    EXPECT_THROW(write_dji_srt(path, start, 2, 30), stamp_engine::FileExistsError);
    EXPECT_EQ(detail::read_whole_file(path), bytes);
}

TEST(MakeGoproMp4, RefusesBeforeRunningAnything) {
    kf_test::TempDir dir;
    const QString taken = kf_test::write_file(dir.file(QStringLiteral("taken.MP4")), "mine");
    EXPECT_THROW(make_gopro_mp4(taken, lt(2026, 10, 16)), stamp_engine::FileExistsError);
    const QString out = dir.file(QStringLiteral("x.MP4"));
    // The path is free and the times are valid, so the fix of -1 is the one reason to refuse.
    EXPECT_THROW(make_gopro_mp4(out, lt(2026, 10, 16), utc(2026, 10, 16), 1, -1), stamp_engine::ValueError);
    EXPECT_FALSE(QFileInfo::exists(out));
}

}  // namespace
