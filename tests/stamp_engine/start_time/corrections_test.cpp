// test-labels: unit
#include "stamp_engine/start_time/corrections.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/start_time/local_zone.h"
#include "support/pc_zone.h"
#include "support/test_support.h"
#include "support/time_helpers.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

using namespace stamp_engine;
using namespace std::chrono_literals;

using kf_test::PcZone;
using kf_test::utc;
using kf_test::wall;

namespace {

// Falls back to a default Zone{}, which is UTC, when the name is unknown. A gtest ASSERT_ cannot
// be used in a function that returns a value, so the failed EXPECT_TRUE is recorded and the caller
// runs on.
Zone chicago() {
    const auto z = Zone::named(QStringLiteral("America/Chicago"));
    EXPECT_TRUE(z);
    return z.value_or(Zone{});
}

}  // namespace

// Each row goes through custom_start with the zone given outright, so the result does not depend
// on the machine. Chicago is at -6h before the March change and after the November one, and at -5h
// between them.
TEST(Corrections, CustomStartInChicagosGapAndOverlap) {
    enum class Want { start, nonexistent, ambiguous };
    const struct {
        LocalTime value;
        // Only matters inside the overlap: 0 picks the first pass at -5h and 1 the second at -6h,
        // so 01:30 becomes 06:30 or 07:30 UTC. No fold, 2 and -1 leave the time ambiguous there.
        std::optional<int> fold;
        Want want;
        SysTime instant;  // when want is start
        // Like instant, read only for rows that want a start; the 0s in the throwing rows is never
        // compared.
        std::chrono::seconds offset;
    } rows[] = {
        // The gap: the clocks jump from 02:00 to 03:00; no fold makes it real.
        {wall(2026, 3, 8, 2, 30, 0), std::nullopt, Want::nonexistent, {}, 0s},
        {wall(2026, 3, 8, 2, 30, 0), 0, Want::nonexistent, {}, 0s},
        {wall(2026, 3, 8, 2, 30, 0), 1, Want::nonexistent, {}, 0s},
        {wall(2026, 3, 8, 2, 0, 0), 0, Want::nonexistent, {}, 0s},  // the gap's first wall time
        {wall(2026, 3, 8, 1, 59, 59, 999999), std::nullopt, Want::start, utc(2026, 3, 8, 7, 59, 59, 999999), -6h},
        {wall(2026, 3, 8, 3, 0, 0), std::nullopt, Want::start, utc(2026, 3, 8, 8, 0, 0), -5h},  // where it ends
        // The overlap: 01:00 to 02:00 happens twice.
        {wall(2026, 11, 1, 1, 30, 0), std::nullopt, Want::ambiguous, {}, 0s},
        {wall(2026, 11, 1, 1, 30, 0), 2, Want::ambiguous, {}, 0s},
        {wall(2026, 11, 1, 1, 30, 0), -1, Want::ambiguous, {}, 0s},
        {wall(2026, 11, 1, 1, 30, 0), 0, Want::start, utc(2026, 11, 1, 6, 30, 0), -5h},
        {wall(2026, 11, 1, 1, 30, 0), 1, Want::start, utc(2026, 11, 1, 7, 30, 0), -6h},
        {wall(2026, 11, 1, 1, 0, 0), std::nullopt, Want::ambiguous, {}, 0s},  // the overlap's first wall time
        {wall(2026, 11, 1, 2, 0, 0), std::nullopt, Want::start, utc(2026, 11, 1, 8, 0, 0), -6h},  // where it ends
        // An ordinary time ignores the fold and keeps its microseconds.
        {wall(2026, 7, 1, 14, 5, 9, 250000), 1, Want::start, utc(2026, 7, 1, 19, 5, 9, 250000), -5h},
        {wall(2026, 7, 1, 14, 5, 9, 250000), 7, Want::start, utc(2026, 7, 1, 19, 5, 9, 250000), -5h},
    };
    const Zone z = chicago();
    for (const auto& r : rows) {
        // All rows share the same assertions, so the trace is what tells which wall time and fold
        // failed.
        SCOPED_TRACE(detail::us_datetime(r.value).toStdString() + " fold " +
                     (r.fold ? std::to_string(*r.fold) : std::string("none")));
        switch (r.want) {
        case Want::nonexistent:
            EXPECT_THROW(custom_start(r.value, r.fold, z), NonexistentTime);
            break;
        case Want::ambiguous:
            EXPECT_THROW(custom_start(r.value, r.fold, z), AmbiguousTime);
            break;
        case Want::start: {
            const StartInfo s = custom_start(r.value, r.fold, z);
            // Instant, offset and local time are checked separately because they must agree:
            // 01:59:59.999999 at -6h is 07:59:59.999999 UTC, and adding the offset back has to
            // give the typed value to the microsecond.
            EXPECT_EQ(s.start.utc, r.instant);
            EXPECT_EQ(s.start.offset(), r.offset);
            EXPECT_EQ(s.start.local(), r.value);
            // Guards the dereference that follows. A failed ASSERT_ leaves the whole test, so the
            // remaining rows are not run either.
            ASSERT_TRUE(s.tz);
            EXPECT_EQ(*s.tz, z);
            EXPECT_EQ(s.source, QStringLiteral("Custom (entered by you)"));
            EXPECT_EQ(s.key, QStringLiteral("custom"));
            EXPECT_EQ(s.confidence, QStringLiteral("normal"));
            // A time typed by the user has "normal" confidence and asks for no check, unlike the
            // "low" start in ShiftStartTable.
            EXPECT_FALSE(s.needs_check());
            break;
        }
        }
    }
}

// The exceptions are caught by hand because their text is under test, and EXPECT_THROW looks only
// at the type. The wall time in each sentence has the same form that detail::us_datetime gives.
TEST(Corrections, CustomStartMessagesAreTheSentencesShown) {
    const Zone z = chicago();
    try {
        custom_start(wall(2026, 3, 8, 2, 30, 0), std::nullopt, z);
        // Reached only if custom_start returned. Without it a missing exception would skip the
        // catch block and the test would pass.
        FAIL() << "no NonexistentTime";
    } catch (const NonexistentTime& e) {
        EXPECT_EQ(e.message(), QStringLiteral("03/08/2026 02:30:00 AM does not exist in this time zone (the clocks "
                                              "jumped forward an hour at that time)."));
    }
    try {
        custom_start(wall(2026, 11, 1, 1, 30, 0), std::nullopt, z);
        FAIL() << "no AmbiguousTime";
    } catch (const AmbiguousTime& e) {
        EXPECT_EQ(e.message(), QStringLiteral("11/01/2026 01:30:00 AM happens twice (the clocks went back)."));
    }
}

TEST(Corrections, CustomStartReadsAWallTimeInThisPcsZone) {
    // Must be in place before custom_start is called, because the calls below name no zone and
    // read the wall time in the PC's own.
    PcZone pc("America/Chicago");
    const StartInfo s = custom_start(wall(2026, 7, 1, 14, 0, 0));
    // 14:00 in July is at -5h, hence 19:00 UTC.
    EXPECT_EQ(s.start.utc, utc(2026, 7, 1, 19, 0, 0));
    ASSERT_TRUE(s.tz);
    EXPECT_EQ(s.tz->key(), QStringLiteral("America/Chicago"));
    // Leaving out the fold is the same as passing none, so a time in the overlap is refused here
    // too.
    EXPECT_THROW(custom_start(wall(2026, 11, 1, 1, 30, 0)), AmbiguousTime);
}

// An instant has nothing to resolve, so neither gap nor overlap applies. Without a zone the start
// keeps the zone it came with; with one, only the view changes: 12:00:00.5 UTC is shown as
// 07:00:00.5 at -5h, and the fold of 1 has no effect.
TEST(Corrections, CustomStartOfAnInstant) {
    const ZonedTime noon{utc(2026, 7, 1, 12, 0, 0, 500000), Zone{}};
    const StartInfo own = custom_start(noon);
    EXPECT_EQ(own.start.utc, noon.utc);
    ASSERT_TRUE(own.tz);
    EXPECT_EQ(own.tz->name(), QStringLiteral("UTC"));

    const StartInfo there = custom_start(noon, 1, chicago());
    EXPECT_EQ(there.start.utc, noon.utc);
    EXPECT_EQ(there.start.local(), wall(2026, 7, 1, 7, 0, 0, 500000));
    EXPECT_EQ(there.start.offset(), -5h);
    ASSERT_TRUE(there.tz);
    EXPECT_EQ(there.tz->key(), QStringLiteral("America/Chicago"));
    EXPECT_EQ(there.key, QStringLiteral("custom"));
    EXPECT_EQ(there.source, QStringLiteral("Custom (entered by you)"));
}

// The minutes are added to the instant, and the wall time is then worked out again in the zone.
// 05:30 UTC is 00:30 CDT; 120 minutes later it is 07:30 UTC, which is 01:30 CST. Adding to the
// wall clock instead would give 02:30.
TEST(Corrections, ShiftStartTable) {
    const Zone z = chicago();
    // A fixed zone has no abbreviation, so the note for its row writes the offset as UTC-04:00
    // where the Chicago rows have CDT or CST.
    const Zone minus4 = Zone::fixed(-4h);
    const struct {
        ZonedTime start;
        Zone tz;
        std::int64_t minutes;
        SysTime instant;
        LocalTime wall_after;
        // The text added behind the old source. It quotes the wall time from before the shift,
        // with the zone name valid at that moment, so the recorded value can still be read from
        // the corrected start.
        const char* note;
    } rows[] = {
        // Over the fall-back: two real hours move the wall clock by one.
        {ZonedTime{utc(2026, 11, 1, 5, 30, 0), z}, z, 120, utc(2026, 11, 1, 7, 30, 0), wall(2026, 11, 1, 1, 30, 0),
         "; camera clock corrected +2 hours (recorded 11/01/2026 12:30:00 AM CDT)"},
        // Over the spring-forward: one real hour moves it by two.
        {ZonedTime{utc(2026, 3, 8, 7, 30, 0), z}, z, 60, utc(2026, 3, 8, 8, 30, 0), wall(2026, 3, 8, 3, 30, 0),
         "; camera clock corrected +1 hour (recorded 03/08/2026 01:30:00 AM CST)"},
        {ZonedTime{utc(2026, 10, 15, 14, 3, 22), minus4}, minus4, -20, utc(2026, 10, 15, 13, 43, 22),
         wall(2026, 10, 15, 9, 43, 22), "; camera clock corrected -20 minutes (recorded 10/15/2026 10:03:22 AM UTC-04:00)"},
        {ZonedTime{utc(2026, 7, 1, 17, 0, 0), z}, z, -90, utc(2026, 7, 1, 15, 30, 0), wall(2026, 7, 1, 10, 30, 0),
         "; camera clock corrected -1 hour 30 minutes (recorded 07/01/2026 12:00:00 PM CDT)"},
    };
    for (const auto& r : rows) {
        // Source, key and confidence hold values that custom_start would not give, so a shift that
        // rebuilt the record instead of carrying these over would show.
        const StartInfo before{.start = r.start, .source = QStringLiteral("Old source"),
                               .key = QStringLiteral("filename"), .tz = r.tz,
                               .confidence = QStringLiteral("low")};
        const StartInfo after = shift_start(before, r.minutes);
        SCOPED_TRACE(r.note);
        EXPECT_EQ(after.start.utc, r.instant);
        // Fails if the old offset were kept across a clock change, even though the instant would
        // still be right.
        EXPECT_EQ(after.start.local(), r.wall_after);
        EXPECT_EQ(after.source, QStringLiteral("Old source") + QString::fromUtf8(r.note));
        EXPECT_EQ(after.key, before.key);
        EXPECT_EQ(after.tz, before.tz);
        EXPECT_EQ(after.confidence, QStringLiteral("low"));
        EXPECT_TRUE(after.needs_check());
    }
}

// A shift of zero adds no note, which fits fmt_clock_offset giving an empty text for 0. The source
// is compared by itself as well, so an added note would be shown as such.
TEST(Corrections, ShiftStartByZeroIsTheSameRecord) {
    const StartInfo s{.start = ZonedTime{utc(2026, 7, 1, 12, 0, 0), Zone{}}, .source = QStringLiteral("x"),
                      .key = QStringLiteral("mtime"), .tz = Zone{}};
    const StartInfo same = shift_start(s, 0);
    EXPECT_EQ(same, s);
    EXPECT_EQ(same.source, QStringLiteral("x"));
}

TEST(Corrections, ShiftStartWithoutZoneFollowsThisPcsZone) {
    PcZone pc("America/Chicago");
    // A photo start without tz, read at UTC; the corrected start is shown in
    // this PC's zone.
    const StartInfo s{.start = ZonedTime{utc(2026, 7, 1, 17, 0, 0), Zone{}}, .source = QStringLiteral("Photo"),
                      .key = QStringLiteral("exif")};
    const StartInfo after = shift_start(s, 1);
    // 17:00 UTC plus one minute is 17:01 UTC, or 12:01 at -5h.
    EXPECT_EQ(after.start.local(), wall(2026, 7, 1, 12, 1, 0));
    EXPECT_EQ(after.start.zone.key(), QStringLiteral("America/Chicago"));
    // Only the zone inside start changes. The record's own tz stays empty, so it still says that
    // no zone was known.
    EXPECT_FALSE(after.tz);
    // The recorded time is quoted in the zone the start had before the shift, here UTC, and not in
    // the PC's zone.
    EXPECT_TRUE(after.source.endsWith(QStringLiteral("(recorded 07/01/2026 05:00:00 PM UTC)")))
        << after.source.toStdString();
}

// The largest count of minutes, about 9.2e18, is about 5.5e20 seconds and does not fit in 64 bits.
// Both ends must raise ValueError instead of wrapping round to a plausible date.
TEST(Corrections, ShiftStartRefusesACorrectionBeyondTheCalendar) {
    const StartInfo s{.start = ZonedTime{utc(2026, 7, 1, 12, 0, 0), Zone{}}, .source = QStringLiteral("x"),
                      .key = QStringLiteral("mtime"), .tz = Zone{}};
    EXPECT_THROW(shift_start(s, std::numeric_limits<std::int64_t>::max()), ValueError);
    EXPECT_THROW(shift_start(s, std::numeric_limits<std::int64_t>::min()), ValueError);
}

// One sign stands in front of the whole text, and hours and minutes are split from the magnitude:
// -121 is 2 hours and 1 minute. A part that is zero is left out, 1 takes the singular, and hours
// are not turned into days, so 1500 is 25 hours. The lowest 64-bit value has no positive
// counterpart, so its magnitude cannot come from plain negation.
TEST(Corrections, FmtClockOffsetTable) {
    const struct {
        std::int64_t minutes;
        const char* text;
    } rows[] = {
        {0, ""},
        {1, "+1 minute"},
        {-1, "-1 minute"},
        {-20, "-20 minutes"},
        {60, "+1 hour"},
        {61, "+1 hour 1 minute"},
        {90, "+1 hour 30 minutes"},
        {-90, "-1 hour 30 minutes"},
        {120, "+2 hours"},
        {-121, "-2 hours 1 minute"},
        {1500, "+25 hours"},
        {std::numeric_limits<std::int64_t>::min(), "-153722867280912930 hours 8 minutes"},
    };
    for (const auto& r : rows) EXPECT_EQ(fmt_clock_offset(r.minutes), QString::fromUtf8(r.text)) << r.minutes;
}

// Hour 0 and hour 12 both print as 12, with AM and PM, and 23 prints as 11 PM. The fraction is cut
// and not rounded: 11:59:59.999999 must not turn into noon.
TEST(Corrections, MessageDateTimesUseTheTwelveHourClock) {
    const struct {
        LocalTime t;
        const char* text;
    } rows[] = {
        {wall(2026, 1, 2, 0, 5, 0), "01/02/2026 12:05:00 AM"},
        {wall(2026, 1, 2, 11, 59, 59, 999999), "01/02/2026 11:59:59 AM"},
        {wall(2026, 1, 2, 12, 0, 0), "01/02/2026 12:00:00 PM"},
        {wall(2026, 12, 31, 23, 9, 8), "12/31/2026 11:09:08 PM"},
    };
    for (const auto& r : rows) EXPECT_EQ(detail::us_datetime(r.t), QString::fromUtf8(r.text));
}

// Sign, two digits of hours and two of minutes; seconds follow only when there are some, so 25
// minutes 21 seconds west is -002521. The sign belongs to the whole value, not to each part.
TEST(Corrections, OffsetDigitsTable) {
    EXPECT_EQ(detail::offset_digits(0s), QStringLiteral("+0000"));
    EXPECT_EQ(detail::offset_digits(2h), QStringLiteral("+0200"));
    EXPECT_EQ(detail::offset_digits(-4h), QStringLiteral("-0400"));
    EXPECT_EQ(detail::offset_digits(5h + 30min), QStringLiteral("+0530"));
    EXPECT_EQ(detail::offset_digits(-(25min + 21s)), QStringLiteral("-002521"));
}
