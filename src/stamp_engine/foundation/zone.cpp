// Zone values: fixed offsets, rules read from zone files (tzif.cpp) for
// the IANA zones and /etc/localtime, and POSIX TZ rules (posix_rules.cpp).
#include "stamp_engine/foundation/time_types.h"

#include "stamp_engine/foundation/tzif.h"

#include <algorithm>
#include <string>

namespace stamp_engine {

namespace {

using std::chrono::seconds;

// Instants and wall times given to the rules are kept inside years 1 to
// 9999, the range the rest of the program works in, so no rules ever do
// arithmetic near the ends of the clock types.
constexpr auto MIN_TIME = date::sys_days{date::year{1} / 1 / 1}.time_since_epoch();
constexpr auto MAX_TIME = date::sys_days{date::year{9999} / 12 / 31}.time_since_epoch() +
                          std::chrono::hours(24) - Micros(1);

SysTime clamp(SysTime t) {
    return SysTime{std::clamp<Micros>(t.time_since_epoch(), MIN_TIME, MAX_TIME)};
}
LocalTime clamp(LocalTime t) {
    return LocalTime{std::clamp<Micros>(t.time_since_epoch(), MIN_TIME, MAX_TIME)};
}

// date/tz reports unbounded stretches with its own far-off years.
SysTime to_sys(date::sys_seconds s) {
    constexpr std::int64_t LIMIT = 9'000'000'000'000;  // seconds, ~285,000 years
    const auto c = s.time_since_epoch().count();
    if (c <= -LIMIT) return SysTime::min();
    if (c >= LIMIT) return SysTime::max();
    return SysTime{s.time_since_epoch()};
}

class IanaRules final : public ZoneRules {
public:
    explicit IanaRules(const date::time_zone* tz) : tz_(tz) {}

    OffsetInfo info(SysTime t) const override {
        const date::sys_info i = tz_->get_info(date::floor<seconds>(t));
        return {i.offset, i.abbrev, i.save != std::chrono::minutes(0), to_sys(i.begin), to_sys(i.end)};
    }

    LocalInfo local_info(LocalTime t) const override {
        const date::local_info i = tz_->get_info(date::floor<seconds>(t));
        switch (i.result) {
        case date::local_info::nonexistent:
            return {LocalKind::nonexistent, i.first.offset, i.second.offset};
        case date::local_info::ambiguous:
            return {LocalKind::ambiguous, i.first.offset, i.second.offset};
        default:
            return {LocalKind::ok, i.first.offset, i.first.offset};
        }
    }

private:
    const date::time_zone* tz_;
};

}  // namespace

QString kind_text(LocalKind kind) {
    switch (kind) {
    case LocalKind::ambiguous: return QStringLiteral("ambiguous");
    case LocalKind::nonexistent: return QStringLiteral("nonexistent");
    case LocalKind::ok: break;
    }
    return QStringLiteral("ok");
}

QString offset_text(seconds offset, QStringView sep) {
    const auto total = offset.count();
    const auto a = total < 0 ? -total : total;
    QString s = total < 0 ? QStringLiteral("-") : QStringLiteral("+");
    s += QStringLiteral("%1").arg(a / 3600, 2, 10, QLatin1Char('0'));
    s += sep;
    s += QStringLiteral("%1").arg((a % 3600) / 60, 2, 10, QLatin1Char('0'));
    if (a % 60) {
        s += sep;
        s += QStringLiteral("%1").arg(a % 60, 2, 10, QLatin1Char('0'));
    }
    return s;
}

QString utc_offset_name(seconds offset) {
    if (offset.count() == 0) return QStringLiteral("UTC");
    return QStringLiteral("UTC") + offset_text(offset, u":");
}

Zone Zone::fixed(seconds offset) {
    Zone z;
    z.offset_ = offset;
    return z;
}

Zone Zone::fixed_named(seconds offset, QString name) {
    Zone z;
    z.offset_ = offset;
    z.name_ = std::move(name);
    return z;
}

Zone Zone::iana(const date::time_zone* tz) {
    const QString key = QString::fromStdString(std::string(tz->name()));
    if (auto z = named(key)) return *z;
    // No readable file of that name: date/tz's own reading of the zone.
    Zone z;
    z.kind_ = Kind::iana;
    z.key_ = key;
    z.rules_ = std::make_shared<const IanaRules>(tz);
    return z;
}

std::optional<Zone> Zone::of_rules(Kind kind, QString key, std::shared_ptr<const ZoneRules> rules) {
    if (!rules) return std::nullopt;
    Zone z;
    z.kind_ = kind;
    z.key_ = std::move(key);
    z.rules_ = std::move(rules);
    return z;
}

std::optional<Zone> Zone::named(const QString& key) {
    // The key is the name asked for, even when the folder reaches it
    // through a link ("US/Central"), as the user set it.
    return of_rules(Kind::iana, key, detail::load_zone_file(key));
}

std::optional<Zone> Zone::from_tzif(std::string_view bytes, QString key) {
    return of_rules(Kind::localtime, std::move(key), detail::read_tzif(bytes));
}

std::optional<Zone> Zone::iana_from_tzif(std::string_view bytes, QString key) {
    return of_rules(Kind::iana, std::move(key), detail::read_tzif(bytes));
}

std::optional<Zone> Zone::from_posix_tz(const QString& rule) {
    // The rule's letters are ASCII; anything else is no rule.
    for (const QChar c : rule)
        if (c.unicode() > 0x7f) return std::nullopt;
    return of_rules(Kind::posix, rule, detail::read_posix_tz(rule.toStdString()));
}

QString Zone::name() const {
    if (kind_ != Kind::fixed) return key_;
    return name_.isEmpty() ? utc_offset_name(offset_) : name_;
}

OffsetInfo Zone::info(SysTime t) const {
    if (!rules_) return {offset_, name().toStdString(), false, SysTime::min(), SysTime::max()};
    return rules_->info(clamp(t));
}

seconds Zone::offset_at(SysTime t) const {
    if (!rules_) return offset_;
    return rules_->info(clamp(t)).offset;
}

LocalInfo Zone::local_info(LocalTime t) const {
    if (!rules_) return {LocalKind::ok, offset_, offset_};
    return rules_->local_info(clamp(t));
}

bool Zone::operator==(const Zone& o) const noexcept {
    if (kind_ != o.kind_) return false;
    if (kind_ == Kind::fixed) return offset_ == o.offset_;
    return key_ == o.key_;
}

}  // namespace stamp_engine
