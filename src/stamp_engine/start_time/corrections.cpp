/*
 * Builds start records from a typed time or an instant, and shifts existing ones by a camera-clock
 * correction. Both custom_start overloads end in custom_record, the wall-time one only after
 * resolve_local has ruled out skipped times and settled repeated ones. shift_start instead copies
 * the record it is given and changes just its instant and source text. Refusals leave as
 * exceptions carrying a message in words, so no partly filled record is returned.
 */
#include "stamp_engine/start_time/corrections.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/start_time/local_zone.h"
#include "stamp_engine/start_time/wall_clock.h"

#include <QStringList>

namespace stamp_engine {

namespace {

QString custom_source() { return QStringLiteral("Custom (entered by you)"); }

// Takes only the instant from start and pairs it with zone, so the wall clock follows zone when
// the two differ.
StartInfo custom_record(const ZonedTime& start, const Zone& zone) {
    return StartInfo{.start = ZonedTime{start.utc, zone},
                     .source = custom_source(),
                     .key = QStringLiteral("custom"),
                     .tz = zone};
}

// The zone's short name at the start: its abbreviation (CDT), a fixed
// zone's name (UTC-04:00), or "UTC-0400" when the rules give none.
QString zone_abbrev(const ZonedTime& t) {
    QString abbrev = t.zone.is_fixed() ? t.zone.name() : QString::fromStdString(t.abbrev());
    if (abbrev.isEmpty()) abbrev = QStringLiteral("UTC") + detail::offset_digits(t.offset());
    return abbrev;
}

// Beyond about 10000 years any start leaves the calendar; refusing such a
// correction first keeps the microsecond arithmetic from overflowing.
constexpr std::int64_t MAX_SHIFT_MINUTES = std::int64_t{10000} * 366 * 24 * 60;

}  // namespace

namespace detail {

QString us_datetime(LocalTime wall) {
    // Rounding down, not toward zero, keeps times before 1970 on their own day with a time of day
    // that is not negative.
    const auto day = date::floor<date::days>(wall);
    const date::year_month_day ymd{day};
    const date::hh_mm_ss hms{date::floor<std::chrono::seconds>(wall) - day};
    const int h24 = static_cast<int>(hms.hours().count());
    // Hours 0 and 12 both show as 12, told apart by AM and PM; 13 shows as 01 PM.
    const int h12 = h24 % 12 == 0 ? 12 : h24 % 12;
    return QStringLiteral("%1/%2/%3 %4:%5:%6 %7")
        .arg(static_cast<unsigned>(ymd.month()), 2, 10, QLatin1Char('0'))
        .arg(static_cast<unsigned>(ymd.day()), 2, 10, QLatin1Char('0'))
        .arg(static_cast<int>(ymd.year()), 4, 10, QLatin1Char('0'))
        .arg(h12, 2, 10, QLatin1Char('0'))
        .arg(static_cast<int>(hms.minutes().count()), 2, 10, QLatin1Char('0'))
        .arg(static_cast<int>(hms.seconds().count()), 2, 10, QLatin1Char('0'))
        .arg(h24 < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
}

QString offset_digits(std::chrono::seconds offset) { return offset_text(offset, u""); }

}  // namespace detail

StartInfo custom_start(LocalTime value, std::optional<int> fold, std::optional<Zone> tz) {
    const Zone zone = tz ? *tz : local_zone();
    const Resolution r = resolve_local(value, zone);
    switch (r.kind) {
    case LocalKind::nonexistent:
        throw NonexistentTime(detail::us_datetime(value) +
                              QStringLiteral(" does not exist in this time zone (the clocks jumped forward an "
                                             "hour at that time)."));
    case LocalKind::ambiguous:
        // A fold other than 0 or 1 counts as none given, so the caller has to choose rather than
        // get a default occurrence.
        if (!fold || (*fold != 0 && *fold != 1))
            throw AmbiguousTime(detail::us_datetime(value) + QStringLiteral(" happens twice (the clocks went back)."));
        return custom_record(r.reading(*fold), zone);
    case LocalKind::ok:
        break;
    }
    return custom_record(r.fold0, zone);
}

// An instant is neither skipped nor repeated, so resolve_local is not needed and nothing is
// refused here.
StartInfo custom_start(const ZonedTime& value, std::optional<int> /*fold*/, std::optional<Zone> tz) {
    return custom_record(value, tz ? *tz : value.zone);
}

StartInfo shift_start(const StartInfo& start, std::int64_t minutes) {
    if (minutes == 0) return start;
    // At the limit, 5,270,400,000 minutes, the shift is about 3.2e17 microseconds, well within 64
    // bits.
    if (minutes > MAX_SHIFT_MINUTES || minutes < -MAX_SHIFT_MINUTES)
        throw ValueError(QStringLiteral("The camera clock correction is too large."));
    const Zone z = start.zone();
    StartInfo out = start;
    // The minutes go onto the UTC instant: 120 minutes after 01:30, with clocks jumping from 02:00
    // to 03:00, reads 04:30.
    out.start = ZonedTime{start.start.utc + std::chrono::minutes{minutes}, z};
    // The note quotes start, not out, to keep the time before this shift; a second correction
    // appends its own note after the first.
    out.source = start.source + QStringLiteral("; camera clock corrected ") + fmt_clock_offset(minutes) +
                 QStringLiteral(" (recorded ") + detail::us_datetime(start.start.local()) + QLatin1Char(' ') +
                 zone_abbrev(start.start) + QLatin1Char(')');
    return out;
}

QString fmt_clock_offset(std::int64_t minutes) {
    // Without this, 0 would come out as a lone "-".
    if (minutes == 0) return {};
    // The size as unsigned, so the most negative value has one too.
    const std::uint64_t size = minutes < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(minutes)
                                           : static_cast<std::uint64_t>(minutes);
    // Hours are not grouped into days and a zero part is dropped: 1500 splits into 25 and 0,
    // giving "+25 hours".
    const std::uint64_t hours = size / 60;
    const std::uint64_t rest = size % 60;
    QStringList words;
    if (hours != 0) words << QString::number(hours) + (hours == 1 ? QStringLiteral(" hour") : QStringLiteral(" hours"));
    if (rest != 0) words << QString::number(rest) + (rest == 1 ? QStringLiteral(" minute") : QStringLiteral(" minutes"));
    return (minutes > 0 ? QStringLiteral("+") : QStringLiteral("-")) + words.join(QLatin1Char(' '));
}

}  // namespace stamp_engine
