/*
 * Builds the ffmpeg argument list that turns one original into its stamped MP4 copy; the encode
 * itself is not started here. build_encode_cmd gathers what depends on the machine and the filter
 * chain into an EncodeCmdParts, and encode_cmd_from lays out the list from it, taking the video
 * options from video_codec_args_for and the sound options from audio_args. The pixel format is
 * chosen twice, in encoder_pix for the filter chain and in video_codec_args_for for the encoder,
 * and the two must agree.
 */
#include "stamp_engine/jobs/encode_command.h"

#include "stamp_engine/foundation/constants.h"
#include "stamp_engine/foundation/discovery.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/probe/probe.h"
#include "stamp_engine/stamp/color_prefix.h"
#include "stamp_engine/stamp/filter_chain.h"
#include "stamp_engine/start_time/corrections.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <thread>

#include <date/date.h>

namespace stamp_engine {

namespace {

// Also serves the table entries below, which QStringLiteral cannot take because it accepts only a
// literal.
QString L(const char* s) { return QString::fromUtf8(s); }
QString num(std::int64_t n) { return QString::number(n); }

// The per-quality values of each encoder's row, high / standard / small.
template <typename T>
using ByQuality = std::array<T, 3>;

const ByQuality<const char*> NVENC_PRESET = {"p5", "p3", "p2"};
// A lower number means better quality and a larger file, as in QSV_QUALITY, AMF_QP_I and
// OPENH264_QMAX.
constexpr ByQuality<int> NVENC_CQ = {19, 23, 28};
const ByQuality<const char*> QSV_PRESET = {"medium", "veryfast", "veryfast"};
constexpr ByQuality<int> QSV_QUALITY = {20, 24, 29};
const ByQuality<const char*> AMF_QUALITY = {"quality", "balanced", "speed"};
constexpr ByQuality<int> AMF_QP_I = {18, 23, 28};
// Runs the other way from the quantizer tables: higher is better.
constexpr ByQuality<int> MF_QUALITY = {75, 65, 50};
const ByQuality<const char*> BITRATE = {"12M", "8M", "4M"};
constexpr ByQuality<int> OPENH264_QMAX = {26, 30, 36};

// May be 0 when the system cannot tell; openh264_threads turns that into 1.
unsigned logical_processors() { return std::thread::hardware_concurrency(); }

// Two digits, zero-padded, in the C locale.
QString two(std::int64_t n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); }

}  // namespace

const std::set<QString> AUDIO_COPY_OK = {QStringLiteral("aac"), QStringLiteral("ac3"), QStringLiteral("eac3"),
                                         QStringLiteral("mp3"), QStringLiteral("alac")};

namespace detail {

// Gives 0, 1 or 2, so it can index each ByQuality table without a check. A word other than "high"
// or "small" counts as standard and raises nothing.
int quality_index(const QString& quality) {
    if (quality == QLatin1String("high")) return 0;
    if (quality == QLatin1String("small")) return 2;
    return 1;
}

// Between 1 and 4 threads: 0 processors give 1, 16 give 4.
int openh264_threads(unsigned cpus) { return int(std::clamp(cpus, 1U, 4U)); }

QStringList video_codec_args_for(const QString& enc, const QString& quality, unsigned cpus) {
    const auto q = std::size_t(quality_index(quality));
    // The zero bit rate lifts the encoder's default target, so that -cq alone governs the quality.
    if (enc == QLatin1String("h264_nvenc"))
        return {L("-c:v"),  L("h264_nvenc"), L("-preset"),  L(NVENC_PRESET[q]), L("-rc"),        L("vbr"),
                L("-cq"),   num(NVENC_CQ[q]), L("-b:v"),    L("0"),             L("-pix_fmt"),   L("yuv420p"),
                L("-profile:v"), L("high")};
    if (enc == QLatin1String("h264_qsv"))
        return {L("-c:v"),           L("h264_qsv"),      L("-preset"),  L(QSV_PRESET[q]),
                L("-global_quality"), num(QSV_QUALITY[q]), L("-pix_fmt"), L("nv12")};
    if (enc == QLatin1String("h264_amf")) {
        const int qp = AMF_QP_I[q];
        return {L("-c:v"),  L("h264_amf"), L("-quality"), L(AMF_QUALITY[q]), L("-rc"),    L("cqp"),
                L("-qp_i"), num(qp),       L("-qp_p"),    num(qp + 2),       L("-qp_b"),  num(qp + 4),
                L("-pix_fmt"), L("nv12")};
    }
    if (enc == QLatin1String("h264_mf"))
        return {L("-c:v"),          L("h264_mf"), L("-hw_encoding"), L("0"),
                L("-profile:v"),    L("100"),     L("-rate_control"), L("quality"),
                L("-quality"),      num(MF_QUALITY[q]), L("-pix_fmt"), L("yuv420p")};
    if (enc == QLatin1String("h264_videotoolbox"))
        return {L("-c:v"), L("h264_videotoolbox"), L("-allow_sw"), L("1"),          L("-realtime"), L("0"),
                L("-bf"),  L("0"),                 L("-b:v"),      L(BITRATE[q]),  L("-profile:v"), L("high"),
                L("-pix_fmt"), L("yuv420p")};
    // The library encodes slices in parallel, so there is one slice per thread. Frame skipping is
    // turned off because a dropped frame would leave the copy with fewer frames than the original,
    // which compare_copy reports as counts_differ.
    if (enc == QLatin1String("libopenh264")) {
        const QString n = num(openh264_threads(cpus));
        return {L("-c:v"),    L("libopenh264"), L("-threads"), n,     L("-slices"),           n,
                L("-rc_mode"), L("quality"),    L("-b:v"),     L(BITRATE[q]), L("-qmin"),     L("10"),
                L("-qmax"),   num(OPENH264_QMAX[q]), L("-allow_skip_frames"), L("0"), L("-profile:v"), L("high"),
                L("-pix_fmt"), L("yuv420p")};
    }
    throw ValueError(QStringLiteral("unknown encoder '") + enc + QLatin1Char('\''));
}

QString encode_comment(const StartInfo& start) {
    // The recording start to the whole second, as strftime's
    // "%Y-%m-%d %H:%M:%S %z" writes it, but never in the user's locale.
    const auto wall = date::floor<std::chrono::seconds>(start.start.local());
    // Midnight of the local day, so wall - day is the time of day; with the floor to seconds
    // above, 14:05:09.8 is written as 14:05:09.
    const auto day = date::floor<date::days>(wall);
    const date::year_month_day ymd{day};
    const date::hh_mm_ss hms{wall - day};
    const QString stamp = QString::number(int(ymd.year())) + QLatin1Char('-') + two(unsigned(ymd.month())) +
                          QLatin1Char('-') + two(unsigned(ymd.day())) + QLatin1Char(' ') +
                          two(hms.hours().count()) + QLatin1Char(':') + two(hms.minutes().count()) +
                          QLatin1Char(':') + two(hms.seconds().count()) + QLatin1Char(' ') +
                          offset_digits(start.start.offset());
    return QStringLiteral("Date/time stamp burned in by ") + qs(APP_NAME) + QLatin1Char(' ') + qs(APP_VERSION) +
           QStringLiteral(". Clock start ") + stamp + QStringLiteral(" (") + start.source + QStringLiteral(").");
}

QStringList encode_cmd_from(const MediaInfo& info, const StartInfo& start, const StampSettings& st,
                            const QString& enc, const QString& part_path, const EncodeCmdParts& parts) {
    // Progress goes to standard output as key=value lines, while errors go to standard error. With
    // -nostdin nobody could answer an overwrite question, so -y settles it beforehand.
    QStringList cmd{parts.ffmpeg,    L("-hide_banner"), L("-nostdin"),  L("-y"),        L("-loglevel"),
                    L("error"),      L("-nostats"),     L("-progress"), L("pipe:1")};
    // ffmpeg applies options to the next file named, so these must stand before -i.
    cmd << info.in_args();
    cmd << L("-i") << _abspath(info.read_path());
    // An explicit -map switches off ffmpeg's own stream choice: the copy holds this video stream
    // and those audio_args maps, nothing else.
    cmd << L("-map") << L("0:") + num(info.v_index);
    cmd << L("-vf") << parts.vf;
    cmd << video_codec_args_for(enc, st.quality, parts.cpus);
    // Tagged as BT.709 only when an HDR original can be tone-mapped; otherwise the tags would
    // describe a conversion that was not made.
    if (!info.hdr().isEmpty() && parts.tonemap)
        cmd << L("-color_primaries") << L("bt709") << L("-color_trc") << L("bt709") << L("-colorspace")
            << L("bt709");
    // Every decoded frame is written once with its own time, so the copy
    // keeps the source's frame count and frame times. The encoder keeps the
    // source's time base too: left to itself it counts in 1/frame-rate
    // steps, which moves every frame of a variable-rate phone video onto
    // that grid, so the burned clock and the frame times would drift.
    cmd << L("-fps_mode") << L("passthrough");
    cmd << L("-enc_time_base:v") << L("demux");
    cmd << audio_args(info);
    cmd << L("-map_metadata") << L("0");
    // Replaces a comment carried over from the original by -map_metadata.
    cmd << L("-metadata") << L("comment=") + encode_comment(start);
    // faststart moves the index to the front of the file once encoding ends; use_metadata_tags
    // keeps metadata keys that the MP4 muxer would otherwise drop.
    cmd << L("-movflags") << L("+faststart+use_metadata_tags");
    // Leaves room for packets waiting until every output stream is ready; a full queue would abort
    // the encode.
    cmd << L("-max_muxing_queue_size") << L("4096");
    // The format is named outright, so it does not depend on the ending of part_path.
    cmd << L("-f") << L("mp4") << _abspath(part_path);
    return cmd;
}

}  // namespace detail

QStringList video_codec_args(const QString& enc, const QString& quality) {
    return detail::video_codec_args_for(enc, quality, logical_processors());
}

// Two numberings meet here: a.index is the stream's place in the original, n its place among the
// copy's audio streams. Audio at streams 1 and 3 gives -map 0:1 with -c:a:0, then -map 0:3 with
// -c:a:1. Without audio the list is empty and the copy is silent.
QStringList audio_args(const MediaInfo& info) {
    QStringList args;
    for (std::size_t i = 0; i < info.audio.size(); ++i) {
        const AudioStream& a = info.audio[i];
        const QString n = num(std::int64_t(i));
        args << L("-map") << L("0:") + num(a.index);
        if (AUDIO_COPY_OK.contains(a.codec)) {
            args << L("-c:a:") + n << L("copy");
            continue;
        }
        // A channel count of 0 is treated as mono and gets 128k; six channels get 384k.
        const std::int64_t channels = std::clamp<std::int64_t>(a.channels, 1, 8);
        const int kbps = channels == 1 ? 128 : channels == 2 ? 256 : 384;
        args << L("-c:a:") + n << L("aac") << L("-b:a:") + n << num(kbps) + QLatin1Char('k');
        // AAC goes no higher than 96 kHz.
        if (a.sample_rate > 96000) args << L("-ar:a:") + n << L("48000");
    }
    return args;
}

// An unknown encoder gets yuv420p here; the ValueError comes later, from video_codec_args_for.
QString encoder_pix(const QString& enc) {
    if (enc == QLatin1String("h264_qsv") || enc == QLatin1String("h264_amf")) return L("nv12");
    return L("yuv420p");
}

QStringList build_encode_cmd(const MediaInfo& info, const StartInfo& start, const StampSettings& st,
                             const QString& enc, const QString& part_path, const QString& workdir) {
    detail::EncodeCmdParts parts;
    parts.ffmpeg = find_tools().first;
    parts.vf = build_vf(info, start, st, info.pts_offset, workdir, VfOptions{0, encoder_pix(enc)});
    // can_tonemap is asked only for an HDR original.
    parts.tonemap = !info.hdr().isEmpty() && can_tonemap();
    parts.cpus = logical_processors();
    return detail::encode_cmd_from(info, start, st, enc, part_path, parts);
}

}  // namespace stamp_engine
