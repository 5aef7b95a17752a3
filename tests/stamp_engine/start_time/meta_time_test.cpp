// test-labels: unit
#include "stamp_engine/start_time/meta_time.h"

#include "support/time_helpers.h"

#include <gtest/gtest.h>

#include <optional>

using namespace stamp_engine;
using namespace std::chrono_literals;

using kf_test::utc;

namespace {

// An instant from wall fields and microseconds, read as UTC.
struct MetaRow {
    const char* text;
    std::optional<SysTime> instant;    // nothing: no value
    // Compared only when an instant is expected; rows that expect nothing carry 0s as a filler
    // that no check reads.
    std::chrono::seconds offset;       // the zone's written offset, when a value
    // Checked for rows without an instant too, since the kind is judged apart from the date:
    // "+2400" is no usable time, yet its kind is "offset".
    const char* kind;
};

}  // namespace

// Runs the parser and the kind function on the same text, with separate expectations. They may
// disagree: ",5Z" gives no time but is still "utc", while a lower-case "z", a bare "+04" and the
// word "UTC" all count as "naive".
TEST(MetaTime, ParseAndKindTable) {
    // The instant is the written wall time minus the offset. For "+0575" that is 5 h plus 75 min,
    // or 6 h 15 min, so 14:03:22 becomes 07:48:22 UTC. Fractions are rounded to microseconds
    // before the range check: .9999996 carries into the next day, and the same carry at the end of
    // 2100 gives nothing. The lower limit looks at the written year: 1989-12-31T23:30:00-01:00 is
    // already 1990 in UTC and is still refused.
    const MetaRow rows[] = {
        {"2026-10-15T14:03:22.000000Z", utc(2026, 10, 15, 14, 3, 22), 0s, "utc"},
        {"2026-10-15T10:03:22-0400", utc(2026, 10, 15, 14, 3, 22), -4h, "offset"},
        {"2026-10-15 14:03:22", utc(2026, 10, 15, 14, 3, 22), 0s, "naive"},
        {"2026:10:15 14:03:22", utc(2026, 10, 15, 14, 3, 22), 0s, "naive"},
        {"2026-10:15 14:03:22", utc(2026, 10, 15, 14, 3, 22), 0s, "naive"},
        {"2026-10-15T10:03:22-04:00", utc(2026, 10, 15, 14, 3, 22), -4h, "offset"},
        {"2026-10-15 14:03:22 Z", utc(2026, 10, 15, 14, 3, 22), 0s, "utc"},
        {"2026-10-15T14:03:22.5+02:00", utc(2026, 10, 15, 12, 3, 22, 500000), 2h, "offset"},
        {"2026-10-15T14:03:22  -0400", utc(2026, 10, 15, 18, 3, 22), -4h, "offset"},
        {"2026-10-15T14:03:22+00:00", utc(2026, 10, 15, 14, 3, 22), 0s, "offset"},
        {"2026-10-15T14:03:22-00:00", utc(2026, 10, 15, 14, 3, 22), 0s, "offset"},
        {"2026-10-15T14:03:22+0575", utc(2026, 10, 15, 7, 48, 22), 6h + 15min, "offset"},
        {"2026-10-15T14:03:22+2359", utc(2026, 10, 14, 14, 4, 22), 23h + 59min, "offset"},
        {"2026-10-15T14:03:22+2400", std::nullopt, 0s, "offset"},
        {"2026-10-15T14:03:22-2400", std::nullopt, 0s, "offset"},
        {"2026-10-15T23:59:59.9999996Z", utc(2026, 10, 16, 0, 0, 0), 0s, "utc"},
        {"2026-10-15T14:03:22.123456789Z", utc(2026, 10, 15, 14, 3, 22, 123457), 0s, "utc"},
        {"2026-10-15T14:03:22.0000005Z", utc(2026, 10, 15, 14, 3, 22), 0s, "utc"},
        {"  2026-10-15T14:03:22Z \t", utc(2026, 10, 15, 14, 3, 22), 0s, "utc"},
        {"2026-10-15T14:03", std::nullopt, 0s, "naive"},
        {"2026-10-15", std::nullopt, 0s, "naive"},
        {"2026/10/15 14:03:22", std::nullopt, 0s, "naive"},
        {"2026-1-15 14:03:22", std::nullopt, 0s, "naive"},
        {"2026-10-15t14:03:22Z", std::nullopt, 0s, "utc"},
        {"2026-10-15T14:03:22z", std::nullopt, 0s, "naive"},
        {"2026-10-15T14:03:22,5Z", std::nullopt, 0s, "utc"},
        {"2026-10-15T14:03:22.Z", std::nullopt, 0s, "utc"},
        {"2026-10-15T14:03:22+04", std::nullopt, 0s, "naive"},
        {"2026-10-15 14:03:22 UTC", std::nullopt, 0s, "naive"},
        {"1904-01-01T00:00:00.000000Z", std::nullopt, 0s, "utc"},
        {"1970-01-01 00:00:00", std::nullopt, 0s, "naive"},
        {"1990-01-01T00:00:00Z", utc(1990, 1, 1, 0, 0, 0), 0s, "utc"},
        {"2100-12-31T23:59:59Z", utc(2100, 12, 31, 23, 59, 59), 0s, "utc"},
        {"2100-12-31T23:59:59.9999999Z", std::nullopt, 0s, "utc"},  // carries into 2101
        {"2101-01-01T00:00:00Z", std::nullopt, 0s, "utc"},
        {"1989-12-31T23:30:00-01:00", std::nullopt, 0s, "offset"},
        {"2026-02-29 10:00:00", std::nullopt, 0s, "naive"},
        {"2028-02-29 10:00:00", utc(2028, 2, 29, 10, 0, 0), 0s, "naive"},
        {"2026-13-01 10:00:00", std::nullopt, 0s, "naive"},
        {"2026-04-31 10:00:00", std::nullopt, 0s, "naive"},
        {"2026-10-15 24:00:00", std::nullopt, 0s, "naive"},
        {"2026-10-15 23:60:00", std::nullopt, 0s, "naive"},
        {"2026-10-15 23:59:60", std::nullopt, 0s, "naive"},
        {"0000-01-01 00:00:00", std::nullopt, 0s, "naive"},
        {"", std::nullopt, 0s, "naive"},
        {"   ", std::nullopt, 0s, "naive"},
        // Arabic-Indic digits are decimal digits too.
        {"\u0662\u0660\u0662\u0666-10-15 14:03:22Z", utc(2026, 10, 15, 14, 3, 22), 0s, "utc"},
        // Superscript two is a digit value but not a decimal digit.
        {"2026-10-15 14:03:2\u00b2", std::nullopt, 0s, "naive"},
    };
    for (const auto& r : rows) {
        const QString text = QString::fromUtf8(r.text);
        // Names the row in a failure message, which would otherwise point only at the shared check
        // below.
        SCOPED_TRACE(r.text);
        const auto got = parse_meta_time(text);
        // Must stop the test on a mismatch: the block below dereferences the expected instant
        // whenever the parser returned one. The rows after a mismatch are therefore not run.
        ASSERT_EQ(got.has_value(), r.instant.has_value());
        if (got) {
            EXPECT_EQ(got->utc, *r.instant);
            EXPECT_EQ(got->offset(), r.offset);
            // Zero offsets, either sign, are UTC itself.
            if (r.offset == 0s) {
                // The kind and the zone differ here: "+00:00" and "-00:00" are of kind "offset",
                // but their zone carries the plain name UTC and not a signed one.
                EXPECT_EQ(got->zone.name(), QStringLiteral("UTC"));
            }
        }
        // Stays outside the block above so that it also covers the texts that give no time.
        EXPECT_EQ(_meta_zone_kind(text), QString::fromUtf8(r.kind));
    }
}

// The table checks the instant and the offset; this checks that local() brings back the time as
// written, 10:03:22, and not the 14:03:22 of UTC.
TEST(MetaTime, ParseKeepsTheWrittenWallClock) {
    const auto t = parse_meta_time(QStringLiteral("2026-10-15T10:03:22-0400"));
    ASSERT_TRUE(t);
    // The expected wall time is built from the calendar date and plain durations, without the
    // zone, so an error in the zone arithmetic cannot cancel itself out.
    EXPECT_EQ(t->local(), LocalTime{date::local_days{date::year{2026} / 10 / 15}.time_since_epoch()} + 10h +
                              3min + 22s);
    // The name has one fixed form, with a colon, although the text wrote the offset as "-0400".
    EXPECT_EQ(t->zone.name(), QStringLiteral("UTC-04:00"));
}

// The fraction may be of any length, so its digits cannot simply be collected in a fixed-size
// integer. A row of nines rounds up to a full second, so :22 becomes :23.
TEST(MetaTime, ParseSurvivesHugeFractions) {
    const QString digits(200000, u'9');
    const auto t = parse_meta_time(QStringLiteral("2026-10-15T14:03:22.") + digits + QStringLiteral("Z"));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->utc, utc(2026, 10, 15, 14, 3, 23));
}

// The value is a list joined with semicolons. The first part that is a usable time wins, and it
// comes back as its own text without the outer blanks, not as a reformatted time. Parts such as
// the 1904 date are passed over, just as the parser refuses them.
TEST(MetaTime, FirstTimeValueTable) {
    const struct {
        QString in;
        QString out;
    } rows[] = {
        {QStringLiteral("1904-01-01T00:00:00.000000Z;2026-10-15T14:03:22.000000Z"),
         QStringLiteral("2026-10-15T14:03:22.000000Z")},
        {QStringLiteral("  2026-10-15 14:03:22  ;2027-01-01 00:00:00"), QStringLiteral("2026-10-15 14:03:22")},
        {QStringLiteral("garbage; 2026-10-15T10:03:22-0400 "), QStringLiteral("2026-10-15T10:03:22-0400")},
        {QStringLiteral(""), QString()},
        {QStringLiteral("never;a;date"), QString()},
        {QStringLiteral(";;"), QString()},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in.toStdString());
        // Qt treats a null and an empty string as equal, so this asks for an empty result without
        // telling the two apart.
        EXPECT_EQ(_first_time_value(r.in), r.out);
    }
    // A null string, next to the empty but non-null literal in the table.
    EXPECT_EQ(_first_time_value(QString()), QString());
}

// The result is a pair: the name of the tag that won and the usable part of its value. Both are
// empty when no tag qualifies, even if other tags such as "encoder" are present.
TEST(MetaTime, CreationTagTable) {
    using Tags = std::map<QString, QString>;
    const struct {
        Tags tags;
        QString name;
        QString value;
    } rows[] = {
        {{}, QString(), QString()},
        {{{QStringLiteral("encoder"), QStringLiteral("x")}}, QString(), QString()},
        // A zero date in the first tag gives way to the next usable tag.
        {{{QStringLiteral("creation_time"), QStringLiteral("1904-01-01T00:00:00.000000Z")},
          {QStringLiteral("date"), QStringLiteral("2026-10-15 14:03:22")}},
         QStringLiteral("date"), QStringLiteral("2026-10-15 14:03:22")},
        // Preference order, not map order.
        {{{QStringLiteral("datetimeoriginal"), QStringLiteral("2026-01-01 00:00:00")},
          {QStringLiteral("date_recorded"), QStringLiteral("2026-02-02 00:00:00")},
          {QStringLiteral("creation_time"), QStringLiteral("2026-03-03T00:00:00Z")}},
         QStringLiteral("creation_time"), QStringLiteral("2026-03-03T00:00:00Z")},
        {{{QStringLiteral("datetimeoriginal"), QStringLiteral("2026-01-01 00:00:00")},
          {QStringLiteral("date_recorded"), QStringLiteral("2026-02-02 00:00:00")}},
         QStringLiteral("date_recorded"), QStringLiteral("2026-02-02 00:00:00")},
        // A joined value gives its first usable part.
        {{{QStringLiteral("creation_time"), QStringLiteral("1970-01-01T00:00:00Z;2026-10-15T14:03:22Z")}},
         QStringLiteral("creation_time"), QStringLiteral("2026-10-15T14:03:22Z")},
    };
    for (const auto& r : rows) {
        // A fresh, value-initialized object for each row, so no tags are left over from the row
        // before.
        MediaInfo info{};
        info.tags = r.tags;
        const auto [name, value] = _creation_tag(info);
        // Name and value are checked separately, so a right date taken from the wrong tag still
        // fails.
        EXPECT_EQ(name, r.name);
        EXPECT_EQ(value, r.value);
    }
}
