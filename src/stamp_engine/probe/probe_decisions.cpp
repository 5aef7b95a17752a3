#include "stamp_engine/probe/probe_decisions.h"

#include "stamp_engine/foundation/constants.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/probe/lookahead.h"
#include "stamp_engine/probe/media_values.h"
#include "stamp_engine/probe/probe_report.h"
#include "stamp_engine/probe/timing.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>
#include <optional>

namespace stamp_engine {

const std::set<QString> INTERLACE_CODECS = {
    QStringLiteral("vc1"),        QStringLiteral("dvvideo"), QStringLiteral("mpeg1video"), QStringLiteral("mpeg2video"),
    QStringLiteral("h264"),       QStringLiteral("hevc"),    QStringLiteral("mpeg4")};

namespace {

QLatin1String key(const char* k) { return QLatin1String(k); }

// The packets the missing-timestamp test looks at.
constexpr std::int64_t PTS_TEST_PACKETS = 60;

// A real from the file that the clock will use: infinity or not-a-number
// there would spread through every frame time, so it reads as fallback.
double finite_or(double x, double fallback) { return std::isfinite(x) ? x : fallback; }

double seconds_of(const QJsonValue& v, double fallback = 0.0) { return finite_or(_f(v, fallback), fallback); }

TimingFacts raw_timing(const TimingInput& in, const FileReads& reads) {
    TimingFacts t;
    // The frame count and the stream's own rate are two independent reads of
    // the whole file; running them side by side keeps a raw stream's probe
    // close to the cost of an ordinary one. The count's thread starts its
    // child and waits for it itself, as the runner requires.
    auto counting = std::async(std::launch::async, [&] {
        return reads.count_packets(in.path, in.v_index, {QStringLiteral("-f"), in.raw});
    });
    // The stream's own rate is read even when the user set one, so the two
    // can be told apart later in the report.
    const QString own = reads.raw_bitstream_fps(in.path, in.raw, in.stream);
    const QString user = detail::user_rate_text(in.fps);
    if (!user.isEmpty()) {
        t.fps_str = user;
        t.fps_source = QStringLiteral("user");
    } else if (!own.isEmpty()) {
        t.fps_str = own;
        t.fps_source = QStringLiteral("stream");
    } else {
        t.fps_str = QStringLiteral("25/1");
        t.fps_source = QStringLiteral("assumed");
    }
    t.fps = _rate(t.fps_str);

    const std::int64_t count = counting.get();
    if (count <= 0) throw ValueError(QStringLiteral("Can't read any frames from this raw video stream."));
    t.nb_frames = count;
    // Every usable rate text reads as 0.5..1000 frames per second.
    t.duration = static_cast<double>(count) / t.fps;
    t.duration_source = QString::number(count) + QStringLiteral(" frames at ") + t.fps_str
                        + QStringLiteral(" fps (raw stream - no timestamps in the file)");
    if (t.fps_source == key("assumed")) t.notes.append(detail::assumed_rate_note());
    return t;
}

TimingFacts container_timing(const TimingInput& in, const FileReads& reads) {
    TimingFacts t;
    const auto rate = detail::container_rate(in.stream);
    t.fps = rate.fps;
    t.fps_str = rate.fps_str;

    t.nb_frames =
        detail::bounded_whole(in.stream.value(key("nb_frames")), 0, 0, std::numeric_limits<std::int64_t>::max());
    t.f_start = seconds_of(in.format.value(key("start_time")));
    t.v_start = seconds_of(in.stream.value(key("start_time")), t.f_start);

    const QStringList times = reads.first_packets(in.path, in.v_index, {}, PTS_TEST_PACKETS);
    if (!times.isEmpty() && times.contains(QStringLiteral("N/A"))) {
        t.pts_missing = true;
        t.pts_offset = std::max(0.0, finite_or(reads.decode_delay(in.path, in.v_index), 0.0));
        t.notes.append(detail::missing_pts_note(t.pts_offset));
    } else if (!in.format.contains(key("start_time")) && !in.stream.contains(key("start_time"))) {
        // A container that states no start (NUT whose first frame has no
        // decode time) is timed by FFmpeg from 0, where its first frame lies
        // as late as the muxer moved every frame for the B-frames' delay:
        // that is no time of the recording, and comes off the clock.
        t.pts_offset = detail::first_frame_time(times);
    }

    double header = seconds_of(in.format.value(key("duration")));
    if (header == 0) header = seconds_of(in.stream.value(key("duration")));
    t.header_duration = header;
    t.duration = header;
    const bool dhav = in.fmt_name == key("dhav");
    const double frame_dur = t.fps != 0 ? 1.0 / t.fps : 0.0;
    if (dhav) {
        // DVR headers give whole seconds only: measure the packets.
        t.duration = reads.scan_duration(in.path, in.v_index, t.f_start, {}, frame_dur);
        t.duration_source = QStringLiteral("packet scan (DVR file headers give whole seconds only)");
    } else if (t.duration <= 0) {
        t.duration = reads.scan_duration(in.path, in.v_index, t.f_start, {}, frame_dur);
        t.duration_source = QStringLiteral("packet scan (no duration in the file header)");
    }
    t.v_duration = dhav ? 0.0 : seconds_of(in.stream.value(key("duration")));
    return t;
}

}  // namespace

FileReads file_reads(const CancelEvent* cancel) {
    return {
        [cancel](const QString& path, const QString& raw, const QJsonObject& stream) {
            return _raw_bitstream_fps(path, raw, stream, cancel);
        },
        [cancel](const QString& path, std::int64_t v_index, const QStringList& pre) {
            return _count_packets(path, v_index, pre, cancel);
        },
        [cancel](const QString& path, std::int64_t v_index, const QStringList& pre, std::int64_t n) {
            return _first_packets(path, v_index, pre, n, cancel);
        },
        [cancel](const QString& path, std::int64_t v_index) { return _decode_delay(path, v_index, cancel); },
        [cancel](const QString& path, std::int64_t v_index, double f_start, const QStringList& pre,
                 double frame_dur) { return scan_duration(path, v_index, f_start, pre, frame_dur, cancel); },
        [cancel](const QString& path, std::int64_t v_index, const QStringList& pre) {
            return _first_frame_field_order(path, v_index, pre, cancel);
        },
    };
}

const FileReads& real_file_reads() {
    static const FileReads reads = file_reads(nullptr);
    return reads;
}

TimingFacts decide_timing(const TimingInput& in, const FileReads& reads) {
    return in.raw.isEmpty() ? container_timing(in, reads) : raw_timing(in, reads);
}

InterlaceFacts decide_interlace(const QString& path, const QJsonObject& stream, std::int64_t v_index,
                                const QString& raw, const FileReads& reads) {
    InterlaceFacts f;
    f.field_order = detail::text_of(stream.value(key("field_order")));
    const QString codec = detail::text_of(stream.value(key("codec_name")));
    // DV and many camcorder and TV streams state no field order (or
    // "unknown"); their first decoded frame tells.
    if (!detail::is_interlaced_order(f.field_order) && f.field_order != key("progressive")
        && INTERLACE_CODECS.count(codec) > 0) {
        const QStringList pre = raw.isEmpty() ? QStringList() : QStringList{QStringLiteral("-f"), raw};
        const QString answer = reads.first_frame_field_order(path, v_index, pre);
        if (!answer.isEmpty()) f.field_order = answer;
    }
    const QString note = detail::interlace_note(f.field_order);
    if (!note.isEmpty()) f.notes.append(note);
    return f;
}

namespace detail {

RateChoice container_rate(const QJsonObject& stream) {
    const QString avg_s = text_of(stream.value(key("avg_frame_rate")), QStringLiteral("0/0"));
    const QString r_s = text_of(stream.value(key("r_frame_rate")), QStringLiteral("0/0"));
    const double avg = _rate(avg_s);
    const double r = _rate(r_s);
    if (avg > 0 && avg <= 1000 && !(r > 0 && avg > 1.5 * r)) return {avg, avg_s};
    QString text = text_of(stream.value(key("r_frame_rate")), QStringLiteral("0/1"));
    if (text.isEmpty()) text = QStringLiteral("0/1");
    // A stream rate that is no usable number ("1e400/1", "-25/1") would
    // reach the frame length and every frame time: it reads as unknown.
    return {std::isfinite(r) && r > 0 ? r : 0.0, text};
}

QString user_rate_text(const UserFps& fps) {
    if (const auto* d = std::get_if<double>(&fps)) return *d == 0 ? QString() : fps_text(*d);
    if (const auto* s = std::get_if<QString>(&fps)) return s->isEmpty() ? QString() : fps_text(*s);
    return {};
}

QString assumed_rate_note() {
    return QStringLiteral(
        "Raw video stream with no frame rate recorded in it: 25 fps assumed. Set the camera's real "
        "frame rate, otherwise the clock runs too fast or too slow.");
}

QString missing_pts_note(double pts_offset) {
    QString note = QStringLiteral(
        "This file's frames carry no presentation times (common in AVI with B-frames, and in damaged "
        "files): frame times are taken from the decoding order");
    if (pts_offset != 0) {
        // Halves of a millisecond go to the even figure.
        note += QStringLiteral(", and FFmpeg's ") + QString::number(std::nearbyint(pts_offset * 1000.0), 'f', 0)
                + QStringLiteral(" ms decoder delay is taken off the clock.");
    } else {
        note += QLatin1Char('.');
    }
    return note;
}

double first_frame_time(const QStringList& times) {
    std::optional<double> first;
    for (const QString& text : times) {
        const std::optional<double> t = _f(text, std::optional<double>());
        if (t && std::isfinite(*t)) first = first ? std::min(*first, *t) : *t;
    }
    return first && *first > 0 ? *first : 0.0;
}

bool is_interlaced_order(const QString& field_order) {
    for (std::string_view code : INTERLACED_ORDERS)
        if (field_order == qs(code)) return true;
    return false;
}

QString interlace_note(const QString& field_order) {
    if (!is_interlaced_order(field_order)) return {};
    QString label = field_order;
    if (field_order == key("tt")) label = QStringLiteral("top field first");
    else if (field_order == key("bb")) label = QStringLiteral("bottom field first");
    return QStringLiteral("Interlaced video (") + label
           + QStringLiteral("): deinterlaced automatically (Deinterlace: Automatic) so moving edges don't show combing.");
}

}  // namespace detail

}  // namespace stamp_engine
