/*
 * Asks the discovered FFmpeg for its version line and its build configuration and turns each
 * answer, or each failure, into text for display. Both questions go through find_tools and _run
 * under one time limit, inside a try block that turns an exception into a return value. The
 * version line is shared through detail::FFVER: the first success fills it and later calls read it
 * without starting a process. The licence check caches nothing, so it asks FFmpeg anew each time.
 */
#include "stamp_engine/foundation/ffmpeg_version.h"

#include "stamp_engine/foundation/discovery.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/foundation/state.h"
#include "stamp_engine/foundation/tool_version.h"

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

QString could_not_read(const QString& why) {
    return QStringLiteral("could not read the FFmpeg build configuration (") + why + QLatin1Char(')');
}

// The program's own Error carries its text as a QString; for other exceptions what() is read as
// UTF-8.
QString error_message(const std::exception& e) {
    if (auto* err = dynamic_cast<const Error*>(&e)) return err->message();
    return QString::fromUtf8(e.what());
}

}  // namespace

QString ffmpeg_version() {
    // An empty cached line counts as no answer, so FFmpeg is asked again.
    if (auto cached = detail::FFVER.get(); cached && !cached->isEmpty()) return *cached;
    try {
        const QString ff = find_tools().first;
        const auto line = detail::first_line(_run({ff, QStringLiteral("-version")}, RUN_TIMEOUT).stdout);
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
    // The word "configuration:" alone is enough, so a build configured with no flags at all still
    // passes as read and ends as LGPLv2.1+.
    const bool printed_configuration = std::any_of(tokens.begin(), tokens.end(), [](const QString& t) {
        return t == QLatin1String("configuration:") || t.startsWith(QLatin1String("--"));
    });
    if (!printed_configuration) return {false, could_not_read(QStringLiteral("no configuration printed"))};

    QStringList found;
    for (const char* flag : GPL_FLAGS) {
        // Whole tokens are compared: "--enable-gpl" must stand alone between blanks, and a longer
        // flag that merely begins with it does not count.
        if (tokens.contains(QLatin1String(flag))) found << QLatin1String(flag);
    }
    if (!found.isEmpty()) return {false, QStringLiteral("GPL/nonfree FFmpeg build: ") + found.join(QLatin1Char(' '))};
    // Reached only when no flag of GPL_FLAGS was found, so version3 here raises the LGPL from 2.1
    // to 3, not the GPL.
    const QString kind = tokens.contains(QLatin1String("--enable-version3"))
                             ? QStringLiteral("--enable-version3, LGPLv3")
                             : QStringLiteral("LGPLv2.1+");
    return {true, QStringLiteral("LGPL build (") + kind + QStringLiteral("; no --enable-gpl, no libx264/x265)")};
}

}  // namespace stamp_engine
