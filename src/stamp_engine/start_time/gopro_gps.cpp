#include "stamp_engine/start_time/gopro_gps.h"

#include "stamp_engine/foundation/discovery.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/file_head.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/foundation/scratch_folder.h"
#include "stamp_engine/probe/media_values.h"
#include "stamp_engine/start_time/clock_fields.h"

#include <QRegularExpression>
#include <QStringList>

#include <cmath>
#include <filesystem>
#include <string_view>

namespace stamp_engine {

namespace {

constexpr std::string_view FIX_HEADER{"GPSFL\x04\x00\x01", 8};
constexpr std::string_view TIME_HEADER{"GPSUU\x10\x00\x01", 8};
constexpr std::size_t TIME_TEXT = 16;  // "yymmddhhmmss.sss"
// One metadata packet is a few kilobytes; the cap only bounds memory.
constexpr std::int64_t MAX_PAYLOAD_BYTES = 64LL << 20;

QString tag(const MediaInfo& info, const char* name) {
    const auto it = info.tags.find(QLatin1String(name));
    return it == info.tags.end() ? QString() : it->second;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

int two(std::string_view s, std::size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); }

// The metadata stream's index from the probe, or nothing when the hint is
// absent or not a usable index.
std::optional<std::int64_t> gpmd_index(const MediaInfo& info) {
    const QVariant v = info.hints.value(QStringLiteral("gpmd"));
    if (!v.isValid()) return std::nullopt;
    bool ok = false;
    const qlonglong i = v.toLongLong(&ok);
    if (!ok || i < 0 || i > 1000000) return std::nullopt;
    return i;
}

// The path as the tools must get it: absolute, so that a name beginning
// with "-" is no option and a name holding ":" no protocol. Not normalised:
// "a/../b" through a symbolic link is not "b".
QString tool_path(const QString& path) {
    if (path.startsWith(QLatin1Char('/'))) return path;
    std::error_code ec;
    const std::filesystem::path abs = std::filesystem::absolute(fs_path(path), ec);
    if (ec) raise_os_error(ec.value(), path);
    return fs_string(abs);
}

// Steps that may fail on the operating system or a tool; nothing then.
std::optional<SysTime> extract_gps_start(const MediaInfo& info, const ToolPair& tools, std::int64_t index,
                                         const ScratchFolder& scratch) {
    const QString video = tool_path(info.path);
    const QString payload_file = scratch.file(QStringLiteral("gpmf.bin"));
    const QString idx = QString::number(index);

    const detail::Result ff = _run({tools.first, QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"),
                                    QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                    QStringLiteral("-i"), video, QStringLiteral("-map"),
                                    QStringLiteral("0:") + idx, QStringLiteral("-c"), QStringLiteral("copy"),
                                    QStringLiteral("-frames:d"), QStringLiteral("1"), QStringLiteral("-f"),
                                    QStringLiteral("data"), payload_file},
                                   detail::GOPRO_TIMEOUT);
    if (ff.returncode != 0) return std::nullopt;
    const auto payload = read_head(payload_file, MAX_PAYLOAD_BYTES);
    if (!payload) return std::nullopt;

    const detail::Result fp = _run({tools.second, QStringLiteral("-v"), QStringLiteral("error"),
                                    QStringLiteral("-select_streams"), idx, QStringLiteral("-read_intervals"),
                                    QStringLiteral("%+#1"), QStringLiteral("-show_entries"),
                                    QStringLiteral("packet=pts_time"), QStringLiteral("-of"),
                                    QStringLiteral("csv=p=0"), video},
                                   detail::GOPRO_TIMEOUT);
    // Its exit status says little (a damaged tail, say), but a killed or
    // crashed FFprobe printed an unknown part of its answer.
    if (fp.returncode < 0) return std::nullopt;

    const auto gps = detail::gpmf_gps_time(*payload);
    if (!gps) return std::nullopt;

    double offset = detail::gpmf_packet_time(fp.stdout) - info.f_start;
    if (!(offset > 0.0)) offset = 0.0;  // also for a NaN start
    // A start this far off is no place on any recording's timeline.
    if (!std::isfinite(offset) || offset > 1e10) return std::nullopt;
    const auto micros = static_cast<std::int64_t>(std::nearbyint(offset * 1e6));
    return *gps - Micros{micros};
}

}  // namespace

bool is_gopro(const MediaInfo& info) {
    const QStringList handlers = info.hints.value(QStringLiteral("handlers")).toStringList();
    if (handlers.join(QLatin1Char(' ')).toLower().contains(QLatin1String("gopro"))) return true;
    if (tag(info, "encoder").toLower().contains(QLatin1String("gopro"))) return true;
    const QString fw = tag(info, "firmware").toUpper();
    for (const char* p : {"HD", "H1", "H2"})
        if (fw.startsWith(QLatin1String(p))) return true;
    return info.hints.contains(QStringLiteral("gpmd"));
}

std::optional<SysTime> gopro_gps_start(const MediaInfo& info) {
    const auto index = gpmd_index(info);
    if (!index) return std::nullopt;
    const ToolPair tools = find_tools();
    const ScratchFolder scratch("kronoframe_gpmf_");
    try {
        return extract_gps_start(info, tools, *index, scratch);
    } catch (const OSError&) {
        return std::nullopt;
    } catch (const TimeoutExpired&) {
        return std::nullopt;
    } catch (const ValueError&) {
        // An argument the system cannot take (a path with a NUL character).
        return std::nullopt;
    }
}

namespace detail {

std::optional<SysTime> gpmf_gps_time(std::string_view payload) {
    // Only the first GPS-fix item counts; one cut off by the end of the
    // payload is no item, and no later one can be whole either.
    if (const auto at = payload.find(FIX_HEADER);
        at != std::string_view::npos && payload.size() - at - FIX_HEADER.size() >= 4) {
        const std::string_view v = payload.substr(at + FIX_HEADER.size(), 4);
        if (v == std::string_view("\0\0\0\0", 4)) return std::nullopt;
    }

    for (auto at = payload.find(TIME_HEADER); at != std::string_view::npos;
         at = payload.find(TIME_HEADER, at + 1)) {
        const std::string_view t = payload.substr(at + TIME_HEADER.size(), TIME_TEXT);
        if (t.size() < TIME_TEXT || t[12] != '.') continue;
        bool digits = true;
        for (std::size_t i = 0; i < TIME_TEXT; ++i)
            if (i != 12 && !is_ascii_digit(t[i])) digits = false;
        if (!digits) continue;

        const int millis = (t[13] - '0') * 100 + (t[14] - '0') * 10 + (t[15] - '0');
        const auto wall = wall_time(2000 + two(t, 0), two(t, 2), two(t, 4), two(t, 6), two(t, 8), two(t, 10),
                                    std::int64_t{millis} * 1000);
        if (!wall) return std::nullopt;
        return SysTime{wall->time_since_epoch()};
    }
    return std::nullopt;
}

double gpmf_packet_time(const QString& ffprobe_stdout) {
    static const QRegularExpression blanks(QStringLiteral(R"(\s+)"),
                                           QRegularExpression::UseUnicodePropertiesOption);
    const QStringList words = ffprobe_stdout.split(blanks, Qt::SkipEmptyParts);
    QString first = words.isEmpty() ? QStringLiteral("0") : words.first();
    while (first.endsWith(QLatin1Char(','))) first.chop(1);
    return _f(first, 0.0);
}

}  // namespace detail

}  // namespace stamp_engine
