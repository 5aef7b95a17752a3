#include "stamp_engine/probe/copy_times.h"

#include "stamp_engine/foundation/discovery.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/probe/media_values.h"
#include "stamp_engine/probe/timing.h"

#include <QStringView>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace stamp_engine {

namespace {

constexpr double WHOLE_STREAM_TIMEOUT = 3600;
constexpr double HEADER_TIMEOUT = 60;

// FFmpeg's own limits for a jump it takes out of an MPEG-TS or program
// stream's times (its dts_delta_threshold, and the step back it never lets
// pass).
constexpr double JUMP_FORWARD = 10.0;
constexpr double STEP_BACK = 0.1;

// Slack for a key frame that is the frame itself.
constexpr double ON_FRAME = 1e-6;

// FFmpeg's text for a packet without that time (AV_NOPTS_VALUE).
constexpr std::int64_t NO_TIME = std::numeric_limits<std::int64_t>::min();

// A time field of FFprobe's csv ("N/A" or empty for none).
std::optional<double> seconds_field(QStringView field) {
    const auto t = detail::parse_decimal(field);
    if (!t || !std::isfinite(*t)) return std::nullopt;
    return t;
}

}  // namespace

bool times_may_jump(const MediaInfo& info) {
    if (!info.raw.isEmpty()) return false;
    const QStringList names = info.fmt_name.split(QLatin1Char(','));
    return names.contains(QStringLiteral("mpegts")) || names.contains(QStringLiteral("mpeg"));
}

namespace detail {

std::vector<StreamPacket> parse_stream_packets(const QString& out) {
    std::vector<StreamPacket> packets;
    for (QStringView line : QStringView(out).split(QLatin1Char('\n'))) {
        const auto f = line.trimmed().split(QLatin1Char(','));
        if (f.size() < 5) continue;
        StreamPacket p;
        p.pts = seconds_field(f[0]);
        p.dts = seconds_field(f[1]);
        p.size = detail::parse_int(f[2]).value_or(0);
        p.pos = detail::parse_int(f[3]);
        p.key = f[4].contains(QLatin1Char('K'));
        packets.push_back(p);
    }
    return packets;
}

std::vector<CopyPacket> parse_copy_packets(const QString& out) {
    std::map<int, double> tick;  // seconds per time-base unit, by stream
    std::vector<CopyPacket> packets;
    for (QStringView line : QStringView(out).split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.startsWith(QLatin1String("#tb "))) {
            const qsizetype colon = line.indexOf(QLatin1Char(':'));
            const qsizetype slash = line.indexOf(QLatin1Char('/'));
            if (colon < 0 || slash < colon) continue;
            const auto n = parse_int(line.mid(4, colon - 4).trimmed());
            const auto num = parse_int(line.mid(colon + 1, slash - colon - 1).trimmed());
            const auto den = parse_int(line.mid(slash + 1).trimmed());
            if (n && num && den && *num > 0 && *den > 0 && *n >= 0 && *n < 1024)
                tick[int(*n)] = double(*num) / double(*den);
            continue;
        }
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        const auto f = line.split(QLatin1Char(','));
        if (f.size() < 5) continue;
        const auto stream = parse_int(f[0].trimmed());
        if (!stream) continue;
        const auto found = tick.find(int(*stream));
        if (found == tick.end()) continue;
        const auto time = [&](QStringView field) -> std::optional<double> {
            const auto v = parse_int(field.trimmed());
            if (!v || *v == NO_TIME) return std::nullopt;
            return double(*v) * found->second;
        };
        CopyPacket p;
        p.stream = int(*stream);
        p.dts = time(f[1]);
        p.pts = time(f[2]);
        p.duration = std::max(0.0, time(f[3]).value_or(0.0));
        p.size = parse_int(f[4].trimmed()).value_or(0);
        packets.push_back(p);
    }
    return packets;
}

bool times_jump(const std::vector<StreamPacket>& packets) {
    std::optional<double> before;
    for (const StreamPacket& p : packets) {
        const std::optional<double> t = p.dts ? p.dts : p.pts;
        if (!t) continue;
        if (before && (*t - *before > JUMP_FORWARD || *t + STEP_BACK < *before)) return true;
        before = t;
    }
    return false;
}

std::optional<FrameTimes> copy_frames(const std::vector<StreamPacket>& packets,
                                      const std::vector<CopyPacket>& copy, double f_start, double frame_dur) {
    std::vector<const CopyPacket*> video;
    double length = 0.0;
    for (const CopyPacket& c : copy) {
        if (c.stream == 0) video.push_back(&c);
        const std::optional<double> t = c.pts ? c.pts : c.dts;
        if (t) length = std::max(length, *t + c.duration);
    }
    if (video.size() != packets.size()) return std::nullopt;

    struct Frame {
        double time;         // on the copy's clock, in the clip's seconds
        double own;          // the clip's own time
        std::size_t packet;  // in reading order
    };
    std::vector<Frame> frames;
    std::optional<double> latest;
    for (std::size_t k = 0; k < packets.size(); ++k) {
        const StreamPacket& p = packets[k];
        const CopyPacket& c = *video[k];
        if (p.size != c.size) return std::nullopt;
        // A packet without a presentation time is timed as source_frame_times
        // times it: a frame after the latest so far, never before its decode.
        std::optional<double> own = p.pts;
        if (!own && frame_dur > 0 && p.dts) own = latest ? std::max(*p.dts, *latest + frame_dur) : *p.dts;
        if (!own) continue;
        latest = latest ? std::max(*latest, *own) : *own;
        // How far FFmpeg moved the packet: by its presentation time where
        // both have one, else by its decode time, which it moves alike.
        std::optional<double> moved;
        if (p.pts && c.pts)
            moved = *p.pts - f_start - *c.pts;
        else if (p.dts && c.dts)
            moved = *p.dts - f_start - *c.dts;
        if (!moved) continue;
        frames.push_back({*own - *moved, *own, k});
    }
    std::stable_sort(frames.begin(), frames.end(), [](const Frame& a, const Frame& b) { return a.time < b.time; });

    // The key frames by their time on the copy's clock, each with the byte
    // its decode starts at: its own packet's, or for a packet FFprobe gives
    // no position (one of several frames that start in one packet of a
    // program stream) the last one before it that has one.
    std::vector<std::pair<double, std::int64_t>> keys;
    for (const Frame& f : frames) {
        if (!packets[f.packet].key) continue;
        for (std::size_t k = f.packet + 1; k-- > 0;) {
            if (packets[k].pos) {
                keys.emplace_back(f.time, *packets[k].pos);
                break;
            }
        }
    }
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    FrameTimes out;
    out.length = length;
    out.times.reserve(frames.size());
    out.sources.reserve(frames.size());
    for (const Frame& f : frames) {
        // The frames before the first key frame, of a recording cut in the
        // middle of a group, decode to nothing, and the copy holds none.
        if (!keys.empty() && f.time < keys.front().first - ON_FRAME) continue;
        const auto after = std::upper_bound(keys.begin(), keys.end(), f.time + ON_FRAME,
                                            [](double t, const auto& key) { return t < key.first; });
        // No key frame before it: from the file's start.
        const std::int64_t pos = after == keys.begin() ? 0 : std::prev(after)->second;
        out.times.push_back(f.time);
        out.sources.push_back({f.own, pos});
    }
    return out;
}

}  // namespace detail

FrameTimes copy_frame_times(const MediaInfo& info, const CancelEvent* cancel) {
    if (info.pts_missing || !times_may_jump(info)) return {source_frame_times(info, cancel)};
    const auto [ffmpeg, ffprobe] = find_tools();
    const QString path = media_arg(info.read_path());
    const double frame_dur = info.fps > 0 && std::isfinite(info.fps) ? 1.0 / info.fps : 0.0;

    QStringList args{ffprobe, QStringLiteral("-v"), QStringLiteral("error")};
    args << LINE_BUFFERED_OUTPUT << QStringLiteral("-select_streams") << QString::number(info.v_index)
         << QStringLiteral("-show_entries") << QStringLiteral("packet=pts_time,dts_time,size,pos,flags")
         << QStringLiteral("-of") << QStringLiteral("csv=p=0") << path;
    const detail::Result listed = _run(args, WHOLE_STREAM_TIMEOUT, std::nullopt, cancel);
    detail::require_whole_run(listed, QStringLiteral("the frame times"));
    // The same times source_frame_times reads, from the same lines.
    FrameTimes own{detail::parse_packet_times(listed.stdout, false, frame_dur)};
    const std::vector<detail::StreamPacket> packets = detail::parse_stream_packets(listed.stdout);
    if (!detail::times_jump(packets)) return own;

    const detail::Result id =
        _run({ffprobe, QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
              QString::number(info.v_index), QStringLiteral("-show_entries"), QStringLiteral("stream=id"),
              QStringLiteral("-of"), QStringLiteral("csv=p=0"), path},
             HEADER_TIMEOUT, std::nullopt, cancel);
    const QString stream_id = id.stdout.trimmed().section(QLatin1Char('\n'), 0, 0).trimmed();
    if (id.returncode != 0 || stream_id.isEmpty()) return own;

    // The streams the encode maps, copied rather than decoded: FFmpeg's
    // corrections weigh the audio's times too.
    QStringList copy{ffmpeg, QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-v"),
                     QStringLiteral("error"), QStringLiteral("-i"), path, QStringLiteral("-map"),
                     QStringLiteral("0:") + QString::number(info.v_index)};
    for (const AudioStream& a : info.audio) copy << QStringLiteral("-map") << QStringLiteral("0:") + QString::number(a.index);
    // Every packet, the ones before the first key frame included, so that
    // the list matches FFprobe's packet for packet.
    copy << QStringLiteral("-c") << QStringLiteral("copy") << QStringLiteral("-copyinkf") << QStringLiteral("-f")
         << QStringLiteral("framecrc") << QStringLiteral("-");
    const detail::Result copied = _run(copy, WHOLE_STREAM_TIMEOUT, std::nullopt, cancel);
    // A pass that failed or was cut short lists no copy: the clip keeps its
    // own times, as before the jumps were known.
    if (copied.returncode != 0) return own;
    auto frames = detail::copy_frames(packets, detail::parse_copy_packets(copied.stdout), info.f_start, frame_dur);
    if (!frames || frames->times.empty()) return own;
    frames->stream = QStringLiteral("i:") + stream_id;
    return *frames;
}

}  // namespace stamp_engine
