#include "stamp_engine/jobs/join_command.h"

#include "stamp_engine/foundation/constants.h"
#include "stamp_engine/foundation/discovery.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/jobs/encode_command.h"
#include "stamp_engine/probe/probe.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace stamp_engine {

namespace {

constexpr double DEFAULT_FPS = 30.0;
constexpr double SHORTEST_CLIP = 0.04;

QString num(double x, std::chars_format fmt, int precision) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, x, fmt, precision);
    return QString::fromLatin1(buf, r.ptr - buf);
}

QString num(std::int64_t x) { return QString::number(x); }

}  // namespace

namespace detail {

QString join_fps_text(double fps) { return num(fps, std::chars_format::general, 6); }

QString join_seconds_text(double seconds) { return num(seconds, std::chars_format::fixed, 6); }

}  // namespace detail

std::int64_t _even(double x) {
    // Not a number is the caller's fault; treat it like any value below 2
    // rather than invoke undefined behaviour in the conversion.
    if (!(x >= 2.0)) return 2;
    const double whole = std::trunc(std::min(x, 9.0e18));
    const auto n = static_cast<std::int64_t>(whole);
    return std::max<std::int64_t>(2, (n / 2) * 2);
}

double _seg_seconds(const MediaInfo& info) {
    const double d = info.v_duration != 0.0 ? info.v_duration : info.duration;
    return std::max(d, SHORTEST_CLIP);
}

JoinGeometry join_geometry(const std::vector<MediaInfo>& infos) {
    if (infos.empty()) return JoinGeometry{2, 2, DEFAULT_FPS};
    const MediaInfo& first = infos.front();
    double top = 0.0;
    bool any = false;
    for (const MediaInfo& i : infos) {
        if (i.fps != 0.0) {
            top = any ? std::max(top, i.fps) : i.fps;
            any = true;
        }
    }
    return JoinGeometry{_even(static_cast<double>(first.width)), _even(static_cast<double>(first.height)),
                        std::min(JOIN_MAX_FPS, any ? top : DEFAULT_FPS)};
}

bool join_shrinks(const MediaInfo& clip, const JoinGeometry& geometry) {
    return clip.width > geometry.width || clip.height > geometry.height;
}

JoinCommand build_join_cmd(const std::vector<JoinSegment>& segs, const std::vector<MediaInfo>& infos,
                           const QString& enc, const QString& part_path, const QString& quality) {
    const QString ffmpeg = find_tools().first;

    const JoinGeometry geometry = join_geometry(infos);
    const std::int64_t W = geometry.width;
    const std::int64_t H = geometry.height;
    const double F = geometry.fps;
    const QString pix = encoder_pix(enc);

    QStringList cmd{ffmpeg,
                    QStringLiteral("-hide_banner"),
                    QStringLiteral("-nostdin"),
                    QStringLiteral("-y"),
                    QStringLiteral("-loglevel"),
                    QStringLiteral("error"),
                    QStringLiteral("-nostats"),
                    QStringLiteral("-progress"),
                    QStringLiteral("pipe:1")};
    for (const JoinSegment& s : segs) cmd << QStringLiteral("-i") << _abspath(s.stamped);

    const QString sW = num(W), sH = num(H), sF = detail::join_fps_text(F);
    QStringList chains;
    QString pads;
    for (std::size_t k = 0; k < infos.size(); ++k) {
        const QString ks = num(static_cast<std::int64_t>(k));
        const QString d = detail::join_seconds_text(_seg_seconds(infos[k]));
        // setpts leaves its frames without a duration, and an MP4 track ends
        // where its last frame's duration ends: with none, it stops at the
        // start of the last frame, which players then never show. The last
        // clip's frames lie on the 1/F grid from 0 after setpts, so a second
        // fps keeps every one of them and gives each its 1/F back. The other
        // clips stay without, so that the concat still starts each next clip
        // at the sum of the lengths before it, where the report puts it;
        // given durations, it would start it on the frame grid instead, off
        // those lengths and at times a frame late.
        const QString last_fps = k + 1 == infos.size() ? QStringLiteral(",fps=") + sF : QString();
        chains << QLatin1Char('[') + ks + QStringLiteral(":v:0]scale=") + sW + QLatin1Char(':') + sH +
                      QStringLiteral(":force_original_aspect_ratio=decrease,pad=") + sW + QLatin1Char(':') + sH +
                      QStringLiteral(":(ow-iw)/2:(oh-ih)/2:color=black,setsar=1,fps=") + sF +
                      QStringLiteral(",trim=duration=") + d + QStringLiteral(",setpts=PTS-STARTPTS") + last_fps +
                      QStringLiteral("[v") + ks + QLatin1Char(']');
        if (!infos[k].audio.empty()) {
            // apad then atrim: a short sound track is filled with silence and
            // a long one cut, so every clip's sound ends with its picture.
            chains << QLatin1Char('[') + ks +
                          QStringLiteral(
                              ":a:0]aresample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo,"
                              "apad,atrim=duration=") +
                          d + QStringLiteral(",asetpts=PTS-STARTPTS[a") + ks + QLatin1Char(']');
        } else {
            chains << QStringLiteral("anullsrc=r=48000:cl=stereo,atrim=duration=") + d +
                          QStringLiteral(",asetpts=PTS-STARTPTS[a") + ks + QLatin1Char(']');
        }
        pads += QStringLiteral("[v") + ks + QStringLiteral("][a") + ks + QLatin1Char(']');
    }
    const QString graph = chains.join(QLatin1Char(';')) + QLatin1Char(';') + pads + QStringLiteral("concat=n=") +
                          num(static_cast<std::int64_t>(infos.size())) +
                          QStringLiteral(":v=1:a=1[vc][ac];[vc]format=") + pix + QStringLiteral("[vo]");

    const QString comment = num(static_cast<std::int64_t>(segs.size())) + QStringLiteral(" stamped clips joined by ") +
                            qs(APP_NAME) + QLatin1Char(' ') + qs(APP_VERSION) +
                            QStringLiteral("; each segment keeps its own burned-in date/time.");

    cmd << QStringLiteral("-filter_complex") << graph << QStringLiteral("-map") << QStringLiteral("[vo]")
        << QStringLiteral("-map") << QStringLiteral("[ac]");
    cmd << video_codec_args(enc, quality);
    cmd << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-b:a") << QStringLiteral("192k")
        << QStringLiteral("-metadata") << QStringLiteral("comment=") + comment << QStringLiteral("-movflags")
        << QStringLiteral("+faststart+use_metadata_tags") << QStringLiteral("-max_muxing_queue_size")
        << QStringLiteral("4096") << QStringLiteral("-f") << QStringLiteral("mp4") << _abspath(part_path);

    return JoinCommand{std::move(cmd), geometry};
}

}  // namespace stamp_engine
