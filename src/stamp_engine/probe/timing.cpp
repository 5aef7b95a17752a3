/*
 * Asks FFprobe for packet times, packet and frame counts and the length of a stream, and turns its
 * text output into numbers. Each query builds an argument list, runs it through _run with a time
 * limit and the caller's cancel event, and hands the output to a parser in detail that works on
 * text alone. Queries over a whole stream pass require_whole_run before parsing, so that cut-off
 * output is not taken for a full answer. source_frame_times sits on top: it computes the times of
 * a raw stream from a packet count and reads those of other streams with packet_times.
 */
#include "stamp_engine/probe/timing.h"

#include "stamp_engine/foundation/discovery.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/probe/media_values.h"

#include <QStringView>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <system_error>

namespace stamp_engine {

namespace {

// Limits handed to _run: the first for a query that stops after a few packets, the other two for
// queries that go through a whole stream.
constexpr double FIRST_PACKETS_TIMEOUT = 120;
constexpr double WHOLE_STREAM_TIMEOUT = 3600;
constexpr double SCAN_TIMEOUT = 1800;

QString ffprobe_path() { return find_tools().second; }

// One piece of FFprobe's csv output: blanks around it and every trailing
// comma removed ("0.04," reads as "0.04").
QStringView clean_piece(QStringView piece) {
    // Only trailing commas go. A leading one must stay, because ",0.08" means an empty first field
    // and a value in the second.
    piece = piece.trimmed();
    while (piece.endsWith(QLatin1Char(','))) piece.chop(1);
    return piece;
}

// FFprobe prints N/A for a field it has no value for.
bool has_value(QStringView field) { return !field.isEmpty() && field != QLatin1String("N/A"); }

// Pieces of text cut at every run of white space, line breaks included.
QList<QStringView> words(const QString& out) {
    // The pieces are views into out and hold no text of their own, so the caller must keep that
    // string alive while using them.
    QList<QStringView> pieces;
    const QStringView all(out);
    qsizetype i = 0;
    const qsizetype n = all.size();
    while (i < n) {
        while (i < n && all[i].isSpace()) ++i;
        const qsizetype start = i;
        while (i < n && !all[i].isSpace()) ++i;
        if (i > start) pieces.append(all.mid(start, i - start));
    }
    return pieces;
}

bool has_line(const QString& out) { return !out.trimmed().isEmpty(); }

QString first_line(const QString& text) {
    const QString t = text.trimmed();
    const qsizetype nl = t.indexOf(QLatin1Char('\n'));
    // Trimmed again after the cut, so that a carriage return before the line break does not stay
    // at the end.
    QString line = (nl < 0 ? t : t.left(nl)).trimmed();
    line = first_code_points(line, 200);
    return line;
}

}  // namespace

// FFprobe would take a name starting with "-" for an option, and one like "a:b.mp4" for a protocol
// followed by an address. A path that starts with "/" is neither, so relative names are joined to
// the current folder.
QString media_arg(const QString& path) {
    if (path.startsWith(QLatin1Char('/'))) return path;
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    // No current folder (it was removed): "/" at least keeps the name a
    // file name for FFprobe, which then reports it missing.
    const QString base = ec ? QStringLiteral("/") : fs_string(cwd);
    return path_join(base, path);
}

namespace detail {

QStringList parse_first_packets(const QString& out) {
    QStringList entries;
    for (QStringView piece : words(out)) {
        const QStringView e = clean_piece(piece);
        // A packet without a time keeps its place in the list: a piece made only of commas becomes
        // "N/A" instead of being dropped.
        entries.append(e.isEmpty() ? QStringLiteral("N/A") : e.toString());
    }
    return entries;
}

// Takes the first number even when FFprobe prints the count more than once: the cut at the comma
// deals with "300," and the split into words with "300" repeated on a second line. Empty or
// unreadable output counts as 0.
std::int64_t parse_count_packets(const QString& out) {
    QStringView t = QStringView(out).trimmed();
    const qsizetype comma = t.indexOf(QLatin1Char(','));
    if (comma >= 0) t = t.left(comma);
    // words returns views, so the text needs a named string here; a temporary would be gone before
    // ws.front() is read.
    const QString before = t.toString();
    const auto ws = words(before);
    if (ws.isEmpty()) return 0;
    return parse_int(ws.front()).value_or(0);
}

std::int64_t parse_count_frames(const QString& out) {
    QStringView t = QStringView(out).trimmed();
    const qsizetype comma = t.indexOf(QLatin1Char(','));
    if (comma >= 0) t = t.left(comma);
    // No split at white space here, unlike parse_count_packets: parse_int gets everything before
    // the first comma.
    return parse_int(t).value_or(0);
}

ShownFrames parse_shown_frames(const QString& out) {
    ShownFrames counted;
    for (QStringView line : QStringView(out).split(QLatin1Char('\n'))) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0) continue;
        const QStringView name = line.left(eq).trimmed();
        // An unreadable number counts as 0. If a name comes twice, the later line replaces the
        // earlier one.
        const std::int64_t n = parse_int(line.mid(eq + 1)).value_or(0);
        if (name == QLatin1String("nb_read_frames"))
            counted.shown = n;
        else if (name == QLatin1String("nb_read_packets"))
            counted.written = n;
    }
    return counted;
}

// Must be called with the same dts and frame_dur as parse_packet_times, which reads the fields by
// position. The second field is requested only when that parser would use it to fill in a missing
// first one.
QString packet_entries(bool dts, double frame_dur) {
    if (dts) return QStringLiteral("packet=dts_time");
    if (frame_dur > 0) return QStringLiteral("packet=pts_time,dts_time");
    return QStringLiteral("packet=pts_time");
}

// Reads one time per packet and, if allowed, fills a missing presentation time from the decode
// time. With frame_dur 0.04, the packets "0.00,0.00", "N/A,0.02" and "0.08,0.06" give 0.00, then
// max(0.02, 0.00 + 0.04) = 0.04, then 0.08. A packet with no usable value is left out, so the
// result can be shorter than the packet count.
std::vector<double> parse_packet_times(const QString& out, bool dts, double frame_dur) {
    const bool fill = frame_dur > 0 && !dts;
    std::vector<double> times;
    std::optional<double> latest;
    const auto take = [&](double t) {
        times.push_back(t);
        // Holds the largest time so far, not the last one, because packets can arrive out of
        // display order.
        latest = latest ? std::max(*latest, t) : t;
    };
    for (QStringView piece : words(out)) {
        const auto fields = clean_piece(piece).split(QLatin1Char(','));
        const QStringView first = fields.isEmpty() ? QStringView() : fields[0].trimmed();
        if (has_value(first)) {
            // NaN would break the sort and the "latest" comparison; it is
            // no time, so it is skipped like any other unreadable value.
            const auto t = parse_decimal(first);
            if (!t || std::isnan(*t)) continue;
            take(*t);
        } else if (fill && fields.size() > 1 && has_value(fields[1].trimmed())) {
            const auto d = parse_decimal(fields[1].trimmed());
            if (!d || std::isnan(*d)) continue;
            // A decode time can lie before frames already seen, so the filled time is pushed to at
            // least one frame after the latest. With nothing before it, the decode time is used as
            // it is.
            take(latest ? std::max(*d, *latest + frame_dur) : *d);
        }
    }
    // Packets come in decode order: with B-frames the times may run 0.00, 0.12, 0.04, 0.08, and
    // callers get them in display order.
    std::sort(times.begin(), times.end());
    return times;
}

// Finds the latest packet end and measures it from f_start. The line "10.00,9.96,0.04" with
// frame_dur 0.02 ends at 10.04, so an f_start of 0.5 gives 9.54.
double parse_scan_duration(const QString& out, double f_start, double frame_dur) {
    std::optional<double> end;
    for (QStringView line : QStringView(out).split(QLatin1Char('\n'))) {
        const auto fields = clean_piece(line).split(QLatin1Char(','));
        std::optional<QString> t_text;
        // Takes the presentation time if there is one, else the decode time; a line with neither
        // is skipped.
        for (qsizetype i = 0; i < std::min<qsizetype>(2, fields.size()); ++i) {
            if (has_value(fields[i].trimmed())) {
                t_text = fields[i].trimmed().toString();
                break;
            }
        }
        if (!t_text) continue;
        const double t = _f(*t_text);
        // An infinite time or length is no packet end: it would make the
        // whole stream endless.
        if (!std::isfinite(t)) continue;
        // clean_piece may have removed an empty last field, so the length has to be checked for
        // before it is read. Without one, the packet counts as frame_dur long.
        double dur = fields.size() > 2 ? _f(fields[2].trimmed().toString()) : 0.0;
        if (!std::isfinite(dur)) dur = 0.0;
        const double e = t + std::max(frame_dur, dur);
        // The last line need not be the last picture shown, so the largest end is kept rather than
        // the final one.
        end = end ? std::max(*end, e) : e;
    }
    // Without any readable packet the end counts as 0, and a stream that would end before f_start
    // gives 0 instead of a negative length.
    return std::max(0.0, end.value_or(0.0) - f_start);
}

void require_whole_run(const detail::Result& r, const QString& what) {
    // A negative code means FFprobe was stopped midway. Its output may then look fine but be too
    // short, so it is refused even when there is text.
    if (r.returncode < 0)
        throw ToolStopped(QStringLiteral("Could not read %1 of this video (FFprobe stopped early).").arg(what),
                          QStringLiteral("FFprobe"), r.returncode);
    // A plain error code is accepted as long as something was printed, since FFprobe can complain
    // about damaged packets and still report the rest.
    if (r.returncode != 0 && !has_line(r.stdout)) {
        const QString why = first_line(r.stderr);
        if (why.isEmpty())
            throw ValueError(QStringLiteral("Could not read %1 of this video (FFprobe failed).").arg(what));
        throw ValueError(QStringLiteral("Could not read %1 of this video (FFprobe failed: %2).").arg(what, why));
    }
}

}  // namespace detail

// FFprobe writes standard output one packet line per write call; sent
// through its own buffered output ("-o pipe:1") the same text goes out in
// large blocks, which makes a whole-recording packet query a quarter faster.
const QStringList LINE_BUFFERED_OUTPUT{QStringLiteral("-o"), QStringLiteral("pipe:1")};

QStringList _first_packets(const QString& path, std::int64_t v_index, const QStringList& pre,
                           std::int64_t n, const CancelEvent* cancel) {
    QStringList args{ffprobe_path(), QStringLiteral("-v"), QStringLiteral("error")};
    // The interval "%+#5" tells FFprobe to stop after five packets, so the query stays short on a
    // long recording.
    args << pre << QStringLiteral("-select_streams") << QString::number(v_index)
         << QStringLiteral("-read_intervals") << QStringLiteral("%+#") + QString::number(n)
         << QStringLiteral("-show_entries") << QStringLiteral("packet=pts_time") << QStringLiteral("-of")
         << QStringLiteral("csv=p=0") << media_arg(path);
    const auto r = _run(args, FIRST_PACKETS_TIMEOUT, std::nullopt, cancel);
    // The return code is not looked at: the caller gets the packets that were printed, and an
    // empty list if there were none.
    return detail::parse_first_packets(r.stdout);
}

std::int64_t _count_packets(const QString& path, std::int64_t v_index, const QStringList& pre,
                            const CancelEvent* cancel) {
    QStringList args{ffprobe_path(), QStringLiteral("-v"), QStringLiteral("error")};
    // Counting packets reads through the whole stream but decodes nothing.
    args << pre << QStringLiteral("-select_streams") << QString::number(v_index)
         << QStringLiteral("-count_packets") << QStringLiteral("-show_entries")
         << QStringLiteral("stream=nb_read_packets") << QStringLiteral("-of") << QStringLiteral("csv=p=0")
         << media_arg(path);
    const auto r = _run(args, WHOLE_STREAM_TIMEOUT, std::nullopt, cancel);
    detail::require_whole_run(r, QStringLiteral("the frame count"));
    return detail::parse_count_packets(r.stdout);
}

namespace {

// One FFprobe run over the stream chosen by stream with the count options
// counts, showing the stream's fields in format; its output.
QString ffprobe_count(const QString& path, const QString& stream, const CancelEvent* cancel,
                      const QStringList& counts, const QString& fields, const QString& format) {
    QStringList args{ffprobe_path(), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                     stream};
    args << counts << QStringLiteral("-show_entries") << QStringLiteral("stream=") + fields << QStringLiteral("-of")
         << format << media_arg(path);
    const auto r = _run(args, WHOLE_STREAM_TIMEOUT, std::nullopt, cancel);
    detail::require_whole_run(r, QStringLiteral("the frame count"));
    return r.stdout;
}

}  // namespace

// Takes each packet as one frame, which spares decoding the stream; use count_shown_frames where
// packets and decoded frames may differ.
std::int64_t count_frames(const QString& path, const QString& stream, const CancelEvent* cancel) {
    return detail::parse_count_frames(ffprobe_count(path, stream, cancel, {QStringLiteral("-count_packets")},
                                                    QStringLiteral("nb_read_packets"), QStringLiteral("csv=p=0")));
}

ShownFrames count_shown_frames(const QString& path, const QString& stream, const CancelEvent* cancel) {
    // Named lines: FFprobe prints the fields in an order of its own.
    return detail::parse_shown_frames(
        ffprobe_count(path, stream, cancel, {QStringLiteral("-count_frames"), QStringLiteral("-count_packets")},
                      QStringLiteral("nb_read_frames,nb_read_packets"), QStringLiteral("default=noprint_wrappers=1")));
}

// With dts set, decode times are returned in place of presentation times. A frame_dur of 0 turns
// the filling of gaps off, and packets without a time are then missing from the result.
std::vector<double> packet_times(const QString& path, const QString& stream, const CancelEvent* cancel,
                                 const QStringList& pre, bool dts, double frame_dur) {
    QStringList args{ffprobe_path(), QStringLiteral("-v"), QStringLiteral("error")};
    args << LINE_BUFFERED_OUTPUT << pre << QStringLiteral("-select_streams") << stream
         << QStringLiteral("-show_entries") << detail::packet_entries(dts, frame_dur) << QStringLiteral("-of") << QStringLiteral("csv=p=0")
         << media_arg(path);
    const auto r = _run(args, WHOLE_STREAM_TIMEOUT, std::nullopt, cancel);
    detail::require_whole_run(r, QStringLiteral("the frame times"));
    return detail::parse_packet_times(r.stdout, dts, frame_dur);
}

double scan_duration(const QString& path, std::int64_t v_index, double f_start, const QStringList& pre,
                     double frame_dur, const CancelEvent* cancel) {
    QStringList args{ffprobe_path(), QStringLiteral("-v"), QStringLiteral("error")};
    // The three fields are requested together because parse_scan_duration reads them by position:
    // the first two as times, the third as the packet's length.
    args << LINE_BUFFERED_OUTPUT << pre << QStringLiteral("-select_streams") << QString::number(v_index)
         << QStringLiteral("-show_entries") << QStringLiteral("packet=pts_time,dts_time,duration_time")
         << QStringLiteral("-of") << QStringLiteral("csv=p=0") << media_arg(path);
    const auto r = _run(args, SCAN_TIMEOUT, std::nullopt, cancel);
    detail::require_whole_run(r, QStringLiteral("the length"));
    return detail::parse_scan_duration(r.stdout, f_start, frame_dur);
}

std::vector<double> source_frame_times(const MediaInfo& info, const CancelEvent* cancel) {
    if (!info.raw.isEmpty()) {
        // A raw stream has no times in the file; the probe always gives it a
        // positive rate, so a record without one is refused rather than
        // turned into infinite times.
        if (!(info.fps > 0) || !std::isfinite(info.fps))
            throw ValueError(QStringLiteral("Could not read the frame times of this video (the raw stream has no frame rate)."));
        const std::int64_t count = _count_packets(info.read_path(), info.v_index, info.probe_args(), cancel);
        std::vector<double> times;
        // A count of 0 can also mean that FFprobe's answer was unreadable; either way there are no
        // times to give.
        if (count <= 0) return times;
        times.reserve(static_cast<std::size_t>(count));
        // Each time is divided out from its own i instead of adding up frame lengths, so rounding
        // errors don't build up over a long stream. At 25 frames per second, frame 50 is at 2.0.
        for (std::int64_t i = 0; i < count; ++i) times.push_back(static_cast<double>(i) / info.fps);
        return times;
    }
    // The comparison is false for zero, negative and NaN rates, so these give 0 and packet_times
    // then fills no gaps.
    const double frame_dur = info.fps > 0 ? 1.0 / info.fps : 0.0;
    return packet_times(info.read_path(), QString::number(info.v_index), cancel, info.probe_args(), info.pts_missing,
                        frame_dur);
}

}  // namespace stamp_engine
