// test-labels: unit
// Cutting the timeline at the UTC-offset changes of a zone: where the cuts
// fall, how far ahead the scan looks, and the zones that never change.
#include "stamp_engine/foundation/time_types.h"
#include "stamp_engine/start_time/offset_segments.h"

#include <gtest/gtest.h>

#include <date/date.h>

#include <chrono>
#include <limits>
#include <ostream>
#include <vector>

using namespace stamp_engine;
using namespace std::chrono;

namespace stamp_engine {
void PrintTo(const OffsetSegment& s, std::ostream* os) {
    *os << "(" << s.elapsed_from << ", " << s.elapsed_to << ", " << s.utc_offset_seconds << ")";
}
}  // namespace stamp_engine

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

Zone zone(const char* key) {
    const auto z = Zone::named(QString::fromUtf8(key));
    if (!z) ADD_FAILURE() << "no zone " << key << " in the system's database";
    return z.value_or(Zone{});
}

// POSIX seconds of a UTC calendar time.
double utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
    const date::sys_days day = date::year{y} / mo / d;
    return double((day + hours{h} + minutes{mi} + seconds{s}).time_since_epoch().count());
}

// Berlin's spring change of 2026: 01:00:00 UTC on 29 March, 02:00 CET
// becoming 03:00 CEST.
const double BERLIN_SPRING_2026 = utc(2026, 3, 29, 1, 0, 0);
// Berlin's autumn change of 2026: 01:00:00 UTC on 25 October, 03:00 CEST
// becoming 02:00 CET.
const double BERLIN_AUTUMN_2026 = utc(2026, 10, 25, 1, 0, 0);

}  // namespace

TEST(OffsetSegments, CutsAtEveryChange) {
    const Zone berlin = zone("Europe/Berlin");
    const struct {
        const char* what;
        double start;
        double duration;
        std::vector<OffsetSegment> want;
    } cases[] = {
        {"2024-03-31 00:30:00 UTC, clocks forward 1800 s later", utc(2024, 3, 31, 0, 30, 0), 3600,
         {{0.0, 1800.0, 3600}, {1800.0, INF, 7200}}},
        {"01:59:50 local on 29 March 2026: the cut 10 s in", BERLIN_SPRING_2026 - 10, 60,
         {{0.0, 10.0, 3600}, {10.0, INF, 7200}}},
        {"a change exactly at the start is no cut", BERLIN_SPRING_2026, 3600, {{0.0, INF, 7200}}},
        {"one second before the change", BERLIN_SPRING_2026 - 1, 3600, {{0.0, 1.0, 3600}, {1.0, INF, 7200}}},
        {"clocks going back", BERLIN_AUTUMN_2026 - 3600, 7200, {{0.0, 3600.0, 7200}, {3600.0, INF, 3600}}},
        {"two changes in one scan: three segments", BERLIN_SPRING_2026 - 100,
         BERLIN_AUTUMN_2026 - BERLIN_SPRING_2026 + 200,
         {{0.0, 100.0, 3600},
          {100.0, BERLIN_AUTUMN_2026 - BERLIN_SPRING_2026 + 100, 7200},
          {BERLIN_AUTUMN_2026 - BERLIN_SPRING_2026 + 100, INF, 3600}}},
        {"a summer day: no change within 48 h", utc(2026, 7, 1, 10, 0, 0), 600, {{0.0, INF, 7200}}},
    };
    for (const auto& c : cases) EXPECT_EQ(offset_segments(c.start, c.duration, berlin), c.want) << c.what;
}

TEST(OffsetSegments, FractionalStartPutsTheCutOnAWholeSecond) {
    // 00:30:00.4 UTC: the cut falls at 01:00:00 UTC sharp, 1799.6 s in.
    const double change = utc(2024, 3, 31, 1, 0, 0);
    const double start = utc(2024, 3, 31, 0, 30, 0) + 0.4;
    const auto got = offset_segments(start, 3600, zone("Europe/Berlin"));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (OffsetSegment{0.0, change - start, 3600}));
    EXPECT_EQ(got[1], (OffsetSegment{change - start, INF, 7200}));
    EXPECT_NEAR(got[0].elapsed_to, 1799.6, 1e-6);
}

TEST(OffsetSegments, ScansAtLeastFortyEightHours) {
    const Zone berlin = zone("Europe/Berlin");
    const double two_days = 172800;
    const std::vector<OffsetSegment> cut_late = {{0.0, two_days - 1, 3600}, {two_days - 1, INF, 7200}};
    const std::vector<OffsetSegment> none = {{0.0, INF, 3600}};
    const struct {
        const char* what;
        double start;
        double duration;
        std::vector<OffsetSegment> want;
    } cases[] = {
        // A missing or nonsense duration still sees a change almost two days on.
        {"duration 0", BERLIN_SPRING_2026 - (two_days - 1), 0, cut_late},
        {"negative duration", BERLIN_SPRING_2026 - (two_days - 1), -500, cut_late},
        {"a far too small duration", BERLIN_SPRING_2026 - (two_days - 1), 3, cut_late},
        {"a duration that is not a number", BERLIN_SPRING_2026 - (two_days - 1), NOT_A_NUMBER, cut_late},
        {"an infinite duration ends the scan after 48 h", BERLIN_SPRING_2026 - (two_days + 1), INF, none},
        {"a change after 48 h is not looked for", BERLIN_SPRING_2026 - (two_days + 1), 0, none},
        // 48 h + 2 s of scan: the last step is 2 s long and still finds a change.
        {"a change in the shortened last step", BERLIN_SPRING_2026 - (two_days + 1), two_days,
         {{0.0, two_days + 1, 3600}, {two_days + 1, INF, 7200}}},
        {"a change just past the end of the scan", BERLIN_SPRING_2026 - (two_days + 3), two_days, none},
        // Three days of recording scan three days and 2 s.
        {"three days", BERLIN_SPRING_2026 - 3 * 86400, 3 * 86400,
         {{0.0, 3 * 86400, 3600}, {3 * 86400, INF, 7200}}},
    };
    for (const auto& c : cases) EXPECT_EQ(offset_segments(c.start, c.duration, berlin), c.want) << c.what;
}

TEST(OffsetSegments, ZonesWithoutChangesGiveOneSegment) {
    const double start = BERLIN_SPRING_2026 - 3600;
    const struct {
        const char* what;
        Zone tz;
        std::int64_t offset;
    } cases[] = {
        {"Asia/Tokyo", zone("Asia/Tokyo"), 9 * 3600},
        {"Asia/Kolkata", zone("Asia/Kolkata"), 19800},
        {"UTC", Zone{}, 0},
        {"fixed UTC-07:00", Zone::fixed(hours{-7}), -7 * 3600},
        {"fixed UTC+05:45", Zone::fixed(hours{5} + minutes{45}), 20700},
    };
    for (const auto& c : cases) {
        const std::vector<OffsetSegment> want = {{0.0, INF, c.offset}};
        EXPECT_EQ(offset_segments(start, 30 * 86400, c.tz), want) << c.what;
    }
}

TEST(OffsetSegments, SouthernHemisphereAndHalfHourChanges) {
    // Lord Howe Island moves its clocks by 30 minutes; Sydney goes back in
    // April. Both change at 15:00 UTC the day before (local 02:00).
    const double lord_howe = utc(2026, 4, 4, 15, 0, 0);  // 11:00 -> 10:30
    EXPECT_EQ(offset_segments(lord_howe - 60, 120, zone("Australia/Lord_Howe")),
              (std::vector<OffsetSegment>{{0.0, 60.0, 39600}, {60.0, INF, 37800}}));
    const double sydney = utc(2026, 4, 4, 16, 0, 0);  // 11:00 -> 10:00
    EXPECT_EQ(offset_segments(sydney - 0.5, 10, zone("Australia/Sydney")),
              (std::vector<OffsetSegment>{{0.0, 0.5, 39600}, {0.5, INF, 36000}}));
}
