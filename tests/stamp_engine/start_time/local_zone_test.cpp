// test-labels: unit
#include "stamp_engine/start_time/local_zone.h"

#include "stamp_engine/foundation/folders.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/foundation/records.h"
#include "stamp_engine/foundation/tzif.h"
#include "stamp_engine/foundation/zone_guard.h"
#include "stamp_engine/start_time/wall_clock.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace stamp_engine;
using namespace std::chrono_literals;

namespace {

const QString CONTENTS = QStringLiteral("this computer's /etc/localtime (zone name unknown)");
const SysTime JULY{date::sys_days{date::year{2026} / 7 / 1}};

// The C library's local time now with TZ unset, from this PC's own
// /etc/localtime: the fixed fall-back is its offset, named by its
// abbreviation.
struct LocalNow {
    std::chrono::seconds offset{0};
    QString abbrev;
    QString fixed_text;  // the fall-back's display text
};
LocalNow c_library_now() {
    const kf_test::EnvGuard unset("TZ", std::nullopt);
    ::tzset();
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    ::tzset();
    const auto offset = std::chrono::seconds(tm.tm_gmtoff);
    const QString abbrev = tm.tm_zone && *tm.tm_zone ? QString::fromUtf8(tm.tm_zone) : utc_offset_name(offset);
    return {offset, abbrev, abbrev + QStringLiteral(" (fixed offset - time-zone database unavailable)")};
}

std::string system_zone_bytes(const char* key) {
    return detail::read_small_file(QStringLiteral("/usr/share/zoneinfo/") + QString::fromUtf8(key),
                                   detail::MAX_TZIF_BYTES)
        .value();
}

// Every test runs against zone files in a private folder: "localtime" and
// "timezone" there stand for /etc/localtime and /etc/timezone, and a small
// "zoneinfo" tree beside them holds copies of system zone files.
class LocalZone : public ::testing::Test {
protected:
    void SetUp() override {
        detail::set_zone_files_for_test(localtime(), timezone());
        detail::set_zone_lookup_for_test([this] {
            ++lookups;
            if (lookup_throws) throw std::runtime_error("look-up failed");
            return lookup_answer;
        });
        reset_local_zone();
    }
    void TearDown() override {
        detail::set_zone_files_for_test({}, {});
        detail::set_zone_lookup_for_test({});
        detail::set_frozen_for_test(false);
        reset_local_zone();
    }

public:  // the case tables' set-up functions use these
    QString localtime() const { return dir.file(QStringLiteral("localtime")); }
    // A path in the folder with the folder's own links resolved.
    QString real(const QString& rel) const {
        return fs_string(std::filesystem::canonical(fs_path(dir.path()))) + QLatin1Char('/') + rel;
    }
    QString timezone() const { return dir.file(QStringLiteral("timezone")); }

    // A copy of a system zone file at `rel` inside the folder.
    QString copy_zone(const char* key, const QString& rel) {
        return kf_test::write_file(dir.file(rel), system_zone_bytes(key));
    }
    void link(const QString& target, const QString& at) {
        std::error_code ec;
        std::filesystem::remove(fs_path(at), ec);
        std::filesystem::create_directories(fs_path(at).parent_path());
        ASSERT_EQ(::symlink(fs_encode(target).c_str(), fs_encode(at).c_str()), 0);
    }
    // localtime -> zoneinfo/<key>, the way a distribution sets the zone.
    void link_zone(const char* key) {
        const QString rel = QStringLiteral("zoneinfo/") + QString::fromUtf8(key);
        copy_zone(key, rel);
        link(dir.file(rel), localtime());
    }
    void remove(const QString& path) {
        std::error_code ec;
        std::filesystem::remove(fs_path(path), ec);
    }

    kf_test::TempDir dir;
    kf_test::EnvGuard tz{"TZ", std::nullopt};
    kf_test::EnvGuard hook{"KRONOFRAME_TZ", std::nullopt};
    std::atomic<int> lookups{0};
    QString lookup_answer;
    bool lookup_throws = false;
};

}  // namespace

TEST_F(LocalZone, NameSourcesInOrder) {
    struct Case {
        const char* what;
        std::optional<std::string> hook, tz;
        std::function<void(LocalZone&)> files;
        QString lookup;
        QString text;         // the display text
        const char* key;      // "" for the fixed fall-back
        int lookups;
        std::chrono::seconds july_offset;
    };
    const auto chicago_link = [](LocalZone& t) { t.link_zone("America/Chicago"); };
    const auto chicago_copy = [](LocalZone& t) { t.copy_zone("America/Chicago", QStringLiteral("localtime")); };
    const auto nothing = [](LocalZone&) {};
    // The fall-back takes the C library's local time, which with TZ unset
    // comes from this PC's own /etc/localtime, not the test's files.
    const LocalNow now = c_library_now();
    const QString& FIXED = now.fixed_text;
    const QString LINKED = QStringLiteral("America/Chicago (/etc/localtime link)");
    const QString TZ_UTC = QStringLiteral("UTC (TZ environment variable)");
    const Case cases[] = {
        {"test hook", "Asia/Tokyo", std::nullopt, chicago_link, {},
         QStringLiteral("Asia/Tokyo (KRONOFRAME_TZ (test hook, source runs only))"), "Asia/Tokyo", 0, 9h},
        {"test hook naming no zone", "Nowhere/Zone", std::nullopt, chicago_link, {}, CONTENTS, "localtime", 0,
         -5h},
        {"TZ with a colon", std::nullopt, ":Europe/Paris", chicago_link, {},
         QStringLiteral("Europe/Paris (TZ environment variable)"), "Europe/Paris", 0, 2h},
        // The C library takes one colon off, and ":Europe/Paris" is no zone.
        {"TZ with two colons", std::nullopt, "::Europe/Paris", chicago_link, {},
         QStringLiteral("TZ=::Europe/Paris is not a time zone this computer knows; using UTC"), "", 0, 0h},
        {"TZ a path", std::nullopt, "/usr/share/zoneinfo/Europe/Paris", chicago_link, {},
         QStringLiteral("Europe/Paris (TZ environment variable)"), "Europe/Paris", 0, 2h},
        {"TZ naming no zone", std::nullopt, "Mars/Olympus", chicago_link, {},
         QStringLiteral("TZ=Mars/Olympus is not a time zone this computer knows; using UTC"), "", 0, 0h},
        {"TZ a rule", std::nullopt, "CST6CDT,M3.2.0,M11.1.0", chicago_link, {},
         QStringLiteral("CST6CDT,M3.2.0,M11.1.0 (TZ environment variable)"), "CST6CDT,M3.2.0,M11.1.0", 0, -5h},
        {"TZ empty is UTC, as the C library has it", std::nullopt, "", chicago_link, {}, TZ_UTC, "", 0, 0h},
        {"TZ of a colon only", std::nullopt, ":", chicago_link, {}, TZ_UTC, "", 0, 0h},
        {"link", std::nullopt, std::nullopt, chicago_link, {}, LINKED, "America/Chicago", 0, -5h},
        {"relative link", std::nullopt, std::nullopt,
         [](LocalZone& t) {
             t.copy_zone("America/Chicago", QStringLiteral("zoneinfo/America/Chicago"));
             t.link(QStringLiteral("zoneinfo/America/Chicago"), t.localtime());
         },
         {}, LINKED, "America/Chicago", 0, -5h},
        {"chain of links", std::nullopt, std::nullopt,
         [](LocalZone& t) {
             t.copy_zone("America/Chicago", QStringLiteral("zoneinfo/America/Chicago"));
             std::filesystem::create_directories(fs_path(t.dir.file(QStringLiteral("sub"))));
             t.link(QStringLiteral("sub/../zoneinfo/America/Chicago"), t.dir.file(QStringLiteral("hop2")));
             t.link(t.dir.file(QStringLiteral("hop2")), t.dir.file(QStringLiteral("hop1")));
             t.link(QStringLiteral("hop1"), t.localtime());
         },
         {}, LINKED, "America/Chicago", 0, -5h},
        {"link outside any zoneinfo folder", std::nullopt, std::nullopt,
         [](LocalZone& t) {
             t.link(t.copy_zone("America/Chicago", QStringLiteral("zones/Chicago")), t.localtime());
         },
         {}, CONTENTS, "localtime", 1, -5h},
        {"link outside any zoneinfo folder, look-up knows", std::nullopt, std::nullopt,
         [](LocalZone& t) {
             t.link(t.copy_zone("America/Chicago", QStringLiteral("zones/Chicago")), t.localtime());
         },
         QStringLiteral("America/Chicago"), QStringLiteral("America/Chicago (matching zoneinfo file)"),
         "America/Chicago", 1, -5h},
        {"link name the database lacks", std::nullopt, std::nullopt,
         [](LocalZone& t) {
             t.link(t.copy_zone("America/Chicago", QStringLiteral("zoneinfo/Nowhere/Zone")), t.localtime());
         },
         QStringLiteral("Asia/Tokyo"), CONTENTS, "localtime", 0, -5h},
        {"dangling link", std::nullopt, std::nullopt,
         [](LocalZone& t) { t.link(t.dir.file(QStringLiteral("zoneinfo/Nowhere/Gone")), t.localtime()); },
         {}, FIXED, "", 0, now.offset},
        {"no /etc/localtime", std::nullopt, std::nullopt, nothing, {}, FIXED, "", 1, now.offset},
        {"no /etc/localtime, look-up knows", std::nullopt, std::nullopt, nothing, QStringLiteral("Asia/Tokyo"),
         QStringLiteral("Asia/Tokyo (matching zoneinfo file)"), "Asia/Tokyo", 1, 9h},
        {"plain file", std::nullopt, std::nullopt, chicago_copy, {}, CONTENTS, "localtime", 1, -5h},
        {"plain file that is no zone", std::nullopt, std::nullopt,
         [](LocalZone& t) { kf_test::write_file(t.localtime(), "not a zone file\n"); }, {}, FIXED, "", 1,
         now.offset},
        {"/etc/timezone is never a source", std::nullopt, std::nullopt,
         [](LocalZone& t) { kf_test::write_file(t.timezone(), "Europe/Paris\n"); }, {}, FIXED, "", 1, now.offset},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(fs_path(dir.path()));
        std::filesystem::create_directories(fs_path(dir.path()));
        const kf_test::EnvGuard h("KRONOFRAME_TZ", c.hook);
        const kf_test::EnvGuard t("TZ", c.tz);
        c.files(*this);
        lookup_answer = c.lookup;
        lookups = 0;
        reset_local_zone();
        // The name is asked for first: it loads the zone on its own.
        EXPECT_EQ(local_zone_name(), c.text);
        const Zone z = local_zone();
        EXPECT_EQ(z.key(), QString::fromUtf8(c.key));
        EXPECT_EQ(z.offset_at(JULY), c.july_offset);
        EXPECT_EQ(lookups.load(), c.lookups);
        // Cached: asking again loads nothing.
        EXPECT_EQ(local_zone(), z);
        EXPECT_EQ(lookups.load(), c.lookups);
    }
}

// The C library's own reading of TZ: the UTC offset its local time has at t.
std::chrono::seconds c_library_offset(const std::string& tz, SysTime t) {
    {
        // tzset reads again only for a TZ other than the last one it read,
        // which a change of TZDIR alone is not.
        const kf_test::EnvGuard other("TZ", std::string("UTC0"));
        ::tzset();
    }
    const kf_test::EnvGuard set("TZ", tz);
    ::tzset();
    const std::time_t when = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    std::tm tm{};
    ::localtime_r(&when, &tm);
    const auto offset = std::chrono::seconds(tm.tm_gmtoff);
    ::tzset();
    return offset;
}

// Regression: a POSIX rule or a zone file's path in TZ was passed over, so
// the stamps followed /etc/localtime (UTC here) while the PC's own clock
// showed Eastern time; a TZ naming nothing gave the link's zone without a
// word; a zone name was never looked for under TZDIR; every leading colon
// was taken off where the C library takes one, so "::America/New_York"
// stamped New York time while `date` showed UTC. TZ is now read as the C
// library reads it, and the zone's offsets are the C library's at every
// instant tried.
TEST_F(LocalZone, TzIsReadAsTheCLibraryReadsIt) {
    const SysTime JAN{date::sys_days{date::year{2026} / 1 / 15}};
    const SysTime LAST_STD{date::sys_days{date::year{2026} / 3 / 8} + 6h + 59min};  // 01:59 EST
    const SysTime FIRST_DST{date::sys_days{date::year{2026} / 3 / 8} + 7h};         // 03:00 EDT
    const QString NY = QStringLiteral("/usr/share/zoneinfo/America/New_York");
    const QString RULE = QStringLiteral("EST5EDT,M3.2.0,M11.1.0");
    struct Case {
        const char* what;
        std::function<QString(LocalZone&)> tz;  // the value, with its files made
        Zone::Kind kind;
        std::function<QString(LocalZone&)> key;
        QString text;  // the display text; "" for "<key> (TZ environment variable)"
        bool problem;
        bool ask_c_library = true;  // it would block on a FIFO
        const char* tzdir = nullptr;  // TZDIR: a folder in the test's, "" set empty, nullptr unset
    };
    const auto is = [](const QString& v) { return [v](LocalZone&) { return v; }; };
    const QString UNKNOWN = QStringLiteral(" is not a time zone this computer knows; using UTC");
    const Case cases[] = {
        {"a rule", is(RULE), Zone::Kind::posix, is(RULE), {}, false},
        {"a rule after a colon", is(QLatin1Char(':') + RULE), Zone::Kind::posix, is(RULE), {}, false},
        {"a rule without dates", is(QStringLiteral("JST-9")), Zone::Kind::posix, is(QStringLiteral("JST-9")), {},
         false},
        {"a rule with quoted names", is(QStringLiteral("<+0330>-3:30")), Zone::Kind::posix,
         is(QStringLiteral("<+0330>-3:30")), {}, false},
        {"a southern rule", is(QStringLiteral("AEST-10AEDT,M10.1.0,M4.1.0/3")), Zone::Kind::posix,
         is(QStringLiteral("AEST-10AEDT,M10.1.0,M4.1.0/3")), {}, false},
        {"a zone file's path after a colon", is(QLatin1Char(':') + NY), Zone::Kind::iana,
         is(QStringLiteral("America/New_York")), {}, false},
        {"a zone file's path", is(NY), Zone::Kind::iana, is(QStringLiteral("America/New_York")), {}, false},
        {"a zone name after a colon", is(QStringLiteral(":America/New_York")), Zone::Kind::iana,
         is(QStringLiteral("America/New_York")), {}, false},
        // One colon is taken off, as the C library takes it: two of them
        // leave ":America/New_York", which names no zone and is no rule.
        {"a zone name after two colons", is(QStringLiteral("::America/New_York")), Zone::Kind::fixed, is({}), {},
         true},
        {"a zone file's path after two colons", is(QStringLiteral("::") + NY), Zone::Kind::fixed, is({}), {}, true},
        {"a link to a zone file",
         [&](LocalZone& t) {
             t.link(NY, t.dir.file(QStringLiteral("eastern")));
             return QLatin1Char(':') + t.dir.file(QStringLiteral("eastern"));
         },
         Zone::Kind::iana, is(QStringLiteral("America/New_York")), {}, false},
        {"a zone file outside any zoneinfo folder",
         [](LocalZone& t) { return t.copy_zone("Asia/Tokyo", QStringLiteral("zones/tokyo")); },
         Zone::Kind::localtime, [](LocalZone& t) { return t.dir.file(QStringLiteral("zones/tokyo")); }, {}, false},
        {"a name of no zone", is(QStringLiteral("Bogus/Zone")), Zone::Kind::fixed, is({}),
         QStringLiteral("TZ=Bogus/Zone") + UNKNOWN, true},
        {"a missing file", is(QStringLiteral(":/nowhere/zone")), Zone::Kind::fixed, is({}),
         QStringLiteral("TZ=:/nowhere/zone") + UNKNOWN, true},
        {"a file that is no zone file",
         [](LocalZone& t) {
             return QLatin1Char(':') + kf_test::write_file(t.dir.file(QStringLiteral("notes")), "not a zone\n");
         },
         Zone::Kind::fixed, is({}), {}, true},
        {"a FIFO is never waited on",
         [](LocalZone& t) {
             const QString fifo = t.dir.file(QStringLiteral("fifo"));
             EXPECT_EQ(::mkfifo(fs_encode(fifo).c_str(), 0600), 0);
             return QLatin1Char(':') + fifo;
         },
         Zone::Kind::fixed, is({}), {}, true, false},
        {"a long value is cut", is(QString(300, QLatin1Char('x'))), Zone::Kind::fixed, is({}),
         QStringLiteral("TZ=") + QString(80, QLatin1Char('x')) + QStringLiteral("...") + UNKNOWN, true},
        {"a zone name under TZDIR",
         [](LocalZone& t) {
             t.copy_zone("Asia/Tokyo", QStringLiteral("zones/Area/Tokyo"));
             return QStringLiteral("Area/Tokyo");
         },
         Zone::Kind::iana, is(QStringLiteral("Area/Tokyo")), {}, false, true, "zones"},
        {"a zone name TZDIR lacks, though the system has it",
         [](LocalZone& t) {
             t.copy_zone("Asia/Tokyo", QStringLiteral("zones/Area/Tokyo"));
             return QStringLiteral("Europe/Paris");
         },
         Zone::Kind::fixed, is({}), {}, true, true, "zones"},
        {"an empty TZDIR counts as unset", is(QStringLiteral("Europe/Paris")), Zone::Kind::iana,
         is(QStringLiteral("Europe/Paris")), {}, false, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(fs_path(dir.path()));
        std::filesystem::create_directories(fs_path(dir.path()));
        link_zone("America/Chicago");  // a set TZ decides; the link is never asked
        const QString tz = c.tz(*this);
        const kf_test::EnvGuard t("TZ", fs_encode(tz));
        std::optional<std::string> tzdir;
        if (c.tzdir) tzdir = *c.tzdir ? fs_encode(dir.file(QString::fromUtf8(c.tzdir))) : std::string();
        const kf_test::EnvGuard d("TZDIR", tzdir);
        lookups = 0;
        reset_local_zone();
        const Zone z = local_zone();
        EXPECT_EQ(z.kind(), c.kind);
        const QString key = c.key(*this);
        EXPECT_EQ(z.key().toStdString(), key.toStdString());
        QString text = c.text;
        if (text.isEmpty())
            text = c.problem ? QStringLiteral("TZ=") + (tz.size() > 80 ? tz.left(80) + QStringLiteral("...") : tz) + UNKNOWN
                             : key + QStringLiteral(" (TZ environment variable)");
        EXPECT_EQ(local_zone_name().toStdString(), text.toStdString());
        EXPECT_EQ(local_zone_problem().toStdString(), c.problem ? text.toStdString() : std::string());
        EXPECT_EQ(lookups.load(), 0);
        EXPECT_EQ(zone_text().toStdString(), c.problem ? std::string("UTC") : key.toStdString());
        EXPECT_FALSE(is_foreign_zone(z));
        if (!c.ask_c_library) continue;
        for (const SysTime at : {JAN, JULY, LAST_STD, FIRST_DST})
            EXPECT_EQ(z.offset_at(at), c_library_offset(fs_encode(tz), at)) << date::format("%F %T", at);
    }
    // The rule's own wall clock: the hour the clocks skip never happens.
    const kf_test::EnvGuard t("TZ", fs_encode(RULE));
    reset_local_zone();
    EXPECT_EQ(local_zone().offset_at(LAST_STD), -5h);
    EXPECT_EQ(local_zone().offset_at(FIRST_DST), -4h);
    EXPECT_EQ(resolve_local(LocalTime{(date::sys_days{date::year{2026} / 3 / 8} + 2h + 30min).time_since_epoch()})
                  .kind,
              LocalKind::nonexistent);
    EXPECT_EQ(to_local(ZonedTime{FIRST_DST, Zone{}}).abbrev(), "EDT");
    // A zone by its name is another zone than the rule, even with the same offsets.
    EXPECT_TRUE(is_foreign_zone(*Zone::named(QStringLiteral("America/New_York"))));
}

// The start put UTC in place of a TZ whose file would have held the C
// library up: this PC's zone is UTC, as the program's own clock now is, and
// the window's zone line says the setting could not be read. A TZ set since
// to anything else is read as it stands.
TEST_F(LocalZone, ATzTheStartReplacedIsUtcAndSaysSo) {
    link_zone("America/Chicago");
    const QString fifo = dir.file(QStringLiteral("fifo"));
    detail::set_replaced_zone_setting_for_test(QLatin1Char(':') + fifo);
    const kf_test::EnvGuard t("TZ", std::string("UTC"));
    reset_local_zone();
    EXPECT_EQ(local_zone().offset_at(JULY), 0h);
    EXPECT_EQ(zone_text(), QStringLiteral("UTC"));
    EXPECT_EQ(local_zone_name(), QStringLiteral("UTC (TZ environment variable could not be read)"));
    EXPECT_EQ(local_zone_problem(),
              QStringLiteral("The time zone setting TZ=:") + fifo + QStringLiteral(" could not be read; using UTC"));
    {
        const kf_test::EnvGuard paris("TZ", std::string("Europe/Paris"));
        reset_local_zone();
        EXPECT_EQ(local_zone_name(), QStringLiteral("Europe/Paris (TZ environment variable)"));
        EXPECT_EQ(local_zone_problem(), QString());
    }
    detail::set_replaced_zone_setting_for_test(std::nullopt);
    reset_local_zone();
}

TEST_F(LocalZone, FixedFallBackKeepsTheOffsetOfLoading) {
    // No TZ and none of the test's zone files: the C library's local time.
    const LocalNow now = c_library_now();
    const Zone z = local_zone();
    ASSERT_TRUE(z.is_fixed());
    EXPECT_EQ(local_zone_name(), now.fixed_text);
    EXPECT_EQ(z.name(), now.abbrev);
    EXPECT_EQ(z.fixed_offset(), now.offset);
    // The same offset on both sides of the rule's changes.
    EXPECT_EQ(z.offset_at(JULY), now.offset);
    EXPECT_EQ(z.offset_at(JULY + std::chrono::days(180)), now.offset);
    EXPECT_EQ(zone_text(z), now.abbrev);
}

TEST_F(LocalZone, LookUpFailureCountsAsNoName) {
    copy_zone("America/Chicago", QStringLiteral("localtime"));
    lookup_throws = true;
    EXPECT_EQ(local_zone_name(), CONTENTS);
    EXPECT_EQ(lookups.load(), 1);
}

TEST_F(LocalZone, DefaultLookUpFindsTheZoneFileWithTheSameBytes) {
    detail::set_zone_lookup_for_test({});
    copy_zone("Asia/Tokyo", QStringLiteral("localtime"));
    EXPECT_EQ(local_zone_name(), QStringLiteral("Asia/Tokyo (matching zoneinfo file)"));
    reset_local_zone();
    kf_test::write_file(localtime(), system_zone_bytes("America/Chicago").substr(0, 200));
    EXPECT_EQ(local_zone_name(), c_library_now().fixed_text);
}

TEST_F(LocalZone, TestHookIsInertInTheShippedProgram) {
    link_zone("America/Chicago");
    const kf_test::EnvGuard h("KRONOFRAME_TZ", std::string("Asia/Tokyo"));
    detail::set_frozen_for_test(true);
    reset_local_zone();
    EXPECT_EQ(local_zone().key(), QStringLiteral("America/Chicago"));
    EXPECT_TRUE(_zone_signature().hook.isEmpty());
    detail::set_frozen_for_test(false);
    reset_local_zone();
    EXPECT_EQ(local_zone().key(), QStringLiteral("Asia/Tokyo"));
    EXPECT_EQ(_zone_signature().hook, QStringLiteral("Asia/Tokyo"));
}

// Regression: a missing /etc/localtime link made the resolution fail.
TEST_F(LocalZone, MissingLocaltimeLinkFallsBack) {
    EXPECT_EQ(_linux_zone_name(), (std::pair<QString, QString>{}));
    EXPECT_FALSE(local_zone_name().isEmpty());
    EXPECT_EQ(_zone_signature().link, real(QStringLiteral("localtime")));  // the path itself
}

// Regression: a path was rewritten by replacing backslashes, which are
// ordinary file-name characters here.
TEST_F(LocalZone, BackslashInAPathIsKept) {
    const QString odd = QStringLiteral("odd\\dir/zoneinfo/America/Chicago");
    link(copy_zone("America/Chicago", odd), localtime());
    EXPECT_EQ(_linux_zone_name().first, QStringLiteral("America/Chicago"));
    EXPECT_EQ(_zone_signature().link, real(odd));
    EXPECT_EQ(detail::resolve_path(dir.file(QStringLiteral("a\\b/../c"))), real(QStringLiteral("c")));
}

TEST_F(LocalZone, ResolvePath) {
    std::filesystem::create_directories(fs_path(dir.file(QStringLiteral("real/sub"))));
    link(QStringLiteral("real"), dir.file(QStringLiteral("rel")));
    link(QStringLiteral("loop2"), dir.file(QStringLiteral("loop1")));
    link(QStringLiteral("loop1"), dir.file(QStringLiteral("loop2")));
    link(dir.file(QStringLiteral("gone/target")), dir.file(QStringLiteral("dangling")));
    struct Case { QString in; QString out; };
    const Case cases[] = {
        {dir.file(QStringLiteral("rel/sub")), real(QStringLiteral("real/sub"))},
        {dir.file(QStringLiteral("rel/./sub/..//sub")), real(QStringLiteral("real/sub"))},
        {dir.file(QStringLiteral("dangling")), real(QStringLiteral("gone/target"))},
        {dir.file(QStringLiteral("missing/x")), real(QStringLiteral("missing/x"))},
        {dir.file(QStringLiteral("loop1")), QString()},
        {QStringLiteral("/"), QStringLiteral("/")},
        {QStringLiteral("/.."), QStringLiteral("/")},
        {QString(), QString()},
    };
    for (const auto& c : cases) EXPECT_EQ(detail::resolve_path(c.in), c.out) << c.in.toStdString();
}

TEST_F(LocalZone, SignatureMembers) {
    link_zone("America/Chicago");
    kf_test::write_file(timezone(), "  America/Chicago \n");
    const kf_test::EnvGuard t("TZ", std::string(" :Europe/Paris "));
    const ZoneSignature sig = _zone_signature();
    EXPECT_EQ(sig.hook, QString());
    EXPECT_EQ(sig.tz, QStringLiteral(" :Europe/Paris |America/Chicago"));
    EXPECT_EQ(sig.link, real(QStringLiteral("zoneinfo/America/Chicago")));
}

TEST_F(LocalZone, WatchSeesLinkAndTzChanges) {
    link_zone("America/Chicago");
    copy_zone("Asia/Tokyo", QStringLiteral("zoneinfo/Asia/Tokyo"));
    struct Step { const char* what; std::function<void()> act; bool changed; const char* key; };
    const Step steps[] = {
        {"first look only records", [] {}, false, "America/Chicago"},
        {"nothing changed", [] {}, false, "America/Chicago"},
        {"link re-pointed", [&] { link(dir.file(QStringLiteral("zoneinfo/Asia/Tokyo")), localtime()); }, true,
         "Asia/Tokyo"},
        {"seen once", [] {}, false, "Asia/Tokyo"},
        {"TZ set", [&] { ::setenv("TZ", "Europe/Paris", 1); }, true, "Europe/Paris"},
        {"TZ given a colon", [&] { ::setenv("TZ", ":Europe/Paris", 1); }, true, "Europe/Paris"},
        {"TZ removed", [&] { ::unsetenv("TZ"); }, true, "Asia/Tokyo"},
        {"TZ set empty, which is UTC", [&] { ::setenv("TZ", "", 1); }, true, ""},
        {"TZ removed again", [&] { ::unsetenv("TZ"); }, true, "Asia/Tokyo"},
        {"changed and changed back",
         [&] {
             link(dir.file(QStringLiteral("zoneinfo/America/Chicago")), localtime());
             link(dir.file(QStringLiteral("zoneinfo/Asia/Tokyo")), localtime());
         },
         false, "Asia/Tokyo"},
        {"test hook set", [&] { ::setenv("KRONOFRAME_TZ", "Europe/Rome", 1); }, true, "Europe/Rome"},
        {"link removed", [&] { ::unsetenv("KRONOFRAME_TZ"); remove(localtime()); }, true, ""},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        // The zone is in the cache before each look, as in the running program.
        (void)local_zone();
        s.act();
        EXPECT_EQ(zone_changed(), s.changed);
        if (s.changed) {
            // The cache is already empty; the next read loads the new zone.
            EXPECT_EQ(local_zone().key(), QString::fromUtf8(s.key));
        } else if (*s.key) {
            EXPECT_EQ(local_zone().key(), QString::fromUtf8(s.key));
        }
    }
}

// Regression: when /etc/localtime could not be resolved, /etc/timezone was
// not read, so its changes went unseen.
TEST_F(LocalZone, TimezoneFileIsReadWhenLocaltimeIsMissing) {
    struct Step { const char* what; std::function<void()> act; bool changed; };
    const Step steps[] = {
        {"first look", [] {}, false},
        {"/etc/timezone created", [&] { kf_test::write_file(timezone(), "Europe/Paris\n"); }, true},
        {"only white space changed", [&] { kf_test::write_file(timezone(), "  Europe/Paris\n\n"); }, false},
        {"text changed", [&] { kf_test::write_file(timezone(), "Europe/Rome\n"); }, true},
        {"bytes that are no UTF-8", [&] { kf_test::write_file(timezone(), "Europe/\xff\xfe"); }, true},
        {"other bytes that are no UTF-8", [&] { kf_test::write_file(timezone(), "Europe/\xff\xfd"); }, true},
        {"a FIFO in its place does not block",
         [&] {
             remove(timezone());
             ASSERT_EQ(::mkfifo(fs_encode(timezone()).c_str(), 0600), 0);
         },
         true},
        {"deleted (a FIFO counts as unreadable)", [&] { remove(timezone()); }, false},
        {"created again", [&] { kf_test::write_file(timezone(), "Europe/Rome"); }, true},
        {"deleted", [&] { remove(timezone()); }, true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        EXPECT_EQ(zone_changed(), s.changed);
    }
}

TEST_F(LocalZone, PlainFileOverwrittenInPlaceIsNotSeen) {
    copy_zone("America/Chicago", QStringLiteral("localtime"));
    EXPECT_FALSE(zone_changed());
    EXPECT_EQ(local_zone().offset_at(JULY), -5h);
    copy_zone("Asia/Tokyo", QStringLiteral("localtime"));
    EXPECT_FALSE(zone_changed());
    EXPECT_EQ(local_zone().offset_at(JULY), -5h);  // the old zone stays cached
    reset_local_zone();
    EXPECT_EQ(local_zone().offset_at(JULY), 9h);
}

TEST_F(LocalZone, ResetForgetsZoneNameAndSignature) {
    link_zone("America/Chicago");
    EXPECT_FALSE(zone_changed());
    EXPECT_EQ(local_zone().key(), QStringLiteral("America/Chicago"));
    const kf_test::EnvGuard t("TZ", std::string("Asia/Tokyo"));
    reset_local_zone();
    // The reset dropped the last signature: this look only records.
    EXPECT_FALSE(zone_changed());
    EXPECT_EQ(local_zone_name(), QStringLiteral("Asia/Tokyo (TZ environment variable)"));
    EXPECT_FALSE(zone_changed());
}

TEST_F(LocalZone, StartWithoutZoneFollowsThePc) {
    const kf_test::EnvGuard t("TZ", std::string("America/Chicago"));
    const StartInfo floating{ZonedTime{JULY, Zone{}}, QStringLiteral("s"), QStringLiteral("filename")};
    StartInfo fixed = floating;
    fixed.tz = Zone::fixed(-7h);
    EXPECT_EQ(floating.zone().key(), QStringLiteral("America/Chicago"));
    ::setenv("TZ", "Asia/Tokyo", 1);
    reset_local_zone();
    EXPECT_EQ(floating.zone().key(), QStringLiteral("Asia/Tokyo"));
    EXPECT_EQ(fixed.zone(), Zone::fixed(-7h));
}

// Threads meeting an empty cache cause one load and all get that zone.
TEST_F(LocalZone, ConcurrentFirstReadsLoadOnce) {
    copy_zone("America/Chicago", QStringLiteral("localtime"));
    lookup_answer = QStringLiteral("America/Chicago");
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i)
                if (local_zone().key() != QLatin1String("America/Chicago")) ++wrong;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(lookups.load(), 1);
}

// Resets and change checks while other threads read never leave a reader
// without a zone or with the text of another zone.
TEST_F(LocalZone, ResetDuringReadsNeverLeavesAReaderWithoutAZone) {
    link_zone("America/Chicago");
    std::atomic<int> wrong{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            while (!stop.load()) {
                const Zone z = local_zone();
                if (z.key() != QLatin1String("America/Chicago")) ++wrong;
                if (local_zone_name() != QLatin1String("America/Chicago (/etc/localtime link)")) ++wrong;
                if (resolve_local(LocalTime{JULY.time_since_epoch()}).fold0.offset() != -5h) ++wrong;
                if (is_foreign_zone(z)) ++wrong;
            }
        });
    for (int i = 0; i < 500; ++i) {
        reset_local_zone();
        (void)zone_changed();
    }
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(wrong.load(), 0);
}
