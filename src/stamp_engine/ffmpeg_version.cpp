#include "stamp_engine/ffmpeg_version.h"

#include "stamp_engine/discovery.h"
#include "stamp_engine/errors.h"
#include "stamp_engine/runner.h"
#include "stamp_engine/state.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <array>
#include <climits>

namespace stamp_engine {

namespace {

constexpr double RUN_TIMEOUT = 20.0;

// The flags that make a build GPL or non-free, in the order the summary
// names them.
constexpr std::array<const char*, 7> GPL_FLAGS = {
    "--enable-gpl",    "--enable-nonfree",    "--enable-libx264", "--enable-libx265",
    "--enable-libxvid", "--enable-libvidstab", "--enable-frei0r",
};

bool is_line_break(char16_t c) {
    switch (c) {
    case u'\n': case u'\r': case u'\v': case u'\f':
    case 0x1C: case 0x1D: case 0x1E: case 0x85: case 0x2028: case 0x2029:
        return true;
    default:
        return false;
    }
}

// The first line of a program's output; nothing when the output is empty.
// A lone blank line still counts as a line.
std::optional<QString> first_line(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (is_line_break(text.at(i).unicode())) return text.left(i);
    }
    return text;
}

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

QString could_not_read(const QString& why) {
    return QStringLiteral("could not read the FFmpeg build configuration (") + why + QLatin1Char(')');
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
        line = first_line(_run({ff, QStringLiteral("-version")}, RUN_TIMEOUT).stdout);
    } catch (const std::exception&) {
        return std::pair{0, 0};
    }
    if (!line) return std::pair{0, 0};
    return parse_version_line(*line);
}

QString ffmpeg_version() {
    if (auto cached = detail::FFVER.get(); cached && !cached->isEmpty()) return *cached;
    try {
        const QString ff = find_tools().first;
        const auto line = first_line(_run({ff, QStringLiteral("-version")}, RUN_TIMEOUT).stdout);
        if (!line) throw RuntimeError(QStringLiteral("FFmpeg printed nothing for -version"));
        detail::FFVER.set(*line);
        return *line;
    } catch (const std::exception& e) {
        return QStringLiteral("unavailable (") + error_message(e) + QLatin1Char(')');
    }
}

QString ffmpeg_version_cached() { return detail::FFVER.get().value_or(QString()); }

std::pair<bool, QString> ffmpeg_license_check() {
    detail::Result r;
    try {
        const QString ff = find_tools().first;
        r = _run({ff, QStringLiteral("-hide_banner"), QStringLiteral("-buildconf")}, RUN_TIMEOUT);
    } catch (const std::exception& e) {
        return {false, could_not_read(describe_error(e))};
    }
    // A crashed or killed FFmpeg, or one that printed no configuration, has
    // told us nothing: an empty flag list must not read as "LGPL".
    if (r.returncode != 0) return {false, could_not_read(QStringLiteral("exit code ") + QString::number(r.returncode))};
    static const QRegularExpression space(QStringLiteral(R"(\s+)"), QRegularExpression::UseUnicodePropertiesOption);
    const QStringList tokens = r.stdout.split(space, Qt::SkipEmptyParts);
    const bool printed_configuration = std::any_of(tokens.begin(), tokens.end(), [](const QString& t) {
        return t == QLatin1String("configuration:") || t.startsWith(QLatin1String("--"));
    });
    if (!printed_configuration) return {false, could_not_read(QStringLiteral("no configuration printed"))};

    QStringList found;
    for (const char* flag : GPL_FLAGS) {
        if (tokens.contains(QLatin1String(flag))) found << QLatin1String(flag);
    }
    if (!found.isEmpty()) return {false, QStringLiteral("GPL/nonfree FFmpeg build: ") + found.join(QLatin1Char(' '))};
    const QString kind = tokens.contains(QLatin1String("--enable-version3"))
                             ? QStringLiteral("--enable-version3, LGPLv3")
                             : QStringLiteral("LGPLv2.1+");
    return {true, QStringLiteral("LGPL build (") + kind + QStringLiteral("; no --enable-gpl, no libx264/x265)")};
}

}  // namespace stamp_engine
