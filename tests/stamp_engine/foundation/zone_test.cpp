// test-labels: unit
#include "stamp_engine/foundation/time_types.h"
#include "stamp_engine/foundation/tzif.h"

#include "support/time_helpers.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace stamp_engine;
using namespace std::chrono_literals;
using std::chrono::seconds;

using kf_test::utc;

namespace {

std::string zone_bytes(const char* key) {
    auto b = detail::read_small_file(QStringLiteral("/usr/share/zoneinfo/") + QString::fromUtf8(key),
                                     detail::MAX_TZIF_BYTES);
    return b.value_or(std::string());
}

// A small TZif writer for files the system does not have.
struct TzifSpec {
    char version = '2';
    std::vector<std::int64_t> times{};
    std::vector<std::uint8_t> kinds{};
    struct Type { std::int32_t utoff; std::uint8_t dst; std::uint8_t desig; };
    std::vector<Type> types{{0, 0, 0}};
    std::string chars = std::string("UTC\0", 4);
    std::vector<std::pair<std::int64_t, std::int32_t>> leaps{};
    std::string footer = "\nUTC0\n";
};

void be(std::string& out, std::uint64_t v, int size) {
    for (int k = size - 1; k >= 0; --k) out += char((v >> (8 * k)) & 0xff);
}

std::string header(const TzifSpec& s) {
    std::string h = "TZif";
    h += s.version;
    h += std::string(15, '\0');
    for (std::size_t c : {std::size_t(0), std::size_t(0), s.leaps.size(), s.times.size(), s.types.size(),
                          s.chars.size()})
        be(h, c, 4);
    return h;
}

std::string block(const TzifSpec& s, int tsize) {
    std::string b;
    for (auto t : s.times) be(b, std::uint64_t(t), tsize);
    for (auto k : s.kinds) b += char(k);
    for (const auto& t : s.types) {
        be(b, std::uint32_t(t.utoff), 4);
        b += char(t.dst);
        b += char(t.desig);
    }
    b += s.chars;
    for (const auto& [at, corr] : s.leaps) {
        be(b, std::uint64_t(at), tsize);
        be(b, std::uint32_t(corr), 4);
    }
    return b;
}

std::string write_tzif(const TzifSpec& s) {
    if (s.version == 0) return header(s) + block(s, 4);
    return header(s) + block(s, 4) + header(s) + block(s, 8) + s.footer;
}

// Chicago's 2026 changes, as a small file: CST until 2026-03-08 08:00 UTC,
// CDT until 2026-11-01 07:00 UTC, then CST.
TzifSpec chicago_2026() {
    TzifSpec s;
    s.times = {utc(2026, 3, 8, 8).time_since_epoch().count() / 1000000,
               utc(2026, 11, 1, 7).time_since_epoch().count() / 1000000};
    s.kinds = {1, 0};
    s.types = {{-21600, 0, 0}, {-18000, 1, 4}};
    s.chars = std::string("CST\0CDT\0", 8);
    s.footer = "\n\n";  // no rule: CST holds on
    return s;
}

}  // namespace

TEST(Zone, NamesKeysAndEquality) {
    const auto chicago = Zone::named(QStringLiteral("America/Chicago"));
    const auto central = Zone::named(QStringLiteral("US/Central"));
    ASSERT_TRUE(chicago && central);
    struct Case { const char* what; Zone zone; Zone::Kind kind; const char* key; const char* name; };
    const Case cases[] = {
        {"utc", Zone{}, Zone::Kind::fixed, "", "UTC"},
        {"zero", Zone::fixed(0s), Zone::Kind::fixed, "", "UTC"},
        {"west", Zone::fixed(-7h), Zone::Kind::fixed, "", "UTC-07:00"},
        {"half hour east", Zone::fixed(5h + 30min), Zone::Kind::fixed, "", "UTC+05:30"},
        {"seconds", Zone::fixed(-(25min + 21s)), Zone::Kind::fixed, "", "UTC-00:25:21"},
        {"abbreviation", Zone::fixed_named(3h, QStringLiteral("+03")), Zone::Kind::fixed, "", "+03"},
        {"iana", *chicago, Zone::Kind::iana, "America/Chicago", "America/Chicago"},
        {"link keeps its own name", *central, Zone::Kind::iana, "US/Central", "US/Central"},
        {"date/tz zone", Zone::iana(date::locate_zone("Europe/Berlin")), Zone::Kind::iana, "Europe/Berlin",
         "Europe/Berlin"},
        {"tzif", *Zone::from_tzif(zone_bytes("America/Chicago")), Zone::Kind::localtime, "localtime",
         "localtime"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.zone.kind(), c.kind);
        EXPECT_EQ(c.zone.key(), QString::fromUtf8(c.key));
        EXPECT_EQ(c.zone.name(), QString::fromUtf8(c.name));
    }
    EXPECT_EQ(central->offset_at(utc(2026, 7, 1)), -5h);
    // Fixed zones are equal by offset, whatever their names; the others by key.
    EXPECT_EQ(Zone::fixed(1h), Zone::fixed_named(1h, QStringLiteral("CET")));
    EXPECT_NE(Zone::fixed(1h), Zone::fixed(2h));
    EXPECT_EQ(*chicago, *Zone::named(QStringLiteral("America/Chicago")));
    EXPECT_NE(*chicago, *central);
    EXPECT_NE(*chicago, Zone::fixed(-6h));
    EXPECT_NE(Zone{}, *Zone::named(QStringLiteral("Etc/UTC")));
}

TEST(Zone, NamedRefusesWhatIsNoZone) {
    for (const char* key : {"", "Nowhere/Zone", "../../etc/passwd", "/usr/share/zoneinfo/Europe/Paris",
                            "America/", "America//Chicago", "America", "./America/Chicago", "zone.tab",
                            "tzdata.zi", "localtime", "posixrules", "Europe/Paris\n", "Europe/Paris "}) {
        EXPECT_FALSE(Zone::named(QString::fromUtf8(key)).has_value()) << key;
    }
}

// The reader gives what date/tz gives over the table of each zone file, at
// and around every change up to 2037, and the same gaps and overlaps.
TEST(Tzif, AgreesWithDateTzOverTheTable) {
    for (const char* key : {"America/Chicago", "Europe/Dublin", "Australia/Lord_Howe", "America/Santiago",
                            "Australia/Sydney", "Africa/Casablanca", "Antarctica/Troll", "Asia/Kolkata",
                            "Pacific/Apia", "Europe/London", "Asia/Tehran", "Pacific/Chatham",
                            "America/Nuuk", "Pacific/Kiritimati"}) {
        SCOPED_TRACE(key);
        const auto mine = Zone::from_tzif(zone_bytes(key));
        ASSERT_TRUE(mine);
        const date::time_zone* ref = date::locate_zone(key);
        date::sys_seconds t = date::sys_days{date::year{1900} / 1 / 1};
        const date::sys_seconds stop = date::sys_days{date::year{2037} / 6 / 1};
        int changes = 0;
        while (t < stop && changes < 2000) {
            const date::sys_info i = ref->get_info(t);
            for (const auto at : {i.begin, i.begin + 1s, i.end - 1s}) {
                if (at < date::sys_days{date::year{1900} / 1 / 1} || at >= stop) continue;
                const OffsetInfo got = mine->info(SysTime{at});
                const date::sys_info want = ref->get_info(at);
                ASSERT_EQ(got.offset, want.offset) << date::format("%F %T", at);
                ASSERT_EQ(got.abbrev, want.abbrev) << date::format("%F %T", at);
            }
            // Wall times on both sides of the change at i.end.
            const auto wall = date::local_seconds{i.end.time_since_epoch() + i.offset};
            for (const seconds d : {seconds(-2h), seconds(-1h), seconds(-30min), -1s, 0s, 1s, seconds(30min),
                                    seconds(1h), seconds(2h)}) {
                const auto lt = wall + d;
                const date::local_info want = ref->get_info(lt);
                const LocalInfo got = mine->local_info(LocalTime{lt.time_since_epoch()});
                const LocalKind kind = want.result == date::local_info::nonexistent ? LocalKind::nonexistent
                                       : want.result == date::local_info::ambiguous ? LocalKind::ambiguous
                                                                                     : LocalKind::ok;
                ASSERT_EQ(got.kind, kind) << date::format("%F %T", lt);
                ASSERT_EQ(got.before, want.first.offset) << date::format("%F %T", lt);
                if (want.result != date::local_info::unique) {
                    ASSERT_EQ(got.after, want.second.offset) << date::format("%F %T", lt);
                }
            }
            t = i.end;
            ++changes;
        }
        EXPECT_GT(changes, 1);
    }
}

// After its table a zone follows the footer rule; date/tz's own zoneinfo
// reading stops at the last transition, so IANA zones must not use it.
TEST(Tzif, FooterRuleCoversYearsAfterTheTable) {
    struct Case { const char* key; int year; unsigned month; seconds offset; const char* abbrev; };
    const Case cases[] = {
        {"America/Chicago", 2050, 7, -5h, "CDT"},
        {"America/Chicago", 2050, 1, -6h, "CST"},
        {"America/Chicago", 2100, 7, -5h, "CDT"},
        {"Europe/Dublin", 2050, 7, 1h, "IST"},      // summer is "standard" time there
        {"Europe/Dublin", 2050, 1, 0s, "GMT"},
        {"America/Santiago", 2050, 1, -3h, "-03"},  // southern summer
        {"America/Santiago", 2050, 7, -4h, "-04"},
        {"Australia/Sydney", 2060, 1, 11h, "AEDT"},
        {"Australia/Sydney", 2060, 7, 10h, "AEST"},
        {"Australia/Lord_Howe", 2060, 1, 11h, "+11"},
        {"Australia/Lord_Howe", 2060, 7, 10h + 30min, "+1030"},
        {"Asia/Kolkata", 2080, 7, 5h + 30min, "IST"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.year) + "-" + std::to_string(c.month));
        const SysTime t = utc(c.year, c.month, 15, 12);
        for (const auto& z : {*Zone::named(QString::fromUtf8(c.key)), *Zone::from_tzif(zone_bytes(c.key))}) {
            EXPECT_EQ(z.offset_at(t), c.offset);
            EXPECT_EQ(z.info(t).abbrev, c.abbrev);
        }
    }
    // The gap of 2050 in Chicago: the second Sunday of March.
    const Zone chicago = *Zone::named(QStringLiteral("America/Chicago"));
    const LocalTime gap{(date::local_days{date::year{2050} / 3 / 13} + 2h + 30min).time_since_epoch()};
    EXPECT_EQ(chicago.local_info(gap), (LocalInfo{LocalKind::nonexistent, -6h, -5h}));
    const OffsetInfo summer = chicago.info(utc(2050, 7, 1));
    EXPECT_EQ(summer.begin, utc(2050, 3, 13, 8));
    EXPECT_EQ(summer.end, utc(2050, 11, 6, 7));
}

TEST(Tzif, PosixRules) {
    struct At { SysTime t; seconds offset; const char* abbrev; };
    struct Case { const char* text; std::vector<At> at; };
    const Case cases[] = {
        {"CST6CDT,M3.2.0,M11.1.0",
         {{utc(2026, 3, 8, 7, 59, 59), -6h, "CST"}, {utc(2026, 3, 8, 8), -5h, "CDT"},
          {utc(2026, 11, 1, 6, 59, 59), -5h, "CDT"}, {utc(2026, 11, 1, 7), -6h, "CST"}}},
        // No rule given: the US rules.
        {"EST5EDT", {{utc(2026, 7, 1), -4h, "EDT"}, {utc(2026, 12, 1), -5h, "EST"}}},
        {"JST-9", {{utc(2026, 7, 1), 9h, "JST"}, {utc(1990, 1, 1), 9h, "JST"}}},
        // Southern hemisphere, half-hour change, quoted names.
        {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0",
         {{utc(2026, 1, 15), 11h, "+11"}, {utc(2026, 7, 15), 10h + 30min, "+1030"},
          {utc(2026, 4, 4, 14, 59, 59), 11h, "+11"}, {utc(2026, 4, 4, 15), 10h + 30min, "+1030"},
          {utc(2026, 10, 3, 15, 29, 59), 10h + 30min, "+1030"}, {utc(2026, 10, 3, 15, 30), 11h, "+11"}}},
        // Negative daylight saving: winter is the "daylight" part.
        {"IST-1GMT0,M10.5.0,M3.5.0/1",
         {{utc(2026, 7, 1), 1h, "IST"}, {utc(2026, 1, 1), 0s, "GMT"}, {utc(2026, 3, 29, 0, 59, 59), 0s, "GMT"},
          {utc(2026, 3, 29, 1), 1h, "IST"}, {utc(2026, 10, 25, 0, 59, 59), 1h, "IST"},
          {utc(2026, 10, 25, 1), 0s, "GMT"}}},
        // Rule times beyond a day and below zero (the TZif extension).
        {"<-03>3<-02>,M3.5.0/-2,M10.5.0/-1",
         {{utc(2026, 3, 29, 0, 59, 59), -3h, "-03"}, {utc(2026, 3, 29, 1), -2h, "-02"},
          {utc(2026, 10, 25, 0, 59, 59), -2h, "-02"}, {utc(2026, 10, 25, 1), -3h, "-03"}}},
        // Daylight saving all year round.
        {"EST5EDT,0/0,J365/25",
         {{utc(2026, 1, 1), -4h, "EDT"}, {utc(2026, 1, 1, 5), -4h, "EDT"}, {utc(2026, 7, 1), -4h, "EDT"},
          {utc(2026, 12, 31, 23, 59, 59), -4h, "EDT"}}},
        {"XYZ-3:30:15", {{utc(2026, 7, 1), 3h + 30min + 15s, "XYZ"}}},
        // Julian days skip February 29; zero-based days count it.
        {"AAA0BBB,J60/0,J61/0", {{utc(2028, 2, 29, 12), 0s, "AAA"}, {utc(2028, 3, 1, 12), 1h, "BBB"}}},
        {"AAA0BBB,59/0,60/0", {{utc(2028, 2, 29, 12), 1h, "BBB"}, {utc(2028, 3, 1, 12), 0s, "AAA"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto rules = detail::read_posix_tz(c.text);
        ASSERT_TRUE(rules);
        for (const auto& a : c.at) {
            const OffsetInfo i = rules->info(a.t);
            EXPECT_EQ(i.offset, a.offset) << date::format("%F %T", a.t);
            EXPECT_EQ(i.abbrev, a.abbrev) << date::format("%F %T", a.t);
        }
    }
    for (const char* bad : {"", "C5", "CST", "CST6CDT,M13.1.0,M11.1.0", "CST6CDT,M3.6.0,M11.1.0",
                            "CST6CDT,M3.2.7,M11.1.0", "CST6CDT,M3.2.0", "CST6CDT,M3.2.0,M11.1.0junk",
                            "CST6CDT,J0,J365", "CST6CDT,366,0", "CST6CDT,M3.2.0/168,M11.1.0", "<+03", "<+0>0",
                            "UTC25", "UTC-24:60", "UTC1:5", "12CST", "CST6CDT,,", "CST6CDT;M3.2.0,M11.1.0"}) {
        EXPECT_FALSE(detail::read_posix_tz(bad)) << bad;
    }
}

TEST(Tzif, SmallFilesOfEachVersion) {
    const SysTime before = utc(2026, 3, 8, 7, 59, 59), summer = utc(2026, 7, 1), after = utc(2027, 7, 1);
    for (const char version : {'\0', '2', '3', '4'}) {
        SCOPED_TRACE(int(version));
        TzifSpec s = chicago_2026();
        s.version = version;
        const auto z = Zone::from_tzif(write_tzif(s));
        ASSERT_TRUE(z);
        EXPECT_EQ(z->offset_at(utc(1900, 1, 1)), -6h);  // before the first change: the first type
        EXPECT_EQ(z->offset_at(before), -6h);
        EXPECT_EQ(z->info(summer).abbrev, "CDT");
        EXPECT_TRUE(z->info(summer).dst);
        EXPECT_EQ(z->offset_at(after), -6h);  // no footer rule: the last type holds on
    }
    // No changes at all: the footer rule alone.
    TzifSpec rule_only;
    rule_only.footer = "\nCST6CDT,M3.2.0,M11.1.0\n";
    const auto z = Zone::from_tzif(write_tzif(rule_only));
    ASSERT_TRUE(z);
    EXPECT_EQ(z->offset_at(summer), -5h);
    EXPECT_EQ(z->offset_at(after - std::chrono::days(180)), -6h);
    // A version 2 file whose 32-bit block is a stub, as slim files have.
    TzifSpec stub = chicago_2026();
    TzifSpec empty;
    empty.types = {};
    empty.chars = "";
    const std::string v2 = header(stub) + block(stub, 8) + stub.footer;
    const auto slim = Zone::from_tzif(header(empty) + block(empty, 4) + v2);
    ASSERT_TRUE(slim);
    EXPECT_EQ(slim->offset_at(summer), -5h);
}

// What a zone file's version-2 part holds, read straight from its bytes:
// the change times as stored and the footer rule ("" when it has none).
struct StoredTable {
    std::vector<std::int64_t> times;
    std::string footer;
};
StoredTable stored_table(const std::string& file) {
    const auto be32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) v = v << 8 | std::uint8_t(file.at(at + k));
        return std::size_t(v);
    };
    // Counts: UT flags, standard flags, leap records, times, types, characters.
    const auto counts = [&](std::size_t head) {
        std::array<std::size_t, 6> c{};
        for (std::size_t k = 0; k < 6; ++k) c[k] = be32(head + 20 + 4 * k);
        return c;
    };
    const auto size_of = [](const std::array<std::size_t, 6>& c, std::size_t tsize) {
        return c[3] * (tsize + 1) + c[4] * 6 + c[5] + c[2] * (tsize + 4) + c[1] + c[0];
    };
    const std::size_t v2 = 44 + size_of(counts(0), 4);
    const auto c = counts(v2);
    StoredTable table;
    for (std::size_t k = 0; k < c[3]; ++k) {
        std::uint64_t t = 0;
        for (std::size_t b = 0; b < 8; ++b) t = t << 8 | std::uint8_t(file.at(v2 + 44 + 8 * k + b));
        table.times.push_back(std::int64_t(t));
    }
    table.footer = file.substr(v2 + 44 + size_of(c, 8));
    std::erase(table.footer, '\n');
    return table;
}

// Files from the "right" tree count leap seconds in their times. The
// expectations come from what the installed file holds: its table may end
// early and without a footer rule, and then its last offset holds on.
TEST(Tzif, LeapSecondsAreTakenOut) {
    const std::string right = zone_bytes("right/America/Chicago");
    if (right.empty()) GTEST_SKIP() << "no right/ zone files here";
    const auto with_leaps = Zone::from_tzif(right);
    ASSERT_TRUE(with_leaps);
    const Zone plain = *Zone::named(QStringLiteral("America/Chicago"));
    const StoredTable table = stored_table(right);
    ASSERT_FALSE(table.times.empty());

    // Chicago changes on whole minutes, and the leap seconds so far add up
    // to less than one: the minute a stored time falls in is the change's
    // instant in UTC. A reader that kept the leap seconds would move every
    // change since 1972 by their count.
    const SysTime leaps_begin = utc(1972, 1, 1);
    int checked = 0;
    for (const std::int64_t stored : table.times) {
        const SysTime change = SysTime{std::chrono::floor<std::chrono::minutes>(seconds(stored))};
        if (change < leaps_begin) continue;
        ++checked;
        for (const SysTime t : {change - 1s, change})
            EXPECT_EQ(with_leaps->offset_at(t), plain.offset_at(t)) << date::format("%F %T", t);
    }
    EXPECT_GT(checked, 50);

    // Half a year after the table's last change, past the next change of
    // the plain zone: the footer rule decides, or with none the last offset.
    const SysTime last = SysTime{std::chrono::floor<std::chrono::minutes>(seconds(table.times.back()))};
    const SysTime after = last + std::chrono::days(200);
    EXPECT_EQ(with_leaps->offset_at(after), table.footer.empty() ? plain.offset_at(last) : plain.offset_at(after))
        << "footer \"" << table.footer << "\"";
}

TEST(Tzif, DamagedDataFailsClosed) {
    const std::string chicago = zone_bytes("America/Chicago");
    ASSERT_FALSE(chicago.empty());
    ASSERT_TRUE(detail::read_tzif(chicago));
    // Every cut of a real file is damaged (its footer ends the file).
    for (std::size_t n = 0; n < chicago.size(); ++n)
        ASSERT_FALSE(detail::read_tzif(std::string_view(chicago).substr(0, n))) << n;

    struct Case { const char* what; std::function<void(TzifSpec&)> damage; };
    const Case cases[] = {
        {"version 1", [](TzifSpec& s) { s.version = '1'; }},
        {"no type", [](TzifSpec& s) { s.types.clear(); s.kinds = {}; s.times = {}; }},
        {"type index past the types", [](TzifSpec& s) { s.kinds[0] = 2; }},
        {"times out of order", [](TzifSpec& s) { std::swap(s.times[0], s.times[1]); }},
        {"equal times", [](TzifSpec& s) { s.times[1] = s.times[0]; }},
        {"offset beyond 26 hours", [](TzifSpec& s) { s.types[0].utoff = 93600; }},
        {"most negative offset", [](TzifSpec& s) { s.types[0].utoff = INT32_MIN; }},
        {"isdst not 0 or 1", [](TzifSpec& s) { s.types[1].dst = 2; }},
        {"designation past the characters", [](TzifSpec& s) { s.types[1].desig = 8; }},
        {"designation without NUL", [](TzifSpec& s) { s.chars = std::string("CST\0CDT", 7); }},
        {"no characters", [](TzifSpec& s) { s.chars.clear(); s.types = {{0, 0, 0}, {0, 0, 0}}; }},
        {"footer without newlines", [](TzifSpec& s) { s.footer = "CST6"; }},
        {"footer not closed", [](TzifSpec& s) { s.footer = "\nCST6CDT,M3.2.0,M11.1.0"; }},
        {"footer malformed", [](TzifSpec& s) { s.footer = "\nCST6CDT,M3.2.0\n"; }},
        {"leap seconds out of order", [](TzifSpec& s) { s.leaps = {{100, 1}, {50, 2}}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TzifSpec s = chicago_2026();
        c.damage(s);
        EXPECT_FALSE(detail::read_tzif(write_tzif(s)));
    }
    std::string bad_magic = write_tzif(chicago_2026());
    bad_magic[0] = 't';
    EXPECT_FALSE(detail::read_tzif(bad_magic));
    // A count far beyond the data.
    std::string huge = write_tzif(chicago_2026());
    huge[20 + 12] = char(0x7f);
    EXPECT_FALSE(detail::read_tzif(huge));
}

// Random damage never crashes the reader, and rules it accepts answer every
// question without crashing or looping.
TEST(Tzif, RandomInputNeverCrashes) {
    std::mt19937 rng(20260308);
    const std::vector<std::string> seeds = {zone_bytes("America/Chicago"), zone_bytes("Australia/Lord_Howe"),
                                            write_tzif(chicago_2026())};
    int accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string b = seeds[std::size_t(round) % seeds.size()];
        const int edits = 1 + int(rng() % 8);
        for (int e = 0; e < edits && !b.empty(); ++e) {
            const std::size_t at = rng() % b.size();
            switch (rng() % 4) {
            case 0: b[at] = char(rng()); break;
            case 1: b.erase(at, 1 + rng() % 16); break;
            case 2: b.insert(at, 1 + rng() % 4, char(rng())); break;
            default: b[at] ^= char(1u << (rng() % 8)); break;
            }
        }
        const auto rules = detail::read_tzif(b);
        if (!rules) continue;
        ++accepted;
        for (const SysTime t : {utc(1, 1, 1), utc(1969, 12, 31, 23, 59, 59), utc(2026, 3, 8, 8), utc(9999, 12, 31)}) {
            (void)rules->info(t);
            (void)rules->local_info(LocalTime{t.time_since_epoch()});
        }
    }
    EXPECT_GT(accepted, 0);  // some edits leave a valid file, and those are exercised
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int n = int(rng() % 40);
        static const char alphabet[] = "<>+-:,./0123456789JMESTDCabc";
        for (int k = 0; k < n; ++k) text += alphabet[rng() % (sizeof alphabet - 1)];
        if (const auto rules = detail::read_posix_tz(text)) {
            (void)rules->info(utc(2026, 6, 1));
            (void)rules->local_info(LocalTime{utc(2026, 6, 1).time_since_epoch()});
        }
    }
}

TEST(Zone, ExtremeTimesStayInRange) {
    const Zone chicago = *Zone::named(QStringLiteral("America/Chicago"));
    for (const SysTime t : {SysTime::min(), SysTime::max(), SysTime{}}) {
        (void)chicago.info(t);
        (void)chicago.local_info(LocalTime{t.time_since_epoch()});
        (void)Zone::iana(date::locate_zone("Europe/Berlin")).info(t);
    }
    EXPECT_EQ(chicago.offset_at(SysTime::max()), -6h);  // 9999-12-31 is winter
}
