// test-labels: unit
#include "stamp_engine/start_time/wall_clock.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/tzif.h"
#include "stamp_engine/start_time/local_zone.h"
#include "support/pc_zone.h"
#include "support/test_support.h"
#include "support/time_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace stamp_engine;
using namespace std::chrono_literals;
using std::chrono::seconds;

using kf_test::PcZone;
using kf_test::utc;
using kf_test::wall;

namespace {

// Checks how wall-clock readings become instants and back: resolving a local time that a clock
// change skips or repeats, moving an instant into this PC's zone, looking up an offset for a
// timestamp, and naming and comparing zones. Most tests walk a table of cases whose expected
// values are written out by hand. Zones come from their key through iana() or from raw zone-file
// bytes through from_file(), and the two differ in key even when their rules agree. Tests that
// depend on this PC's zone hold a PcZone while the checks run, so it has to be alive before the
// first call that falls back to that zone.
Zone iana(const char* key) { return Zone::named(QString::fromUtf8(key)).value(); }

// The same zone built from the bytes of its zone file (the way
// /etc/localtime is read when no name is known).
Zone from_file(const char* key) {
    // Needs the system's zone database under /usr/share/zoneinfo; the size limit is the one the
    // engine defines for zone files.
    const auto bytes = detail::read_small_file(QStringLiteral("/usr/share/zoneinfo/") + QString::fromUtf8(key),
                                               detail::MAX_TZIF_BYTES);
    // Only the bytes are handed over, so the zone cannot know its key: zone_text() shows it as
    // "localtime", as the ZoneText table expects.
    return Zone::from_tzif(bytes.value()).value();
}

}  // namespace

// fold0 reads the wall time with the offset in force before the change, fold1 with the one after
// it. In Chicago's gap, 02:30 at -6 h is 08:30 UTC and at -5 h is 07:30 UTC, so fold0 is the later
// instant. In the overlap, 01:30 at -5 h is 06:30 UTC and at -6 h is 07:30 UTC, so fold0 is the
// earlier one. Where no change interferes, both are the same instant.
TEST(WallClock, ResolveGapsAndOverlaps) {
    struct Case {
        const char* what;
        // Kept as a key and not as a Zone, because each row is run on two zones built from it in
        // different ways.
        const char* zone;
        LocalTime naive;
        LocalKind kind;
        SysTime fold0, fold1;  // the readings as instants
    };
    // Gaps and overlaps include their first moment and exclude their end: 02:00 is nonexistent but
    // 03:00 is ok, and 01:00 is ambiguous but 02:00 is ok. The rows one microsecond inside or
    // outside an edge catch a comparison that is off by one or drops the fraction.
    const Case cases[] = {
        // Chicago: forward at 02:00 on 2026-03-08, back at 02:00 on 2026-11-01.
        {"gap", "America/Chicago", wall(2026, 3, 8, 2, 30), LocalKind::nonexistent, utc(2026, 3, 8, 8, 30),
         utc(2026, 3, 8, 7, 30)},
        {"first moment of the gap", "America/Chicago", wall(2026, 3, 8, 2, 0), LocalKind::nonexistent,
         utc(2026, 3, 8, 8, 0), utc(2026, 3, 8, 7, 0)},
        {"last moment of the gap", "America/Chicago", wall(2026, 3, 8, 2, 59, 59, 999999),
         LocalKind::nonexistent, utc(2026, 3, 8, 8, 59, 59, 999999), utc(2026, 3, 8, 7, 59, 59, 999999)},
        {"just before the gap", "America/Chicago", wall(2026, 3, 8, 1, 59, 59, 999999), LocalKind::ok,
         utc(2026, 3, 8, 7, 59, 59, 999999), utc(2026, 3, 8, 7, 59, 59, 999999)},
        {"end of the gap", "America/Chicago", wall(2026, 3, 8, 3, 0), LocalKind::ok, utc(2026, 3, 8, 8, 0),
         utc(2026, 3, 8, 8, 0)},
        {"overlap", "America/Chicago", wall(2026, 11, 1, 1, 30), LocalKind::ambiguous, utc(2026, 11, 1, 6, 30),
         utc(2026, 11, 1, 7, 30)},
        {"first moment of the overlap", "America/Chicago", wall(2026, 11, 1, 1, 0), LocalKind::ambiguous,
         utc(2026, 11, 1, 6, 0), utc(2026, 11, 1, 7, 0)},
        {"just before the overlap", "America/Chicago", wall(2026, 11, 1, 0, 59, 59, 999999), LocalKind::ok,
         utc(2026, 11, 1, 5, 59, 59, 999999), utc(2026, 11, 1, 5, 59, 59, 999999)},
        {"last moment of the overlap", "America/Chicago", wall(2026, 11, 1, 1, 59, 59, 999999),
         LocalKind::ambiguous, utc(2026, 11, 1, 6, 59, 59, 999999), utc(2026, 11, 1, 7, 59, 59, 999999)},
        {"end of the overlap", "America/Chicago", wall(2026, 11, 1, 2, 0), LocalKind::ok, utc(2026, 11, 1, 8, 0),
         utc(2026, 11, 1, 8, 0)},
        {"summer", "America/Chicago", wall(2026, 7, 1, 12, 0), LocalKind::ok, utc(2026, 7, 1, 17, 0),
         utc(2026, 7, 1, 17, 0)},
        {"a gap after the zone file's table", "America/Chicago", wall(2050, 3, 13, 2, 30),
         LocalKind::nonexistent, utc(2050, 3, 13, 8, 30), utc(2050, 3, 13, 7, 30)},
        // Dublin: tzdata calls winter the daylight-saving part; the folds
        // still follow the offsets before and after each change.
        {"Dublin gap", "Europe/Dublin", wall(2026, 3, 29, 1, 30), LocalKind::nonexistent, utc(2026, 3, 29, 1, 30),
         utc(2026, 3, 29, 0, 30)},
        {"Dublin overlap", "Europe/Dublin", wall(2026, 10, 25, 1, 30), LocalKind::ambiguous,
         utc(2026, 10, 25, 0, 30), utc(2026, 10, 25, 1, 30)},
        {"Dublin after the overlap", "Europe/Dublin", wall(2026, 10, 25, 2, 0), LocalKind::ok,
         utc(2026, 10, 25, 2, 0), utc(2026, 10, 25, 2, 0)},
        // Lord Howe moves by half an hour: 02:00 to 02:30 on 2026-10-04,
        // 02:00 back to 01:30 on 2026-04-05.
        {"Lord Howe gap", "Australia/Lord_Howe", wall(2026, 10, 4, 2, 15), LocalKind::nonexistent,
         utc(2026, 10, 3, 15, 45), utc(2026, 10, 3, 15, 15)},
        {"Lord Howe end of the gap", "Australia/Lord_Howe", wall(2026, 10, 4, 2, 30), LocalKind::ok,
         utc(2026, 10, 3, 15, 30), utc(2026, 10, 3, 15, 30)},
        {"Lord Howe overlap", "Australia/Lord_Howe", wall(2026, 4, 5, 1, 45), LocalKind::ambiguous,
         utc(2026, 4, 4, 14, 45), utc(2026, 4, 4, 15, 15)},
        {"Lord Howe first moment of the overlap", "Australia/Lord_Howe", wall(2026, 4, 5, 1, 30),
         LocalKind::ambiguous, utc(2026, 4, 4, 14, 30), utc(2026, 4, 4, 15, 0)},
        {"Lord Howe end of the overlap", "Australia/Lord_Howe", wall(2026, 4, 5, 2, 0), LocalKind::ok,
         utc(2026, 4, 4, 15, 30), utc(2026, 4, 4, 15, 30)},
        // Southern hemisphere: summer time spans the new year.
        {"Sydney overlap", "Australia/Sydney", wall(2026, 4, 5, 2, 30), LocalKind::ambiguous,
         utc(2026, 4, 4, 15, 30), utc(2026, 4, 4, 16, 30)},
        {"Sydney gap", "Australia/Sydney", wall(2026, 10, 4, 2, 30), LocalKind::nonexistent,
         utc(2026, 10, 3, 16, 30), utc(2026, 10, 3, 15, 30)},
        {"Sydney new year", "Australia/Sydney", wall(2027, 1, 1, 0, 0), LocalKind::ok, utc(2026, 12, 31, 13, 0),
         utc(2026, 12, 31, 13, 0)},
        // Santiago changes at midnight: 00:00 back to 23:00 on 2026-04-05,
        // 00:00 forward to 01:00 on 2026-09-06.
        {"Santiago overlap", "America/Santiago", wall(2026, 4, 4, 23, 30), LocalKind::ambiguous,
         utc(2026, 4, 5, 2, 30), utc(2026, 4, 5, 3, 30)},
        {"Santiago gap", "America/Santiago", wall(2026, 9, 6, 0, 30), LocalKind::nonexistent,
         utc(2026, 9, 6, 4, 30), utc(2026, 9, 6, 3, 30)},
    };
    for (const auto& c : cases) {
        // Both ways of building the zone must give the same answers, so the rules may not depend
        // on the key being known.
        for (const Zone& zone : {iana(c.zone), from_file(c.zone)}) {
            // The key tells the two passes of a row apart when a check fails.
            SCOPED_TRACE(std::string(c.what) + " in " + c.zone + " as " + zone.key().toStdString());
            const Resolution r = resolve_local(c.naive, zone);
            EXPECT_EQ(r.kind, c.kind);
            EXPECT_EQ(r.fold0.utc, c.fold0) << date::format("%F %T", r.fold0.utc);
            EXPECT_EQ(r.fold1.utc, c.fold1) << date::format("%F %T", r.fold1.utc);
            EXPECT_EQ(r.fold0.zone, zone);
            // Addresses are compared, not values: reading() has to hand out the stored member
            // itself, and with equal folds a value check could not tell 0 from 1.
            EXPECT_EQ(&r.reading(0), &r.fold0);
            EXPECT_EQ(&r.reading(1), &r.fold1);
            // Outside a gap both readings show the very wall time asked for.
            if (c.kind != LocalKind::nonexistent) {
                // Inside a gap this could not hold: the readings of 02:30 in Chicago, 08:30 and
                // 07:30 UTC, show 03:30 and 01:30 when turned back into local time.
                EXPECT_EQ(r.fold0.local(), c.naive);
                EXPECT_EQ(r.fold1.local(), c.naive);
            }
        }
    }
}

TEST(WallClock, ResolveInAFixedZoneIsAlwaysOk) {
    // 02:30 on this date is missing in Chicago, but a zone with a single offset has no changes, so
    // the same reading is plain here. The 5 microseconds must survive the round trip.
    for (const Zone& zone : {Zone::fixed(-7h), Zone{}, Zone::fixed_named(1h, QStringLiteral("CET"))}) {
        const Resolution r = resolve_local(wall(2026, 3, 8, 2, 30, 0, 5), zone);
        EXPECT_EQ(r.kind, LocalKind::ok);
        EXPECT_EQ(r.fold0, r.fold1);
        EXPECT_EQ(r.fold0.local(), wall(2026, 3, 8, 2, 30, 0, 5));
    }
}

// With no zone argument, resolve_local() takes this PC's zone, which the PcZone sets to Chicago;
// the ambiguous result shows that its rules were used and not just its name.
TEST(WallClock, ResolveDefaultsToThisPcsZone) {
    const PcZone pc("America/Chicago");
    const Resolution r = resolve_local(wall(2026, 11, 1, 1, 30));
    EXPECT_EQ(r.kind, LocalKind::ambiguous);
    EXPECT_EQ(r.fold0.zone.key(), QStringLiteral("America/Chicago"));
    EXPECT_EQ(kind_text(r.kind), QStringLiteral("ambiguous"));
    EXPECT_EQ(kind_text(LocalKind::ok), QStringLiteral("ok"));
    EXPECT_EQ(kind_text(LocalKind::nonexistent), QStringLiteral("nonexistent"));
}

TEST(WallClock, ToLocalKeepsTheInstant) {
    const PcZone pc("Asia/Kolkata");
    const ZonedTime moment{utc(2026, 7, 1, 12, 0, 0, 250), Zone::fixed(-7h)};
    const ZonedTime here = to_local(moment);
    // The two zones differ, so this equality holds only because ZonedTime compares the instant.
    // 12:00 UTC reads 05:00 in the source zone and 17:30 at +5:30.
    EXPECT_EQ(here, moment);
    EXPECT_EQ(here.zone.key(), QStringLiteral("Asia/Kolkata"));
    EXPECT_EQ(here.local(), wall(2026, 7, 1, 17, 30, 0, 250));
    EXPECT_EQ(here.abbrev(), "IST");
}

TEST(WallClock, OffsetAt) {
    const double july = 1782907200.0;  // 2026-07-01 12:00 UTC
    // Offsets are in seconds east of UTC, so -18000 is -5 h; an empty zone stands for this PC's
    // zone.
    struct Case { const char* what; double ts; std::optional<Zone> zone; std::int64_t offset; };
    // Going back 182 days from july lands on 2025-12-31, well inside Chicago's winter time. The
    // pair around 1772956800 pins the change itself: half a second earlier still has the old
    // offset, so the fraction must not be rounded up.
    const Case cases[] = {
        {"Chicago summer", july, iana("America/Chicago"), -18000},
        {"Chicago winter", july - 182 * 86400.0, iana("America/Chicago"), -21600},
        {"fixed half hour", july, Zone::fixed(5h + 30min), 19800},
        {"Lord Howe winter", july, iana("Australia/Lord_Howe"), 37800},
        {"a fraction before a change", 1772956799.5, iana("America/Chicago"), -21600},  // 2026-03-08 07:59:59.5
        {"at the change", 1772956800.0, iana("America/Chicago"), -18000},
        {"before 1970", -86400.5, iana("Europe/London"), 3600},  // British Standard Time, 1968-71
        {"this PC's zone", july, std::nullopt, 7200},
    };
    // Serves the one row without a zone: Berlin is at +2 h in July, hence 7200.
    const PcZone pc("Europe/Berlin");
    for (const auto& c : cases) EXPECT_EQ(_offset_at(c.ts, c.zone), c.offset) << c.what;
    // Values that are not finite or fall outside the supported dates must raise even for a zone
    // whose offset does not depend on the time. 253402300800 is 10000-01-01 00:00 UTC, the first
    // second after year 9999.
    for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity(), 1e20, -1e12, 253402300800.0})
        EXPECT_THROW(_offset_at(bad, Zone{}), ValueError) << bad;
}

// A known key is shown as it is, and a fixed zone without a name gets its signed hours and
// minutes, or plain "UTC" at zero. A fixed zone's own name is put after "UTC", giving "UTC+03" or
// "UTCCET", except that the name "UTC" is not doubled.
TEST(WallClock, ZoneText) {
    struct Case { std::optional<Zone> zone; const char* text; };
    const Case cases[] = {
        {iana("America/Chicago"), "America/Chicago"},
        {Zone::fixed(-7h), "UTC-07:00"},
        {Zone::fixed(0s), "UTC"},
        {Zone::fixed(5h + 30min), "UTC+05:30"},
        {Zone::fixed_named(3h, QStringLiteral("+03")), "UTC+03"},
        {Zone::fixed_named(1h, QStringLiteral("CET")), "UTCCET"},
        {Zone::fixed_named(0s, QStringLiteral("UTC")), "UTC"},
        {from_file("America/Chicago"), "localtime"},
        {std::nullopt, "Pacific/Auckland"},
    };
    const PcZone pc("Pacific/Auckland");
    for (const auto& c : cases) EXPECT_EQ(zone_text(c.zone), QString::fromUtf8(c.text)) << c.text;
}

// Named zones are compared by key, so equal rules under another key still count as foreign. Two
// fixed zones are compared by offset alone, and a fixed zone is foreign to a named one whatever
// its offset.
TEST(WallClock, IsForeignZone) {
    {
        const PcZone pc("Europe/Berlin");
        EXPECT_FALSE(is_foreign_zone(local_zone()));
        EXPECT_FALSE(is_foreign_zone(iana("Europe/Berlin")));
        EXPECT_TRUE(is_foreign_zone(iana("Europe/Rome")));   // same rules, other key
        EXPECT_TRUE(is_foreign_zone(Zone::fixed(1h)));      // a fixed zone against a named one
        // The rules are Berlin's, but without the key the zone cannot be matched to this PC's.
        EXPECT_TRUE(is_foreign_zone(from_file("Europe/Berlin")));
    }
    // This PC on a fixed zone: an empty TZ, which is UTC (no zone file,
    // no zone name).
    kf_test::TempDir dir;
    // Neither path exists in the fresh directory, and the lookup below returns an empty name, so
    // the real machine's settings cannot supply a zone.
    detail::set_zone_files_for_test(dir.file(QStringLiteral("missing")), dir.file(QStringLiteral("tz")));
    detail::set_zone_lookup_for_test([] { return QString(); });
    {
        // Set ahead of PcZone and the first local_zone() call, so that the empty TZ is what
        // detection finds.
        const kf_test::EnvGuard tz("TZ", std::string());
        const PcZone pc(std::nullopt);
        // The checks below mean nothing unless this PC really came out as fixed UTC, hence an
        // assertion that stops the test.
        ASSERT_EQ(local_zone(), Zone::fixed_named(0h, QStringLiteral("UTC")));
        EXPECT_FALSE(is_foreign_zone(Zone::fixed(0h)));  // names play no part
        EXPECT_FALSE(is_foreign_zone(Zone::fixed_named(0h, QStringLiteral("GMT"))));
        EXPECT_TRUE(is_foreign_zone(Zone::fixed(2h)));
        EXPECT_TRUE(is_foreign_zone(iana("Europe/Berlin")));
    }
    // The replacements outlive the block, so they are cleared for later tests. The zone is reset
    // last, so the next lookup runs without them.
    detail::set_zone_files_for_test({}, {});
    detail::set_zone_lookup_for_test({});
    reset_local_zone();
}
