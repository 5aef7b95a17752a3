// test-labels: unit
#include "stamp_engine/stamp/stamp_text.h"


#include "support/time_helpers.h"

#include <gtest/gtest.h>

#include <ostream>

#include <chrono>
#include <clocale>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>

using namespace stamp_engine;

// Readable failures: QString as its text.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
using namespace std::chrono;

using kf_test::wall;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

// Sets only the two format keys; everything else in the settings keeps its default. The keys go in
// unchecked, so a test can also pass one the tables lack, such as "hms13".
StampSettings formats(const char* date_fmt, const char* time_fmt) {
    StampSettings st;
    st.date_fmt = U(date_fmt);
    st.time_fmt = U(time_fmt);
    return st;
}

// Every test here runs as the program does on a German desktop: the GUI
// toolkit applies the system locale to the whole process, and start-up then
// pins the time category again.
class StampText : public ::testing::Test {
protected:
    // The order matters: setting LC_ALL overwrites every category, so a pin made before it would
    // be lost. When the locale is missing, the skip returns at once, and the test body does not
    // run.
    void SetUp() override {
        if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
        pin_time_locale();
    }
    // The locale belongs to the whole process, so it goes back to "C" here; otherwise tests
    // outside this fixture would run under German.
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

}  // namespace

TEST_F(StampText, PinnedTimeLocaleGivesEnglishUnderGerman) {
    // The locale really is German before the pin, or this test shows nothing.
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    // tm_mon counts from 0 and tm_year from 1900, so 11 and 126 mean December 2026.
    std::tm tm{};
    tm.tm_mon = 11;
    tm.tm_mday = 28;
    tm.tm_year = 126;
    tm.tm_hour = 13;
    char buf[64];
    // strftime returns 0 when the text does not fit and then leaves the buffer unspecified, so the
    // length is asserted before the buffer is compared.
    ASSERT_GT(std::strftime(buf, sizeof buf, "%B", &tm), 0u);
    ASSERT_STREQ(buf, "Dezember");

    // Setting LC_ALL above undid the pin from SetUp, so it has to be made again before any stamp
    // is formatted.
    pin_time_locale();
    EXPECT_EQ(format_stamp(wall(2026, 12, 28, 13, 5, 9), 0.0, formats("long", "hms12")),
              U("1:05:09 PM\nDecember 28, 2026"));
    // Only the time category is pinned: numbers keep the user's locale.
    EXPECT_STREQ(std::localeconv()->decimal_point, ",");
}

// Each row is checked twice: as a list of lines, time before date, and as the same lines joined by
// a newline.
TEST_F(StampText, StampLines) {
    struct Case {
        LocalTime at;
        double elapsed;
        const char* date_fmt;
        const char* time_fmt;
        QStringList lines;
    };
    const LocalTime noon = wall(2026, 12, 28, 12, 58, 58);
    // The elapsed rows fix the rounding: 3599.99995 shows 60:00 but 59.9 stays 00:59, so a tiny
    // shortfall is forgiven before the fraction is cut. Minutes in el_ms do not wrap into hours
    // (36000 / 60 = 600), and hours in el_hms grow past two digits (360000 / 3600 = 100). Negative
    // and NaN values count as zero.
    const Case cases[] = {
        {wall(2026, 12, 1, 13, 5, 9), 0.0, "short", "hms12", {U("1:05:09 PM"), U("Dec 1, 2026")}},
        {wall(2026, 12, 1, 0, 7, 9), 0.0, "none", "hms12", {U("12:07:09 AM")}},
        {wall(2026, 12, 1, 0, 7, 9), 0.0, "none", "hms24", {U("00:07:09")}},
        {wall(2026, 12, 1, 0, 7, 9), 0.0, "none", "hm12", {U("12:07 AM")}},
        {wall(2026, 12, 1, 23, 7, 9), 0.0, "none", "hm24", {U("23:07")}},
        {wall(2026, 3, 5, 9, 0, 0), 0.0, "mdy_slash", "none", {U("03/05/2026")}},
        {wall(2026, 3, 5, 9, 0, 0), 0.0, "long", "none", {U("March 5, 2026")}},
        {wall(2026, 3, 5, 9, 0, 0), 0.0, "dmy_slash", "none", {U("05/03/2026")}},
        {wall(2026, 3, 5, 9, 0, 0), 0.0, "ymd_slash", "none", {U("2026/03/05")}},
        {wall(2026, 3, 5, 9, 0, 0), 0.0, "mdy_dash", "none", {U("03-05-2026")}},
        {wall(2026, 3, 5, 9, 0, 0), 0.0, "dmy_dash", "none", {U("05-03-2026")}},
        {wall(2026, 3, 5, 9, 0, 0), 0.0, "ymd_dash", "none", {U("2026-03-05")}},
        // the fields as they stand: a fraction of a second never rounds up
        {wall(2026, 12, 31, 23, 59, 59, 999999), 0.0, "short", "hms24", {U("23:59:59"), U("Dec 31, 2026")}},
        // before 1970 the day still starts at midnight
        {wall(1969, 12, 31, 23, 59, 59, 500000), 0.0, "ymd_dash", "hms12", {U("11:59:59 PM"), U("1969-12-31")}},
        // the elapsed formats never read the wall time
        {noon, 3599.99995, "none", "el_ms", {U("60:00")}},
        {noon, 3599.99995, "none", "el_hms", {U("01:00:00")}},
        {noon, 59.9, "none", "el_ms", {U("00:59")}},
        {noon, -2.0, "none", "el_ms", {U("00:00")}},
        {noon, std::nan(""), "none", "el_hms", {U("00:00:00")}},
        {noon, 36000.0, "none", "el_ms", {U("600:00")}},
        {noon, 359999.0, "none", "el_hms", {U("99:59:59")}},
        {noon, 360000.0, "none", "el_hms", {U("100:00:00")}},
        {noon, 3661.5, "ymd_dash", "el_hms", {U("01:01:01"), U("2026-12-28")}},
        // no line for "none" or for a key the tables do not know
        {noon, 0.0, "none", "none", {}},
        {noon, 0.0, "ymd_dash", "none", {U("2026-12-28")}},
        {noon, 0.0, "ymd_dash", "hms13", {U("2026-12-28")}},
        {noon, 0.0, "%Y", "hms24", {U("12:58:58")}},
    };
    for (const Case& c : cases) {
        const StampSettings st = formats(c.date_fmt, c.time_fmt);
        // The elapsed value is part of the message because several rows share the same pair of
        // formats.
        EXPECT_EQ(stamp_lines(c.at, c.elapsed, st), c.lines) << c.date_fmt << " / " << c.time_fmt << " " << c.elapsed;
        EXPECT_EQ(format_stamp(c.at, c.elapsed, st), c.lines.join(QLatin1Char('\n')));
    }
}

// The elapsed seconds are added to the start as an instant, and only the sum is turned into local
// time. The zone's offset is therefore the one in force at the frame, not at the start, and both
// lines come from the same moment.
TEST_F(StampText, ExpectedText) {
    const Zone berlin = *Zone::named(U("Europe/Berlin"));
    // With no clock changes, 06:59:59 UTC plus 1 s is 07:00:00 UTC, which is midnight at this
    // offset.
    const Zone utc_minus_7 = Zone::fixed(hours{-7});
    struct Case {
        const char* name;
        SysTime start;  // UTC
        Zone zone;
        double elapsed;
        const char* date_fmt;
        const char* time_fmt;
        const char* text;
    };
    // Takes the count behind the calendar fields and relabels it as UTC; no zone conversion
    // happens, so the rows do not depend on the machine's zone.
    const auto utc = [](int y, unsigned mo, unsigned d, int h, int mi, int s, int us = 0) {
        return SysTime{wall(y, mo, d, h, mi, s, us).time_since_epoch()};
    };
    // 23:59:59.5 on 31 December in Berlin is 22:59:59.5 UTC.
    const SysTime new_year_eve = utc(2026, 12, 31, 22, 59, 59, 500000);
    // In spring, 00:59:59 UTC plus 1 s is 01:00:00 UTC, where Berlin moves from +1 to +2, so
    // 01:59:59 is followed by 03:00:00. In autumn the same sum moves from +2 to +1, and 02:59:59
    // is followed by 02:00:00. In the el_hms row the time line shows the elapsed hour, while the
    // date still comes from start plus elapsed, already 1 January.
    const Case cases[] = {
        {"last second of the year", new_year_eve, berlin, 0.0, "short", "hms12", "11:59:59 PM\nDec 31, 2026"},
        {"just before midnight", new_year_eve, berlin, 0.49, "short", "hms12", "11:59:59 PM\nDec 31, 2026"},
        {"midnight: time and date change together", new_year_eve, berlin, 0.5, "short", "hms12",
         "12:00:00 AM\nJan 1, 2027"},
        {"EPS carries a frame time just short of the second", new_year_eve, berlin, 0.49995, "ymd_dash", "hms24",
         "00:00:00\n2027-01-01"},
        // clocks go forward at 02:00 CET (01:00 UTC) on 29 March 2026
        {"before the spring change", utc(2026, 3, 29, 0, 59, 59), berlin, 0.5, "none", "hms24", "01:59:59"},
        {"first frame after the spring change", utc(2026, 3, 29, 0, 59, 59), berlin, 1.0, "none", "hms24",
         "03:00:00"},
        // clocks go back at 03:00 CEST (01:00 UTC) on 25 October 2026
        {"before the autumn change", utc(2026, 10, 25, 0, 59, 59), berlin, 0.0, "none", "hms24", "02:59:59"},
        {"first frame after the autumn change", utc(2026, 10, 25, 0, 59, 59), berlin, 1.0, "none", "hms24",
         "02:00:00"},
        {"an hour after the autumn change", utc(2026, 10, 25, 0, 59, 59), berlin, 3601.0, "none", "hms24",
         "03:00:00"},
        {"fixed offset", utc(2027, 1, 1, 6, 59, 59), utc_minus_7, 1.0, "ymd_dash", "hms24", "00:00:00\n2027-01-01"},
        // the instant is taken to the microsecond before the fraction goes
        {"microsecond rounding carries", utc(2026, 6, 1, 10, 0, 0), berlin, 0.9998999, "none", "hms24", "12:00:01"},
        {"elapsed formats use the elapsed, not the clock", new_year_eve, berlin, 3599.99995, "short", "el_hms",
         "01:00:00\nJan 1, 2027"},
        {"negative elapsed", new_year_eve, berlin, -2.0, "none", "el_ms", "00:00"},
        {"nothing chosen", new_year_eve, berlin, 0.0, "none", "none", ""},
    };
    for (const Case& c : cases) {
        // The zone is given both in the zoned start and in tz, so the two agree in every row.
        // Designated initializers must follow the order in which the fields are declared.
        StartInfo start{.start = ZonedTime{c.start, c.zone}, .source = U("test"), .key = U("custom"), .tz = c.zone};
        EXPECT_EQ(expected_text(start, c.elapsed, formats(c.date_fmt, c.time_fmt)), U(c.text)) << c.name;
    }
}

// The sample takes no time from the caller: it always shows 28 December 2026, 12:58:58, and an
// elapsed time of 36000 s, which is 600:00 in el_ms and 10:00:00 in el_hms.
TEST_F(StampText, SampleText) {
    struct Case {
        const char* date_fmt;
        const char* time_fmt;
        const char* text;
    };
    const Case cases[] = {
        {"short", "hms12", "12:58:58 PM\nDec 28, 2026"},
        {"none", "hms12", "12:58:58 PM"},
        {"none", "hm12", "12:58 PM"},
        {"none", "hms24", "12:58:58"},
        {"none", "hm24", "12:58"},
        {"none", "el_ms", "600:00"},
        {"none", "el_hms", "10:00:00"},
        {"long", "none", "December 28, 2026"},
        {"short", "none", "Dec 28, 2026"},
        {"mdy_slash", "none", "12/28/2026"},
        {"dmy_slash", "none", "28/12/2026"},
        {"ymd_slash", "none", "2026/12/28"},
        {"mdy_dash", "none", "12-28-2026"},
        {"dmy_dash", "none", "28-12-2026"},
        {"ymd_dash", "none", "2026-12-28"},
        {"none", "none", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sample_text(formats(c.date_fmt, c.time_fmt)), U(c.text)) << c.date_fmt << " / " << c.time_fmt;
}

TEST_F(StampText, HasStamp) {
    struct Case {
        const char* date_fmt;
        const char* time_fmt;
        bool has;
    };
    // One known key is enough, so "long" with the unknown "hms13" still has a stamp. Unknown and
    // empty keys count like "none", and two of them together give false.
    const Case cases[] = {
        {"short", "hms12", true}, {"none", "el_ms", true},  {"long", "none", true},
        {"long", "hms13", true},  {"none", "none", false}, {"bogus", "none", false},
        {"none", "", false},      {"", "bogus", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(has_stamp(formats(c.date_fmt, c.time_fmt)), c.has) << c.date_fmt << " / " << c.time_fmt;
}

TEST_F(StampText, ColumnOf) {
    struct Case {
        const char* position;
        const char* column;
    };
    // Only the exact position keys count, and anything else falls back to the left column. The
    // last letter alone does not decide: "xr" gives "l". Case and trailing spaces matter too, and
    // the middle is "c", not "mc".
    const Case cases[] = {
        {"tl", "l"}, {"ml", "l"}, {"bl", "l"}, {"tc", "c"}, {"bc", "c"}, {"c", "c"}, {"tr", "r"},
        {"mr", "r"}, {"br", "r"}, {"xr", "l"}, {"", "l"},   {"BR", "l"}, {"br ", "l"}, {"mc", "l"},
    };
    for (const Case& c : cases) EXPECT_EQ(column_of(U(c.position)), U(c.column)) << c.position;
}

// Needs no locale fixture, since the format strings are only rewritten and compared here, never
// used to format a time.
TEST(Nz, RewritesOnlyTheNoZeroMarker) {
    struct Case {
        const char* in;
        const char* out;
    };
    // "%#" is the Windows way to drop a leading zero and "%-" the glibc one. The replacement is
    // purely textual: in "%##d" only the "#" right after the percent sign changes, and in "%%#d"
    // the second percent sign still pairs with the "#", although "%%" is an escaped percent sign
    // to strftime.
    const Case cases[] = {
        {"%#I:%M %p", "%-I:%M %p"}, {"%B %#d, %Y", "%B %-d, %Y"}, {"%H:%M", "%H:%M"},
        {"", ""},                   {"%##d", "%-#d"},            {"%%#d", "%%-d"},
    };
    for (const Case& c : cases) EXPECT_EQ(nz(U(c.in)), U(c.out)) << c.in;
    // The tables in use are the rewritten ones.
    EXPECT_EQ(TIME_FMT.at(U("hms12")), U("%-I:%M:%S %p"));
    EXPECT_EQ(DATE_FMT.at(U("long")), U("%B %-d, %Y"));
}
