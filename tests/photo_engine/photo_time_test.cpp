// test-labels: unit
// A photo's capture time: the EXIF date and offset readers as tables, the
// choice among the EXIF tags on hand-written EXIF blocks, and the start
// record for each source under chosen PC zones.
#include "photo_engine/photo_time.h"

#include "exif_block_fixture.h"
#include "photo_engine/photo_files.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/start_time/local_zone.h"
#include "stamp_engine/start_time/name_dates.h"
#include "support/fake_tools.h"
#include "support/pc_zone.h"
#include "support/test_support.h"
#include "support/time_helpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

using namespace photo_engine;
using namespace stamp_engine;
using namespace std::chrono_literals;
using kf_test::PcZone;
using kf_test::utc;
using kf_test::wall;

namespace {

QString q(const char* s) { return QString::fromUtf8(s); }

// Gives an absent time the text "none", so two absent times compare equal, an absent one never
// equals a real one, and a failed check prints readable dates instead of raw optionals.
std::string show(const std::optional<LocalTime>& t) {
    return t ? date::format("%F %T", *t) : std::string("none");
}

}  // namespace

// The rows fix the reader's limits. Years run from 1990 to 2100, the calendar is checked (29
// February passes in 2024 and fails in 2026), and text after full seconds is ignored, so "+02:00"
// there does not move the wall clock. The colon form may stop at the minute, which is why
// "2026:10:16 14:30:60" still gives 14:30:00, while the hyphen and T forms need valid seconds and
// give nothing for :60.
TEST(PhotoTime, ExifDateTable) {
    const LocalTime base = wall(2026, 10, 16, 14, 30, 5);
    const struct {
        const char* name;
        // May hold text, bytes, an integer, a real or no value. Text and bytes can yield a date; a
        // number is refused even when it looks like a year, as 2026 does.
        ExifValue value;
        // Empty where the value has to be refused rather than repaired or guessed at.
        std::optional<LocalTime> expected;
    } cases[] = {
        {"colon form", q("2026:10:16 14:30:05"), base},
        {"hyphen form", q("2026-10-16 14:30:05"), base},
        {"colon form to the minute", q("2026:10:16 14:30"), wall(2026, 10, 16, 14, 30, 0)},
        {"ISO form with T", q("2026-10-16T14:30:05"), base},
        {"hyphens to the minute refused", q("2026-10-16 14:30"), std::nullopt},
        {"fraction after the seconds", q("2026:10:16 14:30:05.123"), base},
        {"zone suffix after the seconds", q("2026:10:16 14:30:05+02:00"), base},
        {"ISO with zone suffix", q("2026-10-16T14:30:05Z"), base},
        {"blanks around", q("  2026:10:16 14:30:05 \t"), base},
        {"trailing NUL", QString::fromLatin1("2026:10:16 14:30:05\0", 20), base},
        {"one-digit fields", q("2026:1:6 4:3:5"), wall(2026, 1, 6, 4, 3, 5)},
        {"all zeros", q("0000:00:00 00:00:00"), std::nullopt},
        {"all blanks", q("                   "), std::nullopt},
        {"empty text", q(""), std::nullopt},
        {"no value", ExifValue{}, std::nullopt},
        {"empty bytes", QByteArray(), std::nullopt},
        {"a number", std::int64_t{2026}, std::nullopt},
        {"a real", 2026.5, std::nullopt},
        {"year 1989", q("1989:12:31 23:59:59"), std::nullopt},
        {"year 1990", q("1990:01:01 00:00:00"), wall(1990, 1, 1)},
        {"year 2100", q("2100:12:31 23:59:59"), wall(2100, 12, 31, 23, 59, 59)},
        {"year 2101", q("2101:01:01 00:00:00"), std::nullopt},
        {"30 February", q("2026:02:30 10:00:00"), std::nullopt},
        {"29 February of a leap year", q("2024:02:29 10:00:00"), wall(2024, 2, 29, 10)},
        {"29 February otherwise", q("2026:02:29 10:00:00"), std::nullopt},
        {"month 13", q("2026:13:01 10:00:00"), std::nullopt},
        {"hour 24", q("2026:10:16 24:00:00"), std::nullopt},
        {"leap second, colon form: read to the minute", q("2026:10:16 14:30:60"), wall(2026, 10, 16, 14, 30, 0)},
        {"leap second, hyphen form", q("2026-10-16 14:30:60"), std::nullopt},
        {"leap second, ISO form", q("2026-10-16T14:30:60"), std::nullopt},
        {"lower-case t", q("2026-10-16t14:30:05"), std::nullopt},
        {"two blanks", q("2026:10:16  14:30:05"), std::nullopt},
        {"slashes", q("2026/10/16 14:30:05"), std::nullopt},
        {"bytes", QByteArray("2026:10:16 14:30:05"), base},
        {"bytes with NUL", QByteArray("2026:10:16 14:30:05\0", 20), base},
        {"bytes with stray high bytes", QByteArray("\xff" "2026:10:16 14:30:05\xc3\xa9"), base},
        {"future time accepted", q("2099:01:01 00:00:00"), wall(2099, 1, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both sides go through show(), so a refused value that was wrongly read prints the date
        // it was read as.
        EXPECT_EQ(show(_parse_exif_dt(c.value)), show(c.expected));
    }
}

// An offset needs an ASCII sign, two digits, a colon and two digits, with blanks allowed around
// it. Minutes stop at 59 and the whole offset at 14:00 either way, so "+14:00" gives 840 but
// "+14:01" gives nothing. The last row starts with a Unicode minus sign, which is refused.
TEST(PhotoTime, OffsetTable) {
    const struct {
        const char* text;
        // The sign covers hours and minutes together: "-03:30" is -(3 * 60 + 30) = -210, not -180
        // + 30 = -150.
        std::optional<int> minutes;  // nothing: no offset
    } cases[] = {
        {"+00:00", 0},      {"-00:00", 0},      {"-04:00", -240},  {"+05:30", 330},    {"+05:45", 345},
        {"+14:00", 840},    {"-14:00", -840},   {"+14:01", {}},    {"-15:00", {}},     {"+05:59", 359},
        {"+05:60", {}},     {"+05:99", {}},     {"-00:75", {}},    {"0400", {}},       {"+0400", {}},
        {"+4:00", {}},      {"+04:00:00", {}},  {"Z", {}},         {"", {}},           {" +02:00 ", 120},
        {"\t-03:30\n", -210}, {"+aa:bb", {}},   {"04:00 ", {}},    {"+04-00", {}},     {"\xe2\x88\x92" "04:00", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto z = _parse_offset(q(c.text));
        // Has to be an ASSERT: the lines below dereference c.minutes whenever z is set, and that
        // is valid once both are known to agree. A mismatch ends the whole test, so later rows are
        // not tried.
        ASSERT_EQ(z.has_value(), c.minutes.has_value());
        if (z) {
            // Even "+00:00" must come back as a fixed offset and not as a named zone;
            // detect_photo_start decides later whether the PC's own zone can stand in for it.
            EXPECT_TRUE(z->is_fixed());
            EXPECT_EQ(z->fixed_offset(), std::chrono::minutes{*c.minutes});
        }
    }
    // A null QString is checked apart from the table, because q("") gives an empty string that is
    // not null.
    EXPECT_FALSE(_parse_offset(QString()));
}

// The preference among the three date tags, and which offset goes with
// which, on EXIF blocks that hold just those tags.
TEST(PhotoTime, ExifTagChoiceTable) {
    using kf_test::exif_ascii;
    using kf_test::ExifEntry;
    // The three dates differ by one second, so the seconds in the result show which tag was
    // chosen: 05 for the original, 06 for the digitized date, 07 for DateTime.
    const std::string orig = "2026:10:16 14:30:05", digi = "2026:10:16 14:30:06", plain = "2026:10:16 14:30:07";
    const struct {
        const char* name;
        // Entries of the main directory. T_DATETIME counts here and nowhere else; T_ORIGINAL
        // placed here is ignored.
        std::vector<ExifEntry> ifd0;
        // Entries of the EXIF sub-directory, where the original and digitized dates are looked up.
        // The offsets are stored here too, including T_OFF, although the DateTime it belongs to
        // sits in the main directory.
        std::vector<ExifEntry> sub;
        std::optional<LocalTime> when;
        // The expected text after trimming, still unparsed. It is empty when the chosen date has
        // no offset of its own, even if another date's offset is present.
        const char* offset;
        const char* tag;
    } cases[] = {
        {"original with its offset",
         {exif_ascii(T_DATETIME, plain)},
         {exif_ascii(T_ORIGINAL, orig), exif_ascii(T_OFF_ORIGINAL, "-04:00"), exif_ascii(T_DIGITIZED, digi)},
         wall(2026, 10, 16, 14, 30, 5), "-04:00", "DateTimeOriginal"},
        {"original takes no other offset",
         {},
         {exif_ascii(T_ORIGINAL, orig), exif_ascii(T_OFF, "+01:00"), exif_ascii(T_OFF_DIGITIZED, "+02:00")},
         wall(2026, 10, 16, 14, 30, 5), "", "DateTimeOriginal"},
        {"offset text trimmed", {}, {exif_ascii(T_ORIGINAL, orig), exif_ascii(T_OFF_ORIGINAL, " +05:30 ")},
         wall(2026, 10, 16, 14, 30, 5), "+05:30", "DateTimeOriginal"},
        {"offset stored as bytes", {}, {exif_ascii(T_ORIGINAL, orig), kf_test::exif_bytes(T_OFF_ORIGINAL, "+05:30")},
         wall(2026, 10, 16, 14, 30, 5), "+05:30", "DateTimeOriginal"},
        {"unusable original: digitized", {exif_ascii(T_DATETIME, plain)},
         {exif_ascii(T_ORIGINAL, "0000:00:00 00:00:00"), exif_ascii(T_DIGITIZED, digi),
          exif_ascii(T_OFF_DIGITIZED, "+02:00"), exif_ascii(T_OFF_ORIGINAL, "-04:00")},
         wall(2026, 10, 16, 14, 30, 6), "+02:00", "DateTimeDigitized"},
        {"blank original and digitized: DateTime with OffsetTime", {exif_ascii(T_DATETIME, plain)},
         {exif_ascii(T_ORIGINAL, "                   "), exif_ascii(T_DIGITIZED, "2026:02:30 10:00:00"),
          exif_ascii(T_OFF, "+09:00")},
         wall(2026, 10, 16, 14, 30, 7), "+09:00", "DateTime"},
        {"DateTime alone, no sub-directory", {exif_ascii(T_DATETIME, plain)}, {},
         wall(2026, 10, 16, 14, 30, 7), "", "DateTime"},
        {"date stored as bytes", {}, {kf_test::exif_bytes(T_ORIGINAL, orig + std::string("\0", 1))},
         wall(2026, 10, 16, 14, 30, 5), "", "DateTimeOriginal"},
        {"DateTime in the sub-directory does not count", {},
         {exif_ascii(T_DATETIME, plain)}, std::nullopt, "", ""},
        {"original in the main directory does not count",
         {exif_ascii(T_ORIGINAL, orig)}, {}, std::nullopt, "", ""},
        {"nothing usable", {exif_ascii(T_DATETIME, "1980:01:01 00:00:00")}, {exif_ascii(T_ORIGINAL, "junk")},
         std::nullopt, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row is written out as a real EXIF block and parsed again, so the choice is tested
        // on values as Exif delivers them, text and bytes alike.
        const ExifTime got = _exif_time(Exif::from_block(kf_test::exif_block(c.ifd0, c.sub)));
        EXPECT_EQ(show(got.when), show(c.when));
        EXPECT_EQ(got.offset, q(c.offset));
        EXPECT_EQ(got.tag, q(c.tag));
    }
    // With no directories at all the result equals a default ExifTime: no date, no offset and no
    // tag, and nothing is thrown.
    EXPECT_EQ(_exif_time(Exif()), ExifTime{});
}

// This is the form in which the time travels in the "exif_time" tag. Its reader is stricter than
// _parse_exif_dt: "2026-10-16 14:30:05" is a valid camera date in the table above but is refused
// here, since the T is required.
TEST(PhotoTime, ProbeFormRoundTrip) {
    const LocalTime t = wall(2026, 10, 16, 14, 30, 5);
    EXPECT_EQ(photo_engine::detail::exif_time_text(t), q("2026-10-16T14:30:05"));
    EXPECT_EQ(photo_engine::detail::read_exif_time_text(q("2026-10-16T14:30:05")), t);
    // Each text breaks one rule: colons in the date, a blank for the T, no seconds, a day that
    // does not exist, a zone suffix, and no date at all.
    for (const char* bad : {"2026:10:16 14:30:05", "2026-10-16 14:30:05", "2026-10-16T14:30", "2026-02-30T10:00:00",
                            "2026-10-16T14:30:05Z", "x"})
        EXPECT_FALSE(photo_engine::detail::read_exif_time_text(q(bad))) << bad;
}

namespace {

// A photo with no EXIF tags and no date in its default name, so detect_photo_start falls through
// to mtime unless the caller adds a better source.
MediaInfo photo(const QString& path = q("/photos/holiday.jpg")) {
    MediaInfo m{};
    m.path = path;
    m.fmt_name = q("photo");
    m.vcodec = q("jpeg");
    m.nb_frames = 1;
    // The .75 is there for the file date check, which expects the fraction to be dropped and not
    // rounded up to :33.
    m.mtime = 1782913532.75;  // 2026-07-01 13:45:32.75 UTC
    return m;
}

// A nullopt offset or tag leaves the key out, while "" stores an empty value; the rows use both,
// as both must mean "not recorded". The time is stored unchecked, so a test can also pass a
// malformed one.
MediaInfo with_exif(const char* when, std::optional<const char*> offset, std::optional<const char*> tag = "DateTimeOriginal") {
    MediaInfo m = photo();
    m.tags[q("exif_time")] = q(when);
    if (offset) m.tags[q("exif_offset")] = q(*offset);
    if (tag) m.tags[q("exif_tag")] = q(*tag);
    return m;
}

}  // namespace

// The rows of the EXIF sources: which instant, which zone, which words.
TEST(PhotoTime, ExifStartTable) {
    const struct {
        const char* name;
        const char* pc;
        MediaInfo info;
        // With an offset, the wall time minus that offset: 14:30:05 at -04:00 is 18:30:05 UTC on
        // any PC. Without a usable one the PC's zone decides: the same clock in Chicago, at UTC-5
        // in October, is 19:30:05 UTC.
        SysTime instant;
        LocalTime shown;   // the wall clock the start reads in its zone
        const char* confidence;
        int tz;            // 0: none, 1: the PC's zone, 2: a fixed offset
        // The "taken at" ending appears just in the rows with a fixed offset, and "camera clock"
        // just in those without a usable offset.
        const char* source;
    } rows[] = {
        {"offset equal to the PC's", "America/New_York", with_exif("2026-10-16T14:30:05", "-04:00"),
         utc(2026, 10, 16, 18, 30, 5), wall(2026, 10, 16, 14, 30, 5), "high", 1,
         "Photo's recorded time (EXIF DateTimeOriginal)"},
        {"offset not the PC's", "America/Chicago", with_exif("2026-10-16T14:30:05", "-04:00"),
         utc(2026, 10, 16, 18, 30, 5), wall(2026, 10, 16, 14, 30, 5), "high", 2,
         "Photo's recorded time (EXIF DateTimeOriginal) - taken at UTC-0400, shown in that zone"},
        {"half-hour offset", "America/Chicago", with_exif("2026-10-16T14:30:05", "+05:30"),
         utc(2026, 10, 16, 9, 0, 5), wall(2026, 10, 16, 14, 30, 5), "high", 2,
         "Photo's recorded time (EXIF DateTimeOriginal) - taken at UTC+0530, shown in that zone"},
        {"zero offset on a PC at UTC", "Europe/London", with_exif("2026-01-10T09:00:00", "+00:00"),
         utc(2026, 1, 10, 9, 0, 0), wall(2026, 1, 10, 9, 0, 0), "high", 1,
         "Photo's recorded time (EXIF DateTimeOriginal)"},
        {"minus zero elsewhere", "America/Chicago", with_exif("2026-01-10T09:00:00", "-00:00"),
         utc(2026, 1, 10, 9, 0, 0), wall(2026, 1, 10, 9, 0, 0), "high", 2,
         "Photo's recorded time (EXIF DateTimeOriginal) - taken at UTC+0000, shown in that zone"},
        {"repeated hour, first occurrence by offset", "America/Chicago", with_exif("2026-11-01T01:30:00", "-05:00"),
         utc(2026, 11, 1, 6, 30, 0), wall(2026, 11, 1, 1, 30, 0), "high", 1,
         "Photo's recorded time (EXIF DateTimeOriginal)"},
        {"repeated hour, second occurrence by offset", "America/Chicago", with_exif("2026-11-01T01:30:00", "-06:00"),
         utc(2026, 11, 1, 7, 30, 0), wall(2026, 11, 1, 1, 30, 0), "high", 1,
         "Photo's recorded time (EXIF DateTimeOriginal)"},
        {"skipped hour, camera still on the old offset", "America/Chicago",
         with_exif("2026-03-08T02:30:00", "-06:00"), utc(2026, 3, 8, 8, 30, 0), wall(2026, 3, 8, 2, 30, 0), "high", 2,
         "Photo's recorded time (EXIF DateTimeOriginal) - taken at UTC-0600, shown in that zone"},
        {"no offset: the camera clock in the PC's zone", "America/Chicago", with_exif("2026-10-16T14:30:05", ""),
         utc(2026, 10, 16, 19, 30, 5), wall(2026, 10, 16, 14, 30, 5), "normal", 0,
         "Photo's recorded time (EXIF DateTimeOriginal, camera clock)"},
        {"no offset key", "America/Chicago", with_exif("2026-10-16T14:30:05", std::nullopt, "DateTime"),
         utc(2026, 10, 16, 19, 30, 5), wall(2026, 10, 16, 14, 30, 5), "normal", 0,
         "Photo's recorded time (EXIF DateTime, camera clock)"},
        {"no tag key", "America/Chicago", with_exif("2026-10-16T14:30:05", "", std::nullopt),
         utc(2026, 10, 16, 19, 30, 5), wall(2026, 10, 16, 14, 30, 5), "normal", 0,
         "Photo's recorded time (EXIF DateTimeOriginal, camera clock)"},
        {"minutes above 59 are no offset", "America/Chicago", with_exif("2026-10-16T14:30:05", "+05:99"),
         utc(2026, 10, 16, 19, 30, 5), wall(2026, 10, 16, 14, 30, 5), "normal", 0,
         "Photo's recorded time (EXIF DateTimeOriginal, camera clock)"},
        {"no offset, repeated hour: first occurrence", "America/Chicago", with_exif("2026-11-01T01:30:00", ""),
         utc(2026, 11, 1, 6, 30, 0), wall(2026, 11, 1, 1, 30, 0), "normal", 0,
         "Photo's recorded time (EXIF DateTimeOriginal, camera clock)"},
        {"no offset, skipped hour: the old offset", "America/Chicago", with_exif("2026-03-08T02:30:00", ""),
         utc(2026, 3, 8, 8, 30, 0), wall(2026, 3, 8, 3, 30, 0), "normal", 0,
         "Photo's recorded time (EXIF DateTimeOriginal, camera clock)"},
        {"far future accepted", "America/Chicago", with_exif("2099-06-01T12:00:00", "+02:00"),
         utc(2099, 6, 1, 10, 0, 0), wall(2099, 6, 1, 12, 0, 0), "high", 2,
         "Photo's recorded time (EXIF DateTimeOriginal) - taken at UTC+0200, shown in that zone"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Set before the call and kept for the whole row, because both detect_photo_start and the
        // local_zone() comparisons below depend on the PC's zone.
        PcZone pc(r.pc);
        const StartInfo s = detect_photo_start(r.info);
        EXPECT_EQ(s.key, q("exif"));
        EXPECT_EQ(s.start.utc, r.instant);
        // Read in the start's own zone, which matters for the skipped hour. With "-06:00" the
        // fixed zone can still show 02:30; without an offset the same instant, 08:30 UTC, falls
        // after Chicago's change and shows as 03:30.
        EXPECT_EQ(date::format("%F %T", s.start.local()), date::format("%F %T", r.shown));
        EXPECT_EQ(s.confidence, q(r.confidence));
        // Holds for "normal" confidence as well: a camera clock without an offset is not put to
        // the user as a guess.
        EXPECT_FALSE(s.needs_check());
        EXPECT_EQ(s.source, q(r.source));
        switch (r.tz) {
        case 0:
            // No zone is claimed for the photo, yet the start itself still carries the PC's zone
            // so that it can be shown.
            EXPECT_FALSE(s.tz);
            EXPECT_EQ(s.start.zone, local_zone());
            break;
        case 1:
            // An ASSERT, since the next lines dereference s.tz.
            ASSERT_TRUE(s.tz);
            EXPECT_EQ(*s.tz, local_zone());
            // When the offset matches the PC's at that instant, the PC's named zone is used, not
            // an equal fixed offset. In the skipped hour Chicago is already at -05:00 by 08:30
            // UTC, so a camera at -06:00 does not match and takes the fixed branch.
            EXPECT_FALSE(s.tz->is_fixed());
            EXPECT_EQ(s.start.zone, *s.tz);
            break;
        default:
            ASSERT_TRUE(s.tz);
            EXPECT_TRUE(s.tz->is_fixed());
            EXPECT_EQ(s.start.zone, *s.tz);
            break;
        }
    }
}

// Covers the order of the fallbacks: without an EXIF time the date in the name is used, and
// without that the file's modified date. Both are "low" confidence.
TEST(PhotoTime, FileNameAndFileDate) {
    PcZone pc("America/Chicago");

    // A name with a date: read in the PC's zone, a guess to confirm.
    const QString named = q("/photos/IMG_20261016_143005.jpg");
    // Called directly to get the matched text, which the source sentence below has to quote.
    const auto nt = filename_time(named);
    ASSERT_TRUE(nt);
    StartInfo s = detect_photo_start(photo(named));
    EXPECT_EQ(s.key, q("filename"));
    EXPECT_EQ(s.confidence, q("low"));
    EXPECT_TRUE(s.needs_check());
    EXPECT_FALSE(s.tz);
    // 14:30:05 in Chicago, at UTC-5 on that day, is 19:30:05 UTC.
    EXPECT_EQ(s.start.utc, utc(2026, 10, 16, 19, 30, 5));
    EXPECT_EQ(s.source, q("Date/time in the file name (") + nt->text + q(") - no time recorded in the photo"));

    // A Pixel name is UTC: that instant, shown in the PC's zone.
    s = detect_photo_start(photo(q("/photos/PXL_20261016_143005123.jpg")));
    EXPECT_EQ(s.key, q("filename"));
    // The same digits as the IMG name but five hours earlier as an instant, because no zone is
    // applied. The trailing 123 in the name does not reach the start, which is in whole seconds.
    EXPECT_EQ(s.start.utc, utc(2026, 10, 16, 14, 30, 5));
    EXPECT_EQ(s.start.zone, local_zone());

    // An empty EXIF time counts as none.
    MediaInfo m = photo(named);
    // The key is present but blank. It must lead on to the name's date and not raise the error
    // that a malformed time does.
    m.tags[q("exif_time")] = q("");
    EXPECT_EQ(detect_photo_start(m).key, q("filename"));

    // Nothing: the file date with the fraction dropped.
    s = detect_photo_start(photo());
    EXPECT_EQ(s.key, q("mtime"));
    EXPECT_EQ(s.confidence, q("low"));
    EXPECT_FALSE(s.tz);
    EXPECT_EQ(s.start.utc, utc(2026, 7, 1, 13, 45, 32));
    EXPECT_EQ(s.start.zone, local_zone());
    EXPECT_EQ(s.source, q("The file's modified date - no time recorded in the photo"));

    // The time is first rounded to microseconds, then cut down to the second. A fraction of
    // .9999996 becomes 1.000000 and carries into 12:00:01, while .999 stays in 12:00:00. The cut
    // goes towards the past, so -0.5 gives 23:59:59 and not midnight.
    const struct {
        double mtime;
        SysTime expected;
    } dates[] = {
        {1782907200.999, utc(2026, 7, 1, 12, 0, 0)},      // 12:00:00.999 gives 12:00:00
        {1782907200.9999996, utc(2026, 7, 1, 12, 0, 1)},  // read to the microsecond first
        {1782907200.0, utc(2026, 7, 1, 12, 0, 0)},
        {-0.5, utc(1969, 12, 31, 23, 59, 59)},             // far in the past: unchanged
    };
    for (const auto& d : dates) {
        // Starts again from the undated name; the m used above has a date in its name, which would
        // win over mtime.
        m = photo();
        m.mtime = d.mtime;
        // std::to_string keeps six decimals, so a failure of the .9999996 row is labelled
        // 1782907201.000000.
        EXPECT_EQ(detect_photo_start(m).start.utc, d.expected) << std::to_string(d.mtime);
    }
}

// A time that is present but malformed raises an error instead of falling back to the name or the
// file date, even though this text is a valid camera date for _parse_exif_dt.
TEST(PhotoTime, ExifTimeNotInTheProbeFormIsRefused) {
    PcZone pc("America/Chicago");
    const auto [kind, message] =
        kf_test::raised([] { detect_photo_start(with_exif("2026:10:16 14:30:05", "-04:00")); });
    EXPECT_EQ(kind, "ValueError");
    // The message has to quote the offending text, so that the bad value can be identified from
    // the error alone.
    EXPECT_TRUE(message.contains(q("2026:10:16 14:30:05")));
}
