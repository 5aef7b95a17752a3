#include "stamp_engine/start_time/meta_time.h"

#include "stamp_engine/start_time/clock_fields.h"

#include <QRegularExpression>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace stamp_engine {

namespace {

constexpr auto UNICODE = QRegularExpression::UseUnicodePropertiesOption;

// The whole stripped text: date with "-" or ":", one "T" or blank, time,
// an optional fraction and an optional zone designator.
const QRegularExpression& meta_time_re() {
    static const QRegularExpression re(
        QStringLiteral(R"(^(\d{4})[-:](\d{2})[-:](\d{2})[T ](\d{2}):(\d{2}):(\d{2})(\.\d+)?\s*(Z|[+-]\d{2}:?\d{2})?$)"),
        UNICODE);
    return re;
}
const QRegularExpression& ends_with_offset_re() {
    static const QRegularExpression re(QStringLiteral(R"([+-]\d\d:?\d\d$)"), UNICODE);
    return re;
}
const QRegularExpression& time_of_day_re() {
    static const QRegularExpression re(QStringLiteral(R"([T ]\d\d:\d\d)"), UNICODE);
    return re;
}

constexpr std::int64_t DAY_SECONDS = 86400;

// The fraction group (a point and one or more digits of any script) as a
// double, read the way a decimal literal is: ".5" is 0.5.
std::optional<double> fraction(QStringView s) {
    std::string ascii = "0.";
    const auto cps = s.mid(1).toUcs4();
    ascii.reserve(cps.size() + 2);
    for (const char32_t c : cps) {
        const int d = QChar::digitValue(c);
        if (d < 0 || d > 9 || QChar::category(c) != QChar::Number_DecimalDigit) return std::nullopt;
        ascii.push_back(static_cast<char>('0' + d));
    }
    double v = 0.0;
    const auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), v);
    if (ec != std::errc() || end != ascii.data() + ascii.size()) return std::nullopt;
    return v;
}

// The written offset in seconds east of UTC, or nothing when its size
// reaches a whole day. Minutes above 59 simply add up.
std::optional<std::int64_t> written_offset(QStringView z) {
    if (z.isEmpty() || z == u"Z") return 0;
    const std::int64_t sign = z.front() == u'-' ? -1 : 1;
    std::vector<int> d;
    for (const char32_t c : z.mid(1).toUcs4()) {
        if (c == U':') continue;
        const int v = QChar::digitValue(c);
        if (v < 0 || v > 9 || QChar::category(c) != QChar::Number_DecimalDigit) return std::nullopt;
        d.push_back(v);
    }
    if (d.size() != 4) return std::nullopt;
    const std::int64_t hours = d[0] * 10 + d[1];
    const std::int64_t minutes = d[2] * 10 + d[3];
    const std::int64_t total = sign * (hours * 3600 + minutes * 60);
    if (total <= -DAY_SECONDS || total >= DAY_SECONDS) return std::nullopt;
    return total;
}

}  // namespace

std::optional<ZonedTime> parse_meta_time(const QString& s) {
    const QString text = s.trimmed();
    if (text.isEmpty()) return std::nullopt;
    const auto m = meta_time_re().match(text);
    if (!m.hasMatch()) return std::nullopt;

    std::array<std::int64_t, 6> f{};
    for (int i = 0; i < 6; ++i) {
        const auto v = detail::digits_value(m.capturedView(i + 1), 9999);
        if (!v) return std::nullopt;
        f[static_cast<std::size_t>(i)] = *v;
    }

    double frac = 0.0;
    if (m.hasCaptured(7)) {
        const auto v = fraction(m.capturedView(7));
        if (!v) return std::nullopt;
        frac = *v;
    }
    const auto offset = written_offset(m.capturedView(8));
    if (!offset) return std::nullopt;

    const auto fields = detail::wall_time(f[0], f[1], f[2], f[3], f[4], f[5]);
    if (!fields) return std::nullopt;

    // frac lies in [0, 1), so the rounded microseconds lie in [0, 1000000]
    // and carry at most one second into the fields: no range can be left.
    const auto micros = static_cast<std::int64_t>(std::nearbyint(frac * 1000000.0));
    const LocalTime wall = *fields + Micros{micros};

    // The written year counts, after any carry of the fraction.
    const int wall_year = static_cast<int>(date::year_month_day{date::floor<date::days>(wall)}.year());
    if (wall_year < detail::MIN_CLOCK_YEAR || wall_year > detail::MAX_CLOCK_YEAR) return std::nullopt;

    const std::chrono::seconds off{*offset};
    const Zone zone = off.count() == 0 ? Zone{} : Zone::fixed(off);
    return ZonedTime{SysTime{wall.time_since_epoch() - off}, zone};
}

QString _meta_zone_kind(const QString& s) {
    const QString text = s.trimmed();
    if (text.endsWith(u'Z')) return QStringLiteral("utc");
    if (ends_with_offset_re().match(text).hasMatch() && time_of_day_re().match(text).hasMatch())
        return QStringLiteral("offset");
    return QStringLiteral("naive");
}

QString _first_time_value(const QString& s) {
    for (const QStringView part : QStringView{s}.split(u';')) {
        const QString stripped = part.trimmed().toString();
        if (parse_meta_time(stripped)) return stripped;
    }
    return {};
}

std::pair<QString, QString> _creation_tag(const MediaInfo& info) {
    static const std::array<QString, 4> tags = {QStringLiteral("creation_time"), QStringLiteral("date_recorded"),
                                                QStringLiteral("date"), QStringLiteral("datetimeoriginal")};
    for (const QString& name : tags) {
        const auto it = info.tags.find(name);
        if (it == info.tags.end()) continue;
        QString v = _first_time_value(it->second);
        if (!v.isEmpty()) return {name, v};
    }
    return {};
}

}  // namespace stamp_engine
