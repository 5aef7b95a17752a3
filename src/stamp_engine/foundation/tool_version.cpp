#include "stamp_engine/foundation/tool_version.h"

#include "stamp_engine/foundation/runner.h"

#include <QRegularExpression>

#include <climits>

namespace stamp_engine {

namespace {

constexpr double RUN_TIMEOUT = 20.0;

bool is_line_break(char16_t c) {
    switch (c) {
    case u'\n': case u'\r': case u'\v': case u'\f':
    case 0x1C: case 0x1D: case 0x1E: case 0x85: case 0x2028: case 0x2029:
        return true;
    default:
        return false;
    }
}

}  // namespace

namespace detail {

std::optional<QString> first_line(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (is_line_break(text.at(i).unicode())) return text.left(i);
    }
    return text;
}

}  // namespace detail

namespace {

// A run of decimal digits as a number; a value beyond int saturates, so an
// absurdly large version still compares as new.
int digits_value(const QString& digits) {
    long long v = 0;
    for (const char32_t c : digits.toUcs4()) {
        v = v * 10 + QChar::digitValue(c);
        if (v > INT_MAX) return INT_MAX;
    }
    return int(v);
}

const QRegularExpression& numbered_re() {
    static const QRegularExpression re(QStringLiteral(R"(version\s+n?(\d+)\.(\d+))"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

const QRegularExpression& dated_re() {
    static const QRegularExpression re(QStringLiteral(R"(version\s+(\d{4})-\d\d-\d\d)"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

}  // namespace

std::optional<std::pair<int, int>> parse_version_line(const QString& line) {
    const auto m = numbered_re().match(line);
    if (m.hasMatch()) return std::pair{digits_value(m.captured(1)), digits_value(m.captured(2))};
    const auto d = dated_re().match(line);
    if (!d.hasMatch()) return std::nullopt;
    // Dated builds are snapshots of the development tree; one from 2023 on
    // is newer than any release the age check knows.
    if (digits_value(d.captured(1)) >= 2023) return std::pair{99, 0};
    return std::pair{0, 0};
}

std::optional<std::pair<int, int>> ffmpeg_version_tuple(const QString& ff) {
    std::optional<QString> line;
    try {
        // Only the first line of standard output counts: a build that names
        // its version and then exits with an error is still that version.
        line = detail::first_line(_run({ff, QStringLiteral("-version")}, RUN_TIMEOUT).stdout);
    } catch (const std::exception&) {
        return std::pair{0, 0};
    }
    if (!line) return std::pair{0, 0};
    return parse_version_line(*line);
}

}  // namespace stamp_engine
