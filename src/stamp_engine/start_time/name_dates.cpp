#include "stamp_engine/start_time/name_dates.h"

#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/start_time/clock_fields.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <tuple>
#include <vector>

namespace stamp_engine {

namespace {

struct Candidate {
    qsizetype pos;
    std::array<std::int64_t, 6> fields;  // year, month, day, hour, minute, second
    QString text;

    auto key() const { return std::tie(pos, fields, text); }
};

// Captures 1..count as integers; nothing when one is not a digit run (the
// patterns make that impossible, but the conversion is still checked).
std::optional<std::array<std::int64_t, 6>> six_fields(const QRegularExpressionMatch& m) {
    std::array<std::int64_t, 6> out{};
    for (int g = 0; g < 6; ++g) {
        const auto v = detail::digits_value(m.capturedView(g + 1));
        if (!v) return std::nullopt;
        out[static_cast<std::size_t>(g)] = *v;
    }
    return out;
}

}  // namespace

namespace detail {

// Python-style regular expressions: \d, \w and \s match Unicode classes.
const QRegularExpression& FN_12H() {
    static const QRegularExpression re(
        QStringLiteral(R"((?<!\d)((?:19|20)\d\d)-(\d\d)-(\d\d) at (\d{1,2})[.:](\d\d)[.:](\d\d)\s*([AaPp][Mm]))"),
        QRegularExpression::UseUnicodePropertiesOption);
    return re;
}
const QRegularExpression& FN_24H() {
    static const QRegularExpression re(
        QStringLiteral(
            R"((?<!\d)((?:19|20)\d\d)[-_. ]?(\d\d)[-_. ]?(\d\d)[-_. T]{0,3}(\d\d)[-_.:h ]?(\d\d)[-_.:m ]?(\d\d)(?:\d{3})?(?!\d))"),
        QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

QString name_stem(const QString& path) {
    // Only "/" separates folders here: a backslash is an ordinary file-name
    // character on Linux and must not be taken for one.
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) return name;
    for (qsizetype i = 0; i < dot; ++i)
        if (name[i] != QLatin1Char('.')) return name.left(dot);
    return name;  // only leading dots before the last one: no extension
}

}  // namespace detail

std::optional<NameTime> filename_time(const QString& path) {
    const QString stem = matchable_text(detail::name_stem(path));
    std::vector<Candidate> candidates;

    // Only the first 12-hour match counts, valid or not.
    if (const auto m = detail::FN_12H().match(stem); m.hasMatch()) {
        if (auto f = six_fields(m)) {
            const bool pm = m.captured(7).toLower() == QLatin1String("pm");
            (*f)[3] = (*f)[3] % 12 + (pm ? 12 : 0);
            candidates.push_back({m.capturedStart(0), *f, m.captured(0)});
        }
    }
    for (auto it = detail::FN_24H().globalMatch(stem); it.hasNext();) {
        const auto m = it.next();
        if (auto f = six_fields(m)) candidates.push_back({m.capturedStart(0), *f, m.captured(0)});
    }

    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& a, const Candidate& b) { return a.key() < b.key(); });

    for (const Candidate& c : candidates) {
        const auto& f = c.fields;
        if (const auto when = detail::camera_wall_time(f[0], f[1], f[2], f[3], f[4], f[5])) {
            const bool utc = stem.toUpper().startsWith(QLatin1String("PXL_"));
            return NameTime{*when, c.text, utc};
        }
    }
    return std::nullopt;
}

}  // namespace stamp_engine
