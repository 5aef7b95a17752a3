#include "stamp_engine/stamp/stamp_text.h"


#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <string>

namespace stamp_engine {

namespace {

// The tables below are built in this order when the program loads: the
// time locale is pinned before any pattern is rewritten, and the format
// maps are built from the rewritten tables.
[[maybe_unused]] const bool TIME_LOCALE_PINNED = (pin_time_locale(), true);

QString L(const char* s) { return QString::fromUtf8(s); }

std::vector<FormatRow> rewritten(std::vector<FormatRow> rows) {
    for (auto& r : rows) r.pattern = nz(r.pattern);
    return rows;
}

std::map<QString, QString> by_key(const std::vector<FormatRow>& rows) {
    std::map<QString, QString> m;
    for (const auto& r : rows) m.emplace(r.key, r.pattern);
    return m;
}

}  // namespace

const std::vector<FormatRow> DATE_FORMATS = rewritten({
    {L("long"), L("December 1, 2026"), L("%B %#d, %Y")},
    {L("short"), L("Dec 1, 2026"), L("%b %#d, %Y")},
    {L("mdy_slash"), L("MM/DD/YYYY"), L("%m/%d/%Y")},
    {L("dmy_slash"), L("DD/MM/YYYY"), L("%d/%m/%Y")},
    {L("ymd_slash"), L("YYYY/MM/DD"), L("%Y/%m/%d")},
    {L("mdy_dash"), L("MM-DD-YYYY"), L("%m-%d-%Y")},
    {L("dmy_dash"), L("DD-MM-YYYY"), L("%d-%m-%Y")},
    {L("ymd_dash"), L("YYYY-MM-DD"), L("%Y-%m-%d")},
    {L("none"), L("No date"), QString()},
});
const std::vector<FormatRow> TIME_FORMATS = rewritten({
    {L("hms12"), L("h:mm:ss AM/PM"), L("%#I:%M:%S %p")},
    {L("hm12"), L("h:mm AM/PM"), L("%#I:%M %p")},
    {L("hms24"), L("HH:mm:ss (24-hour)"), L("%H:%M:%S")},
    {L("hm24"), L("HH:mm (24-hour)"), L("%H:%M")},
    {L("el_ms"), L("Elapsed mm:ss (from 00:00)"), L("ELAPSED_MS")},
    {L("el_hms"), L("Elapsed hh:mm:ss (from 00:00:00)"), L("ELAPSED_HMS")},
    {L("none"), L("No time"), QString()},
});
const std::map<QString, QString> DATE_FMT = by_key(DATE_FORMATS);
const std::map<QString, QString> TIME_FMT = by_key(TIME_FORMATS);

const std::vector<OptionRow> POSITIONS = {
    {L("tl"), L("Top left")},    {L("tc"), L("Top center")}, {L("tr"), L("Top right")},
    {L("ml"), L("Middle left")}, {L("c"), L("Center")},      {L("mr"), L("Middle right")},
    {L("bl"), L("Bottom left")}, {L("bc"), L("Bottom center")}, {L("br"), L("Bottom right")},
};

namespace {

// The larger elapsed values are clamped here so the whole-second cut below
// stays an exact integer (2^53 > 9e15) and never overflows.
constexpr double MAX_ELAPSED = 9.0e15;

QString pattern_of(const std::map<QString, QString>& table, const QString& key) {
    const auto it = table.find(key);
    return it == table.end() ? QString() : it->second;
}

// The calendar and clock fields of a wall time, as strftime wants them.
std::tm to_tm(LocalTime wall) {
    using namespace std::chrono;
    const auto day = floor<days>(wall);
    const date::year_month_day ymd{day};
    const date::hh_mm_ss<Micros> tod{wall - day};
    const date::weekday wd{day};
    const auto jan1 = date::local_days{ymd.year() / date::January / 1};
    std::tm tm{};
    tm.tm_year = int(ymd.year()) - 1900;
    tm.tm_mon = int(unsigned(ymd.month())) - 1;
    tm.tm_mday = int(unsigned(ymd.day()));
    tm.tm_hour = int(tod.hours().count());
    tm.tm_min = int(tod.minutes().count());
    tm.tm_sec = int(tod.seconds().count());
    tm.tm_wday = int(wd.c_encoding());
    tm.tm_yday = int((day - jan1).count());
    tm.tm_isdst = -1;  // a wall time without zone says nothing about DST
    return tm;
}

QString two_digits(std::int64_t v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }

// Whole seconds since the container start, as drawtext cuts them.
std::int64_t elapsed_seconds(double elapsed) {
    const double e = std::min(std::max(0.0, elapsed), MAX_ELAPSED);  // NaN gives 0
    return std::int64_t(std::trunc(e + EPS));
}

// An instant in seconds split into whole seconds and microseconds rounded
// half to even, the way a time stamp in seconds becomes a date-time.
SysTime instant_from_seconds(double t) {
    double whole = 0.0;
    double frac = std::modf(t, &whole) * 1e6;
    frac = std::nearbyint(frac);
    if (frac >= 1e6) {
        frac -= 1e6;
        whole += 1.0;
    } else if (frac < 0) {
        frac += 1e6;
        whole -= 1.0;
    }
    return SysTime{std::chrono::seconds{std::int64_t(whole)} + Micros{std::int64_t(frac)}};
}

}  // namespace

// strftime in the process's (pinned) time locale. strftime's 0 means
// either an empty result or a buffer too small, so the buffer grows a few
// times before an empty result is believed.
QString format_wall(LocalTime wall, const QString& pattern) {
    const std::tm tm = to_tm(wall);
    const std::string fmt = pattern.toStdString();
    std::string buf(256, '\0');
    for (int tries = 0; tries < 6; ++tries) {
        const std::size_t n = std::strftime(buf.data(), buf.size(), fmt.c_str(), &tm);
        if (n > 0) return QString::fromUtf8(buf.data(), qsizetype(n));
        buf.resize(buf.size() * 4);
    }
    return {};
}

QString nz(const QString& fmt) {
    QString out = fmt;
    out.replace(QStringLiteral("%#"), QStringLiteral("%-"));
    return out;
}

void pin_time_locale() { std::setlocale(LC_TIME, "C"); }

QStringList stamp_lines(LocalTime wall, double elapsed, const StampSettings& st) {
    const QString date_pattern = pattern_of(DATE_FMT, st.date_fmt);
    const QString time_pattern = pattern_of(TIME_FMT, st.time_fmt);
    QStringList lines;
    if (time_pattern == QLatin1String("ELAPSED_MS")) {
        const std::int64_t s = elapsed_seconds(elapsed);
        lines << two_digits(s / 60) + QLatin1Char(':') + two_digits(s % 60);
    } else if (time_pattern == QLatin1String("ELAPSED_HMS")) {
        const std::int64_t s = elapsed_seconds(elapsed);
        lines << two_digits(s / 3600) + QLatin1Char(':') + two_digits(s / 60 % 60) + QLatin1Char(':') +
                     two_digits(s % 60);
    } else if (!time_pattern.isEmpty()) {
        lines << format_wall(wall, time_pattern);
    }
    if (!date_pattern.isEmpty()) lines << format_wall(wall, date_pattern);
    return lines;
}

QString format_stamp(LocalTime wall, double elapsed, const StampSettings& st) {
    return stamp_lines(wall, elapsed, st).join(QLatin1Char('\n'));
}

QString expected_text(const StartInfo& start, double elapsed, const StampSettings& st) {
    using namespace std::chrono;
    const double start_seconds = double(start.start.utc.time_since_epoch().count()) / 1e6;
    const SysTime t = instant_from_seconds(start_seconds + elapsed + EPS);
    const ZonedTime at{floor<seconds>(t), start.zone()};
    return format_stamp(at.local(), elapsed, st);
}

QString sample_text(const StampSettings& st) {
    using namespace std::chrono;
    const LocalTime wall = date::local_days{date::year{2026} / 12 / 28} + hours{12} + minutes{58} + seconds{58};
    return format_stamp(wall, 36000.0, st);
}

bool has_stamp(const StampSettings& st) {
    return !pattern_of(DATE_FMT, st.date_fmt).isEmpty() || !pattern_of(TIME_FMT, st.time_fmt).isEmpty();
}

QString column_of(const QString& position) {
    const bool known = std::any_of(POSITIONS.begin(), POSITIONS.end(),
                                   [&](const OptionRow& r) { return r.key == position; });
    const QString key = known ? position : QStringLiteral("bl");
    if (key == QLatin1String("c")) return key;
    return key.mid(1, 1);
}

}  // namespace stamp_engine
