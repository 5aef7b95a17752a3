#include "stamp_engine/probe/lookahead.h"

#include "stamp_engine/foundation/discovery.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/probe/media_values.h"
#include "stamp_engine/probe/timing.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace stamp_engine {

namespace {

constexpr double LOOKAHEAD_TIMEOUT = 60;

// A frame-report value as a whole number: a JSON whole number, a real
// (truncated, finite and in range), a decimal text or a boolean. Anything
// else is a report this code does not understand, which is an error rather
// than a silent guess.
std::int64_t report_int(const QJsonValue& v, const char* key) {
    std::optional<std::int64_t> out;
    if (v.isDouble())
        out = detail::whole(v.toDouble());
    else if (v.isString())
        out = detail::parse_int(v.toString());
    else if (v.isBool())
        out = v.toBool() ? 1 : 0;
    if (!out)
        throw ValueError(QStringLiteral("FFprobe's frame report could not be read (%1 is not a whole number).")
                             .arg(QLatin1String(key)));
    return *out;
}

// Runs one look-ahead child; a time-out is the neutral answer, nullopt.
std::optional<detail::Result> run_hint(const QStringList& args, const CancelEvent* cancel) {
    try {
        return _run(args, LOOKAHEAD_TIMEOUT, std::nullopt, cancel);
    } catch (const TimeoutExpired&) {
        return std::nullopt;
    }
}

// The first blank-separated word of text; nothing when text is all blanks.
std::optional<QStringView> first_word(const QString& text) {
    const QStringView all(text);
    qsizetype i = 0;
    while (i < all.size() && all[i].isSpace()) ++i;
    if (i == all.size()) return std::nullopt;
    qsizetype j = i;
    while (j < all.size() && !all[j].isSpace()) ++j;
    return all.mid(i, j - i);
}

}  // namespace

namespace detail {

QString parse_field_order(const QString& json_text) {
    const QByteArray bytes = json_text.trimmed().isEmpty() ? QByteArrayLiteral("{}") : json_text.toUtf8();
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
    if (err.error != QJsonParseError::NoError) return {};
    if (!doc.isObject()) throw ValueError(QStringLiteral("FFprobe's frame report could not be read (it is not an object)."));
    const QJsonArray frames = doc.object().value(QLatin1String("frames")).toArray();
    const QJsonObject frame = frames.isEmpty() ? QJsonObject() : frames.first().toObject();
    if (!frame.contains(QLatin1String("interlaced_frame"))) return {};
    if (report_int(frame.value(QLatin1String("interlaced_frame")), "interlaced_frame") == 0)
        return QStringLiteral("progressive");
    const QJsonValue tff = frame.value(QLatin1String("top_field_first"));
    const std::int64_t top = tff.isUndefined() ? 0 : report_int(tff, "top_field_first");
    return top != 0 ? QStringLiteral("tt") : QStringLiteral("bb");
}

std::optional<std::optional<double>> parse_first_value(const QString& text) {
    std::optional<QStringView> word = first_word(text);
    if (!word) return std::nullopt;
    while (word->endsWith(QLatin1Char(','))) word->chop(1);
    return std::optional<std::optional<double>>(_f(word->toString(), std::optional<double>()));
}

std::optional<std::optional<double>> parse_first_packet_time(const QString& text) {
    const std::optional<QStringView> word = first_word(text);
    if (!word) return std::nullopt;
    for (QStringView field : word->split(QLatin1Char(','))) {
        const std::optional<double> t = _f(field.trimmed().toString(), std::optional<double>());
        if (t) return std::optional<std::optional<double>>(t);
    }
    return std::optional<std::optional<double>>(std::optional<double>());
}

double delay_from(double frame_time, double decode_time) {
    const double d = frame_time - decode_time;
    // An infinite or undefined delay is no measurement; it would later be
    // turned into whole milliseconds for the user's note.
    if (!std::isfinite(d) || d <= 0.0) return 0.0;
    // Rounded to 6 decimals on the exact value, halves to even, as the
    // shortest decimal text of the result shows it.
    char buf[64];
    const auto printed = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, 6);
    double out = 0.0;
    std::from_chars(buf, printed.ptr, out);
    return out;
}

QString parse_trace_fps(const QString& stderr_text, const QString& raw) {
    const QString prefix = raw == QLatin1String("hevc") ? QStringLiteral("vui_") : QString();
    const std::int64_t ticks_per_frame = raw == QLatin1String("hevc") ? 1 : 2;
    const QRegularExpression flag(QStringLiteral("\\s") + prefix + QStringLiteral("timing_info_present_flag\\s+1 = 1"));
    if (!flag.match(stderr_text).hasMatch()) return {};
    const auto number = [&](const char* name) -> QString {
        const QRegularExpression re(QStringLiteral("\\s") + prefix + QLatin1String(name)
                                    + QStringLiteral("\\s+[01]+ = ([0-9]+)"));
        const auto m = re.match(stderr_text);
        return m.hasMatch() ? m.captured(1) : QString();
    };
    const QString units = number("num_units_in_tick");
    const QString scale = number("time_scale");
    if (units.isEmpty() || scale.isEmpty()) return {};
    // The header fields are 32-bit; longer digit runs are no rate.
    const auto u = parse_int(units);
    const auto s = parse_int(scale);
    if (!u || !s || *u == 0 || *u > (std::int64_t{1} << 40) || *s > (std::int64_t{1} << 40)) return {};
    return fps_text(QString::number(*s) + QLatin1Char('/') + QString::number(*u * ticks_per_frame));
}

}  // namespace detail

QString _first_frame_field_order(const QString& path, std::int64_t v_index, const QStringList& pre,
                                 const CancelEvent* cancel) {
    QStringList args{find_tools().second, QStringLiteral("-v"), QStringLiteral("error")};
    args << pre << QStringLiteral("-select_streams") << QString::number(v_index)
         << QStringLiteral("-read_intervals") << QStringLiteral("%+#1") << QStringLiteral("-show_entries")
         << QStringLiteral("frame=interlaced_frame,top_field_first") << QStringLiteral("-of")
         << QStringLiteral("json") << media_arg(path);
    const auto r = run_hint(args, cancel);
    if (!r) return {};
    return detail::parse_field_order(r->stdout);
}

double _decode_delay(const QString& path, std::int64_t v_index, const CancelEvent* cancel) {
    const QString ffprobe = find_tools().second;
    using Parse = std::optional<std::optional<double>> (*)(const QString&);
    const auto read = [&](const QString& count, const QString& entry,
                          Parse parse) -> std::optional<std::optional<double>> {
        // No input options: only a file with a container is asked (a raw
        // stream never has its packet times tested).
        const QStringList args{ffprobe,
                               QStringLiteral("-v"),
                               QStringLiteral("error"),
                               QStringLiteral("-select_streams"),
                               QString::number(v_index),
                               QStringLiteral("-read_intervals"),
                               count,
                               QStringLiteral("-show_entries"),
                               entry,
                               QStringLiteral("-of"),
                               QStringLiteral("csv=p=0"),
                               media_arg(path)};
        const auto r = run_hint(args, cancel);
        if (!r) return std::nullopt;
        return parse(r->stdout);
    };
    const auto frame_time = read(QStringLiteral("%+#16"), QStringLiteral("frame=best_effort_timestamp_time"),
                                 detail::parse_first_value);
    if (!frame_time) return 0.0;
    // A first packet that carries its presentation time (a program stream
    // whose later pictures share its pack, and so have none) has its frame
    // shown at that time, and the frames after it are timed alike: the
    // delay behind its decode time is the stream's own, which its times
    // already hold. Only a frame timed from decode times lies late.
    const auto packet_time = read(QStringLiteral("%+#1"), QStringLiteral("packet=pts_time,dts_time"),
                                  detail::parse_first_packet_time);
    if (!packet_time) return 0.0;
    if (!*frame_time || !*packet_time) return 0.0;
    return detail::delay_from(**frame_time, **packet_time);
}

QString _raw_bitstream_fps(const QString& path, const QString& raw, const QJsonObject& v,
                           const CancelEvent* cancel) {
    if (raw == QLatin1String("mpegvideo")) {
        // FFprobe's summary already holds the sequence header's rate.
        const QString r = v.value(QLatin1String("r_frame_rate")).toString();
        return _rate(r) > 0 ? fps_text(r) : QString();
    }
    if (raw != QLatin1String("h264") && raw != QLatin1String("hevc")) return {};
    const QStringList args{find_tools().first,
                           QStringLiteral("-hide_banner"),
                           QStringLiteral("-nostdin"),
                           QStringLiteral("-f"),
                           raw,
                           QStringLiteral("-i"),
                           media_arg(path),
                           QStringLiteral("-map"),
                           QStringLiteral("0:v:0"),
                           QStringLiteral("-c"),
                           QStringLiteral("copy"),
                           QStringLiteral("-bsf:v"),
                           QStringLiteral("trace_headers"),
                           QStringLiteral("-frames:v"),
                           QStringLiteral("1"),
                           QStringLiteral("-f"),
                           QStringLiteral("null"),
                           QStringLiteral("-")};
    const auto r = run_hint(args, cancel);
    if (!r) return {};
    return detail::parse_trace_fps(r->stderr, raw);
}

}  // namespace stamp_engine
