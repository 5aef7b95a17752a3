// The POSIX TZ rule reader, and how a wall time falls in any rules. Every
// field of the rule text is range-checked, so malformed text gives null
// rules and never a wrong zone.
#include "stamp_engine/foundation/posix_rules.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace stamp_engine::detail {

namespace {

using std::chrono::seconds;

struct DateRule {
    char form = 'M';       // 'J' (1..365, no Feb 29), 'n' (0..365), 'M' (month.week.day)
    int a = 0, b = 0, c = 0;
    std::int32_t time = 7200;  // seconds after local midnight, -167h..167h

    // The transition's local moment in `year`, as seconds since the epoch.
    std::int64_t local_seconds(int year) const {
        using namespace date;
        const sys_days jan1 = sys_days{date::year{year} / January / 1};
        sys_days day;
        if (form == 'J') {
            const bool leap = date::year{year}.is_leap();
            day = jan1 + days(a - 1 + ((leap && a >= 60) ? 1 : 0));
        } else if (form == 'n') {
            day = jan1 + days(a);
        } else {
            const auto ym = date::year{year} / month{unsigned(a)};
            const sys_days first = sys_days{ym / 1};
            const unsigned wd = weekday{first}.c_encoding();
            int dom = 1 + int((unsigned(c) + 7 - wd) % 7) + (b - 1) * 7;
            const int month_days = int(unsigned(year_month_day_last{ym / date::last}.day()));
            while (dom > month_days) dom -= 7;
            day = first + days(dom - 1);
        }
        return std::int64_t(day.time_since_epoch().count()) * 86400 + time;
    }
};

class PosixRules final : public ZoneRules {
public:
    std::string std_abbr, dst_abbr;
    std::int32_t std_off = 0, dst_off = 0;  // seconds east
    bool has_dst = false;
    DateRule start, end;

    OffsetInfo info(SysTime t) const override {
        if (!has_dst) return {seconds(std_off), std_abbr, false, SysTime::min(), SysTime::max()};
        const std::int64_t s = date::floor<seconds>(t).time_since_epoch().count();
        const auto ymd = date::year_month_day{date::floor<date::days>(date::sys_seconds{seconds(s + std_off)})};
        const int year = int(ymd.year());

        // The changes of the years around t, in the order they happen: a
        // southern rule (end before start in the year) ends DST first.
        struct Change { std::int64_t at; bool dst; };
        std::array<Change, 6> changes{};
        const bool northern = start_utc(year) <= end_utc(year);
        std::size_t n = 0;
        for (int y = year - 1; y <= year + 1; ++y) {
            const Change on{start_utc(y), true}, off{end_utc(y), false};
            changes[n++] = northern ? on : off;
            changes[n++] = northern ? off : on;
        }
        // Stable: of two changes at one instant, the later in that order wins
        // (so DST all year round leaves no empty standard-time stretch in force).
        std::stable_sort(changes.begin(), changes.end(),
                         [](const Change& x, const Change& y) { return x.at < y.at; });
        std::size_t i = changes.size();
        for (std::size_t k = 0; k < changes.size(); ++k)
            if (changes[k].at <= s) i = k;
        OffsetInfo r;
        if (i == changes.size()) {  // before every change gathered: cannot happen with sane rules
            r.dst = !changes.front().dst;
            r.end = sys_from_seconds(changes.front().at);
        } else {
            r.dst = changes[i].dst;
            r.begin = sys_from_seconds(changes[i].at);
            if (i + 1 < changes.size()) r.end = sys_from_seconds(changes[i + 1].at);
        }
        r.offset = seconds(r.dst ? dst_off : std_off);
        r.abbrev = r.dst ? dst_abbr : std_abbr;
        return r;
    }

    LocalInfo local_info(LocalTime t) const override { return local_info_from_periods(*this, t); }

private:
    // The start is written in standard time, the end in daylight time.
    std::int64_t start_utc(int y) const { return start.local_seconds(y) - std_off; }
    std::int64_t end_utc(int y) const { return end.local_seconds(y) - dst_off; }
};

// A cursor over the TZ text.
class TzText {
public:
    explicit TzText(std::string_view s) : s_(s) {}
    bool done() const { return i_ == s_.size(); }
    char peek() const { return done() ? '\0' : s_[i_]; }
    bool eat(char c) {
        if (peek() != c) return false;
        ++i_;
        return true;
    }

    // "EST" (three or more letters) or "<+0330>" (three or more of letters,
    // digits, '+' and '-').
    bool name(std::string& out) {
        out.clear();
        if (eat('<')) {
            while (!done() && peek() != '>') {
                const char c = peek();
                if (!(is_alpha(c) || is_digit(c) || c == '+' || c == '-')) return false;
                out += c;
                ++i_;
            }
            return eat('>') && out.size() >= 3;
        }
        while (is_alpha(peek())) out += s_[i_++];
        return out.size() >= 3;
    }

    // [+-]h[h..][:mm[:ss]] with at most max_hours, in seconds.
    bool hms(int max_hours, std::int32_t& out) {
        int sign = 1;
        if (eat('-')) sign = -1;
        else eat('+');
        int h = 0, m = 0, sec = 0;
        if (!number(h, 1, 3) || h > max_hours) return false;
        if (eat(':')) {
            if (!number(m, 2, 2) || m > 59) return false;
            if (eat(':') && (!number(sec, 2, 2) || sec > 59)) return false;
        }
        out = sign * (h * 3600 + m * 60 + sec);
        return true;
    }

    bool rule(DateRule& r) {
        if (eat('J')) {
            r.form = 'J';
            if (!number(r.a, 1, 3) || r.a < 1 || r.a > 365) return false;
        } else if (eat('M')) {
            r.form = 'M';
            if (!number(r.a, 1, 2) || r.a < 1 || r.a > 12 || !eat('.')) return false;
            if (!number(r.b, 1, 1) || r.b < 1 || r.b > 5 || !eat('.')) return false;
            if (!number(r.c, 1, 1) || r.c > 6) return false;
        } else {
            r.form = 'n';
            if (!number(r.a, 1, 3) || r.a > 365) return false;
        }
        r.time = 7200;
        return !eat('/') || hms(167, r.time);
    }

private:
    static bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
    static bool is_digit(char c) { return c >= '0' && c <= '9'; }
    bool number(int& out, int min_digits, int max_digits) {
        int n = 0;
        out = 0;
        while (n < max_digits && is_digit(peek())) {
            out = out * 10 + (s_[i_++] - '0');
            ++n;
        }
        return n >= min_digits;
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

std::shared_ptr<const PosixRules> parse_posix(std::string_view text) {
    auto r = std::make_shared<PosixRules>();
    TzText p(text);
    std::int32_t west = 0;
    if (!p.name(r->std_abbr) || !p.hms(24, west)) return nullptr;
    r->std_off = -west;
    if (p.done()) return r;
    if (!p.name(r->dst_abbr)) return nullptr;
    r->has_dst = true;
    r->dst_off = r->std_off + 3600;
    if (!p.done() && p.peek() != ',') {
        if (!p.hms(24, west)) return nullptr;
        r->dst_off = -west;
    }
    if (p.done()) {
        // No rule given: the C library's long-standing default, US rules.
        r->start = {'M', 3, 2, 0, 7200};
        r->end = {'M', 11, 1, 0, 7200};
        return r;
    }
    if (!p.eat(',') || !p.rule(r->start) || !p.eat(',') || !p.rule(r->end) || !p.done()) return nullptr;
    return r;
}

}  // namespace

SysTime sys_from_seconds(std::int64_t s) {
    constexpr std::int64_t LIMIT = 9'000'000'000'000;  // inside SysTime's range
    if (s <= -LIMIT) return SysTime::min();
    if (s >= LIMIT) return SysTime::max();
    return SysTime{seconds(s)};
}

std::shared_ptr<const ZoneRules> read_posix_tz(std::string_view text) { return parse_posix(text); }

LocalInfo local_info_from_periods(const ZoneRules& rules, LocalTime t) {
    // Every instant that can read as t lies within 26 hours of t read as UTC.
    constexpr Micros WINDOW = std::chrono::hours(26);
    const Micros x = t.time_since_epoch();
    const SysTime lo{x - WINDOW}, hi{x + WINDOW};
    std::vector<OffsetInfo> periods;
    periods.push_back(rules.info(lo));
    while (periods.size() < 64) {
        const SysTime end = periods.back().end;
        if (end > hi || end == SysTime::max()) break;
        OffsetInfo next = rules.info(end);
        if (next.end <= end) break;  // no progress: damaged rules
        periods.push_back(std::move(next));
    }
    std::vector<std::size_t> hits;
    for (std::size_t k = 0; k < periods.size(); ++k) {
        const SysTime u{x - periods[k].offset};
        if (periods[k].begin <= u && u < periods[k].end) hits.push_back(k);
    }
    if (hits.size() == 1) return {LocalKind::ok, periods[hits[0]].offset, periods[hits[0]].offset};
    if (hits.size() >= 2)
        return {LocalKind::ambiguous, periods[hits.front()].offset, periods[hits.back()].offset};
    // A gap: the stretch whose wall clock ran past t before the clocks
    // jumped, and the next one, whose wall clock starts after t.
    for (std::size_t k = 0; k + 1 < periods.size(); ++k) {
        const auto& a = periods[k];
        const auto& b = periods[k + 1];
        if (SysTime{x - a.offset} >= a.end && SysTime{x - b.offset} < b.begin)
            return {LocalKind::nonexistent, a.offset, b.offset};
    }
    const auto off = rules.info(SysTime{x} - rules.info(SysTime{x}).offset).offset;
    return {LocalKind::ok, off, off};
}

}  // namespace stamp_engine::detail
