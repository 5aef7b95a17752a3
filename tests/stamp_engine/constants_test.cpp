// test-labels: unit
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/jobs/encode_run.h"
#include "stamp_engine/jobs/encoder_choice.h"
#include "stamp_engine/jobs/output_names.h"
#include "stamp_engine/probe/probe.h"
#include "stamp_engine/stamp/font_table.h"
#include "stamp_engine/stamp/stamp_text.h"
#include "stamp_engine/start_time/name_dates.h"
#include "stamp_engine/start_time/srt_log.h"
#include "stamp_engine/start_time/start_time.h"

#include <gtest/gtest.h>

#include <clocale>
#include <ctime>

using namespace stamp_engine;

// Pins the engine's constant tables and text patterns to exact values, so an edit to one shows up
// as a failed test. The tests read tables and patterns that are shared by the whole engine. One of
// them also changes the process-wide LC_TIME setting and relies on pin_time_locale to put it back
// to C. The format tests go together: nz turns the %# flag into %-, and the tables must hold the
// %- form.
TEST(Constants, FormatTablesRewrittenForThisCLibrary) {
    EXPECT_EQ(DATE_FMT.at(QStringLiteral("long")), QStringLiteral("%B %-d, %Y"));
    EXPECT_EQ(DATE_FMT.at(QStringLiteral("short")), QStringLiteral("%b %-d, %Y"));
    EXPECT_EQ(DATE_FMT.at(QStringLiteral("ymd_dash")), QStringLiteral("%Y-%m-%d"));
    EXPECT_EQ(DATE_FMT.at(QStringLiteral("none")), QString());
    EXPECT_EQ(TIME_FMT.at(QStringLiteral("hms12")), QStringLiteral("%-I:%M:%S %p"));
    EXPECT_EQ(TIME_FMT.at(QStringLiteral("hm12")), QStringLiteral("%-I:%M %p"));
    EXPECT_EQ(TIME_FMT.at(QStringLiteral("el_ms")), QStringLiteral("ELAPSED_MS"));
    EXPECT_EQ(TIME_FMT.at(QStringLiteral("none")), QString());
    // These two stop the test on a wrong size, because TIME_FORMATS[0] is read next and must
    // exist.
    ASSERT_EQ(DATE_FORMATS.size(), 9u);
    ASSERT_EQ(TIME_FORMATS.size(), 7u);
    EXPECT_EQ(TIME_FORMATS[0].label, QStringLiteral("h:mm:ss AM/PM"));
    for (const auto& r : DATE_FORMATS) EXPECT_FALSE(r.pattern.contains(QStringLiteral("%#")));
    for (const auto& r : TIME_FORMATS) EXPECT_FALSE(r.pattern.contains(QStringLiteral("%#")));
}

// The hyphens of %Y-%m-%d must come through untouched, and two flags in a row are both rewritten.
TEST(Constants, NzRewritesOnlyTheFlag) {
    EXPECT_EQ(nz(QStringLiteral("%#I:%M %p")), QStringLiteral("%-I:%M %p"));
    EXPECT_EQ(nz(QStringLiteral("%Y-%m-%d")), QStringLiteral("%Y-%m-%d"));
    EXPECT_EQ(nz(QStringLiteral("%#%#d")), QStringLiteral("%-%-d"));
    EXPECT_EQ(nz(QString()), QString());
}

TEST(Constants, TimeLocaleStaysCAfterLoad) {
    // A German LC_TIME set by the desktop must not reach our own dates once
    // pin_time_locale has run.
    if (!std::setlocale(LC_TIME, "de_DE.UTF-8")) std::setlocale(LC_TIME, "C.UTF-8");
    pin_time_locale();
    std::tm tm{};
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 mean December 2026; hour 15 gives
    // the PM.
    tm.tm_year = 126; tm.tm_mon = 11; tm.tm_mday = 1; tm.tm_hour = 15;
    char buf[64];
    const char* fmt = "%B %-d, %Y %p";  // the GNU flag our tables use
    std::strftime(buf, sizeof buf, fmt, &tm);
    EXPECT_STREQ(buf, "December 1, 2026 PM");
}

TEST(Constants, PlatformTablesAreLinux) {
    EXPECT_EQ(DEFAULT_FONT, QStringLiteral("Liberation Sans"));
    ASSERT_EQ(FONT_FILES.size(), 5u);
    EXPECT_EQ(FONT_FILES[1].files[3], QStringLiteral("DejaVuSans-BoldOblique.ttf"));
    // With no GPU encoders and one entry in the order, libopenh264 is the only encoder these two
    // tables offer.
    EXPECT_TRUE(GPU_ENCODERS.empty());
    ASSERT_EQ(ENCODER_ORDER.size(), 1u);
    EXPECT_EQ(ENCODER_ORDER[0], QStringLiteral("libopenh264"));
    EXPECT_EQ(CPU_LABEL, QStringLiteral("CPU (OpenH264)"));
    EXPECT_TRUE(NO_ENCODER_MESSAGE.startsWith(QStringLiteral("The OpenH264 video encoder (downloaded from Cisco)")));
    EXPECT_TRUE(NO_ENCODER_MESSAGE.endsWith(QLatin1Char('.')));
}

TEST(Constants, FileTypeSets) {
    EXPECT_EQ(INPUT_EXTS.size(), 64u);
    EXPECT_EQ(PHOTO_EXTS.size(), 10u);
    EXPECT_EQ(NON_VIDEO_EXTS.size(), 76u);
    for (const auto& e : INPUT_EXTS) EXPECT_EQ(NON_VIDEO_EXTS.count(e), 0u) << e.toStdString();
    // The photo types must stay at the end of INPUT_EXTS: indexes 54 to 63 are its last 10
    // entries, as many as PHOTO_EXTS holds.
    for (std::size_t i = 54; i < INPUT_EXTS.size(); ++i) EXPECT_EQ(PHOTO_EXTS.count(INPUT_EXTS[i]), 1u);
    EXPECT_EQ(RAW_FORMATS.size(), 15u);
    EXPECT_EQ(RAW_FORMATS.at(QStringLiteral("jpeg_pipe")), QStringLiteral("mjpeg"));
    EXPECT_EQ(SOURCE_SHORT.size(), 13u);
}

TEST(Constants, Patterns) {
    struct Case {
        const QRegularExpression& re;
        const char* text;
        bool matches;
    };
    const Case cases[] = {
        {STAMPED_RE(), "clip_stamped", true},
        {STAMPED_RE(), "clip_STAMPED", true},
        {STAMPED_RE(), "clip_stamped (2)", true},
        {STAMPED_RE(), "clip_stamped2", false},
        {STAMPED_RE(), "clip_stamped (x)", false},
        {IMAGE_FORMAT_RE(), "image2", true},
        {IMAGE_FORMAT_RE(), "png_pipe", true},
        {IMAGE_FORMAT_RE(), "gif", true},
        {IMAGE_FORMAT_RE(), "apng", true},
        {IMAGE_FORMAT_RE(), "webp", true},
        {IMAGE_FORMAT_RE(), "image2pipe", false},
        {IMAGE_FORMAT_RE(), "gif_x", false},
        {detail::FN_24H(), "20261016_143005", true},
        {detail::FN_24H(), "2026-10-16 14-30-05", true},
        {detail::FN_24H(), "PXL_20261016_143005123", true},
        {detail::FN_24H(), "120261016_143005", false},
        {detail::FN_12H(), "Screen Recording 2026-10-16 at 2.30.05 PM", true},
        {detail::SRT_CUE(), "00:00:01,000 --> 00:00:02,000", true},
        {detail::SRT_TIME(), "2026-10-16 14:30:05.123", true},
        {detail::OS_NOISE(), "  IOServiceMatching failed for: AppleParavirtGPU ", true},
        {detail::OS_NOISE(), "Error opening input", false},
    };
    // hasMatch finds a match anywhere in the text, so the limits come from the patterns:
    // "clip_stamped2" fails on what follows the suffix, "120261016_143005" on the digit before the
    // year.
    for (const auto& c : cases)
        EXPECT_EQ(c.re.match(QString::fromUtf8(c.text)).hasMatch(), c.matches) << c.text;
    // Groups 1 to 6 run from year to second. In 143005123 the last group takes 05 and leaves the
    // milliseconds 123 out.
    const auto m = detail::FN_24H().match(QStringLiteral("PXL_20261016_143005123"));
    EXPECT_EQ(m.captured(1), QStringLiteral("2026"));
    EXPECT_EQ(m.captured(6), QStringLiteral("05"));
}
