// test-labels: unit
// Dates in file names: the 12- and 24-hour forms, which candidate wins,
// Unicode digits, the stem rule and Pixel names in UTC.
#include "stamp_engine/start_time/name_dates.h"

#include <gtest/gtest.h>

#include <random>

using namespace stamp_engine;

namespace {

QString u(const char* text) { return QString::fromUtf8(text); }

std::string wall_text(LocalTime t) { return date::format("%F %T", t); }

struct NameCase {
    const char* path;
    const char* when;   // "" for nothing; "%F %T" with microseconds
    const char* text;   // the matched piece
    bool utc;
};

TEST(FilenameTime, ReadsTheFirstValidDateInTheStem) {
    const NameCase cases[] = {
        {"/v/20261016_143005.mp4", "2026-10-16 14:30:05.000000", "20261016_143005", false},
        {"/v/2026-10-16 14-30-05.mov", "2026-10-16 14:30:05.000000", "2026-10-16 14-30-05", false},
        {"2026_1016_143005_001.MP4", "2026-10-16 14:30:05.000000", "2026_1016_143005", false},
        {"NVR_ch1_20261016143005_20261016150000.dav", "2026-10-16 14:30:05.000000", "20261016143005", false},
        {"VID 2026.10.16T14h30m05.mkv", "2026-10-16 14:30:05.000000", "2026.10.16T14h30m05", false},
        {"x_2026-10-16 - 14:30:05.mp4", "2026-10-16 14:30:05.000000", "2026-10-16 - 14:30:05", false},
        // Pixel names are UTC; the milliseconds belong to the text, not the time.
        {"/p/PXL_20261016_143005123.mp4", "2026-10-16 14:30:05.000000", "20261016_143005123", true},
        {"pxl_20261016_143005123.mp4", "2026-10-16 14:30:05.000000", "20261016_143005123", true},
        {"VID_PXL_20261016_143005123.mp4", "2026-10-16 14:30:05.000000", "20261016_143005123", false},
        // The 12-hour form of screen recordings.
        {"Screen Recording 2026-10-16 at 2.30.05 PM.mov", "2026-10-16 14:30:05.000000",
         "2026-10-16 at 2.30.05 PM", false},
        {"Screen Recording 2026-10-16 at 12.05.00 AM.mov", "2026-10-16 00:05:00.000000",
         "2026-10-16 at 12.05.00 AM", false},
        {"Screen Recording 2026-10-16 at 12.05.00 pm.mov", "2026-10-16 12:05:00.000000",
         "2026-10-16 at 12.05.00 pm", false},
        {"Screen Recording 2026-10-16 at 2:30:05PM.mov", "2026-10-16 14:30:05.000000",
         "2026-10-16 at 2:30:05PM", false},
        {"Rec 2026-10-16 at 13.00.00 AM.mov", "2026-10-16 01:00:00.000000", "2026-10-16 at 13.00.00 AM", false},
        {"Rec 2026-10-16 at 13.00.00 PM.mov", "2026-10-16 13:00:00.000000", "2026-10-16 at 13.00.00 PM", false},
        {"Screen Recording 2026-10-16 AT 2.30.05 PM.mov", "", "", false},
        // Only the first 12-hour match is looked at, even when it is invalid.
        {"Rec 2026-13-16 at 2.30.05 PM and 2026-10-16 at 3.00.00 PM.mov", "", "", false},
        // An impossible first date yields to the next; years before 1990 are nothing.
        {"20260230_100000 20260301_100000.mp4", "2026-03-01 10:00:00.000000", "20260301_100000", false},
        {"19850101_120000.mp4", "", "", false},
        {"19900101_000000.mp4", "1990-01-01 00:00:00.000000", "19900101_000000", false},
        {"20261016_235960.mp4", "", "", false},
        {"20240229_120000.mp4", "2024-02-29 12:00:00.000000", "20240229_120000", false},
        {"20230229_120000.mp4", "", "", false},
        // A time after the last dot goes with the extension.
        {"20261016.143005", "", "", false},
        // Digits glued to either end refuse the match.
        {"x120261016_143005.mp4", "", "", false},
        {"20261016_1430051234.mp4", "", "", false},
        // A leading dot does not start an extension.
        {"/v/.20261016_143005", "2026-10-16 14:30:05.000000", "20261016_143005", false},
        // Folders are never searched.
        {"/v/20261016_143005/clip.mp4", "", "", false},
        // A backslash is an ordinary file-name character here, not a folder.
        {"/v/cam\\20261016_143005.mp4", "2026-10-16 14:30:05.000000", "20261016_143005", false},
        {"", "", "", false},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.path);
        const auto got = filename_time(u(c.path));
        if (!*c.when) {
            EXPECT_FALSE(got.has_value()) << wall_text(got->when);
            continue;
        }
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(wall_text(got->when), c.when);
        EXPECT_EQ(got->text, u(c.text));
        EXPECT_EQ(got->utc, c.utc);
    }
}

TEST(FilenameTime, LeftmostCandidateWinsAcrossForms) {
    // A 24-hour date left of a 12-hour one wins, and the other way round.
    auto a = filename_time(u("20250101_080000 Rec 2026-10-16 at 2.30.05 PM.mov"));
    ASSERT_TRUE(a);
    EXPECT_EQ(wall_text(a->when), "2025-01-01 08:00:00.000000");
    auto b = filename_time(u("Rec 2026-10-16 at 2.30.05 PM 20250101_080000.mov"));
    ASSERT_TRUE(b);
    EXPECT_EQ(wall_text(b->when), "2026-10-16 14:30:05.000000");
}

TEST(FilenameTime, UnicodeDigitsCountByTheirValue) {
    struct DigitCase {
        const char* name;
        const char* when;
    };
    const DigitCase cases[] = {
        // The century is written "19" or "20" in ASCII; every other digit
        // may be of any script. Arabic-Indic digits:
        {"20\u0662\u0666\u0661\u0660\u0661\u0666_\u0661\u0664\u0663\u0660\u0660\u0665.mp4",
         "2026-10-16 14:30:05.000000"},
        // Full-width digits.
        {"20\uFF12\uFF16\uFF11\uFF10\uFF11\uFF16_\uFF11\uFF14\uFF13\uFF10\uFF10\uFF15.mp4",
         "2026-10-16 14:30:05.000000"},
        // Devanagari digits mixed with ASCII.
        {"2026\u0967\u0966\u0967\u096C_143005.mp4", "2026-10-16 14:30:05.000000"},
        // Mathematical bold digits lie outside the basic plane.
        {"20\U0001D7D0\U0001D7D41016_143005.mp4", "2026-10-16 14:30:05.000000"},
        {"Rec 20\u0662\u0666-10-16 at \u0662.30.05 PM.mov", "2026-10-16 14:30:05.000000"},
        // A century in another script is no year.
        {"\u0662\u0660\u0662\u0666\u0661\u0660\u0661\u0666_\u0661\u0664\u0663\u0660\u0660\u0665.mp4", ""},
        // A Unicode digit glued in front still refuses the match.
        {"\u0661" "20261016_143005.mp4", ""},
        // Superscript two is a digit value but not a decimal digit.
        {"\u00B2" "0261016_143005.mp4", ""},
    };
    for (const DigitCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = filename_time(u(c.name));
        if (!*c.when) {
            EXPECT_FALSE(got.has_value());
            continue;
        }
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(wall_text(got->when), c.when);
    }
}

TEST(FilenameTime, NameThatIsNotUtf8KeepsItsDate) {
    // A Latin-1 byte as the engine carries it: a lone surrogate.
    const QString name = u("/v/caf") + QChar(char16_t(0xDCE9)) + u("_20261016_143005.mp4");
    const auto got = filename_time(name);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(wall_text(got->when), "2026-10-16 14:30:05.000000");
    EXPECT_EQ(got->text, u("20261016_143005"));
    // A lone high surrogate at the very end, and a valid pair, change nothing.
    EXPECT_TRUE(filename_time(u("20261016_143005_") + QChar(char16_t(0xD800))));
    EXPECT_TRUE(filename_time(u("\U0001F600_20261016_143005")));
}

TEST(NameStem, DropsOnlyTheLastExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/a/b/clip.tar.gz", "clip.tar"}, {"clip", "clip"}, {".hidden", ".hidden"},
        {"..two.mp4", "..two"},           {"name.", "name"}, {"/a.b/clip", "clip"},
        {"a\\b.mp4", "a\\b"},
    };
    for (const auto& [path, stem] : cases) EXPECT_EQ(detail::name_stem(u(path)), u(stem)) << path;
}

TEST(FilenameTime, RandomNamesNeverFail) {
    // Names built from the characters the patterns care about, plus any
    // code point, so the search runs into every partial form.
    const char32_t alphabet[] = {U'0', U'1', U'2', U'9', U'_', U'-', U'.', U' ', U'T', U'h', U'm', U':',
                                 U'a', U't', U'P', U'M', U'/', U'\u0662', U'\uFF11', U'\U0001D7D0', U'\uFFFD'};
    std::mt19937 rng(1234);
    for (int i = 0; i < 20000; ++i) {
        std::u32string name;
        const int len = std::uniform_int_distribution<int>(0, 60)(rng);
        for (int k = 0; k < len; ++k) {
            if (rng() % 8 == 0) name.push_back(char32_t(std::uniform_int_distribution<unsigned>(1, 0x10FFFF)(rng)));
            else name.push_back(alphabet[rng() % std::size(alphabet)]);
        }
        if (rng() % 3 == 0) name = U"20261016_1430" + name;
        const auto got = filename_time(QString::fromUcs4(name.data(), qsizetype(name.size())));
        if (got) {
            const auto ymd = date::year_month_day{date::floor<date::days>(got->when)};
            EXPECT_GE(int(ymd.year()), 1990);
            EXPECT_LE(int(ymd.year()), 2100);
            EXPECT_FALSE(got->text.isEmpty());
        }
    }
}

}  // namespace
