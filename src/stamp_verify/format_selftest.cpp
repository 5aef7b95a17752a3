/*
 * Builds five short recordings, then takes each through probing, start detection, stamping and,
 * where Tesseract is given, an OCR read of one frame. Findings are logged as they come and folded
 * into one verdict that stays false once a check fails. The expected text is worked out from the
 * same start record the stamping job received, so the two can be compared directly.
 */
#include "stamp_verify/format_selftest.h"

#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/jobs/video_job.h"
#include "stamp_engine/probe/probe.h"
#include "stamp_engine/probe/timing.h"
#include "stamp_engine/stamp/color_prefix.h"
#include "stamp_engine/stamp/stamp_text.h"
#include "stamp_engine/start_time/corrections.h"
#include "stamp_engine/start_time/start_time.h"
#include "stamp_verify/frame_readback.h"
#include "stamp_verify/selftest_text.h"
#include "stamp_verify/stamp_ocr.h"
#include "stamp_verify/synth_avchd.h"
#include "stamp_verify/synth_dvr.h"
#include "stamp_verify/synth_files.h"
#include "stamp_verify/synthetic.h"

#include <QSize>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <vector>

namespace stamp_verify {

using namespace std::chrono;
using stamp_engine::LocalTime;
using stamp_engine::StartInfo;

namespace {

// One sample: its file, the rate the user gives the probe, and for the
// camera files the start key and the clock written into the file.
struct Sample {
    QString name;
    stamp_engine::UserFps fps{};
    QString key{};
    // Also acts as a switch: the detected start is checked and used for stamping only when this is
    // set.
    std::optional<LocalTime> clock{};
};

// The clocks stand at second 58, so the frame read two seconds in lies past a minute change:
// 02:30:58 becomes 02:31:00.
const LocalTime DVR_CLOCK = wall_time(2026, 10, 16, 2, 30, 58);
const LocalTime CAMCORDER_CLOCK = wall_time(2026, 10, 16, 9, 15, 58);
const LocalTime CUSTOM_START = wall_time(2026, 10, 16, 14, 30, 58);

// ff run with the standard quiet options, the arguments and work/name last.
QString mk(const QString& ff, const QString& work, const QString& name, const QStringList& args) {
    const QString out = stamp_engine::path_join(work, name);
    // With -y ffmpeg replaces a leftover file of the same name instead of refusing or asking.
    QStringList argv{ff, QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                     QStringLiteral("-y")};
    argv << args << out;
    const auto r = stamp_engine::_run(argv, 120);
    if (r.returncode != 0)
        throw stamp_engine::RuntimeError(QStringLiteral("could not make ") + name + QStringLiteral(": ") +
                                         detail::tail(r.stderr, 200));
    return out;
}

// The names written here must match the sample table in format_selftest, which finds the files by
// name.
void build_samples(const QString& ff, const QString& work) {
    const auto q = [](const char* s) { return QString::fromLatin1(s); };
    make_dav(stamp_engine::path_join(work, q("selftest.dav")), DVR_CLOCK, 3, 25, QSize(352, 288));
    QStringList raw264{q("-f"), q("lavfi"), q("-i"), q("testsrc2=s=640x360:r=30000/1001:d=3")};
    // The h264 output format is a bare stream without a container, so a frame rate can come only
    // from the bitstream.
    raw264 << h264_args(ff) << q("-pix_fmt") << q("yuv420p") << q("-f") << q("h264");
    mk(ff, work, q("selftest.264"), raw264);
    mk(ff, work, q("selftest.mjpg"),
       {q("-f"), q("lavfi"), q("-i"), q("testsrc2=s=640x360:r=15:d=3"), q("-c:v"), q("mjpeg"), q("-f"), q("mjpeg")});
    // The DV encoder takes fixed profiles only: 720x480 at 30000/1001 goes with yuv411p, so
    // changing one of them alone makes it refuse.
    mk(ff, work, q("selftest.dv"),
       {q("-f"), q("lavfi"), q("-i"), q("testsrc2=s=720x480:r=30000/1001:d=3"), q("-f"), q("lavfi"), q("-i"),
        q("sine=f=440:d=3:sample_rate=48000"), q("-ac"), q("2"), q("-pix_fmt"), q("yuv411p"), q("-c:v"),
        q("dvvideo"), q("-c:a"), q("pcm_s16le"), q("-f"), q("dv")});
    make_avchd_mts(stamp_engine::path_join(work, q("selftest.MTS")), CAMCORDER_CLOCK, 3, false);
}

}  // namespace

FormatOutcome format_selftest(const QString& work, const stamp_engine::StampSettings& st,
                              const std::optional<QString>& tess, const stamp_engine::SelftestLog& log) {
    FormatOutcome out;
    const QString ff = fixture_ffmpeg();
    try {
        build_samples(ff, work);
    } catch (const std::exception& e) {
        log(QStringLiteral("FAIL: could not build the format samples: ") + error_repr(e));
        // One wanted and none verified makes the counters show a shortfall too, though no frame
        // was read.
        return {false, 0, 1};
    }

    // The 15.0 repeats the rate build_samples gives the MJPEG sample, whose raw stream carries no
    // timing; change both together.
    const std::vector<Sample> samples = {
        {QStringLiteral("selftest.dav"), {}, QStringLiteral("dvr"), DVR_CLOCK},
        {QStringLiteral("selftest.264")},
        {QStringLiteral("selftest.mjpg"), 15.0},
        {QStringLiteral("selftest.dv")},
        {QStringLiteral("selftest.MTS"), {}, QStringLiteral("avchd"), CAMCORDER_CLOCK},
    };
    // For samples without a written clock. Detection may fall back to the file's modified time,
    // which differs from run to run, while this keeps the expected text constant.
    const StartInfo custom = stamp_engine::custom_start(CUSTOM_START);

    for (const Sample& s : samples) {
        const QString& name = s.name;
        // An exception anywhere in the body skips the rest of this sample's checks but not the
        // following samples.
        try {
            const stamp_engine::MediaInfo info = stamp_engine::probe(stamp_engine::path_join(work, name), s.fps);
            const StartInfo det = stamp_engine::detect_start(info);

            StartInfo start = custom;
            if (s.clock) {
                // The key must match as well, so the right time taken from another source still
                // fails. Wall times are compared because the written clock has no zone.
                const bool good = det.key == s.key && det.start.local() == *s.clock;
                log(verdict(good) + QStringLiteral(": ") + name + QStringLiteral(" start from ") + det.key +
                    QStringLiteral(": ") + wall_text(det.start.local()) + QStringLiteral(" (") +
                    stamp_engine::first_code_points(det.source, 70) + QLatin1Char(')'));
                out.ok = out.ok && good;
                // Taken over even when the check failed, so a wrong detection is not reported a
                // second time as an OCR mismatch.
                start = det;
            }

            if (name.endsWith(QLatin1String(".264"))) {
                // Without x264 the rate cannot be judged, so this branch leaves the verdict
                // untouched.
                if (!has_x264(ff)) {
                    log(QStringLiteral("INFO: ") + name + QStringLiteral(" raw H.264 (") + info.raw +
                        QStringLiteral("); bitstream frame-rate check not possible on this build (the test "
                                       "encoder writes no timing)"));
                } else {
                    // The source of the rate is checked too, since a matching number alone would
                    // not prove it was read from the stream.
                    const bool good = info.raw == QLatin1String("h264") &&
                                      info.fps_source == QLatin1String("stream") &&
                                      info.fps_str == QLatin1String("30000/1001");
                    log(verdict(good) + QStringLiteral(": ") + name + QStringLiteral(" raw H.264, frame rate ") +
                        info.fps_str + QStringLiteral(" from the bitstream"));
                    out.ok = out.ok && good;
                }
            }
            if (name.endsWith(QLatin1String(".dv"))) {
                // Depends on st as well as on the file: settings that yield no deinterlace filter
                // fail this sample.
                const bool good = info.interlaced() && !stamp_engine::deinterlace_filters(info, st).isEmpty();
                log(verdict(good) + QStringLiteral(": ") + name + QStringLiteral(" interlaced (") + info.field_order +
                    QStringLiteral(") -> deinterlaced"));
                out.ok = out.ok && good;
            }

            const stamp_engine::JobResult res = stamp_engine::run_job(info, start, st);
            // Any warning counts as failure, and the last test is needed because 0 -> 0 frames
            // would pass as equal.
            const bool stamped = res.warnings.isEmpty() && res.out_frames == res.src_frames && res.out_frames > 0;
            QString line = verdict(stamped) + QStringLiteral(": ") + name + QStringLiteral(" [") + info.fmt_name +
                           QStringLiteral("] stamped, ") + QString::number(res.src_frames) + QStringLiteral(" -> ") +
                           QString::number(res.out_frames) + QStringLiteral(" frames");
            if (!res.warnings.isEmpty()) line += QStringLiteral(" WARNINGS ") + list_repr(res.warnings);
            log(line);
            out.ok = out.ok && stamped;

            // The frame 2 s into the recording, or the last of a shorter one.
            const std::vector<double> stimes = stamp_engine::source_frame_times(info);
            // An empty list would make the index below -1.
            if (stimes.empty())
                throw stamp_engine::RuntimeError(QStringLiteral("no frame times could be read from ") + name);
            // At 30000/1001 frames per second, 59.94 rounds to frame 60; at 15 it is frame 30.
            const auto n = std::min<std::int64_t>(static_cast<std::int64_t>(stimes.size()) - 1,
                                                  static_cast<std::int64_t>(std::nearbyint(2.0 * info.fps)));
            // Subtracting f_start turns a stream time into elapsed time: with f_start at 1.4, a
            // frame at 3.4 is 2.0 s in.
            const QString exp = stamp_engine::expected_text(start, stimes[static_cast<size_t>(n)] - info.f_start, st);

            const stamp_engine::MediaInfo copy = stamp_engine::probe(res.output);
            // The index from the source's frame times is reused in the copy, which fits only if
            // stamping keeps the frame count. This runs without Tesseract too, so a failed
            // extraction still fails the sample.
            const QString png = extract_frame(
                res.output, n, stamp_engine::path_join(work, name + QLatin1Char('_') + QString::number(n) +
                                                                 QStringLiteral(".png")));
            if (tess) {
                // Counted before the read, so an OCR error leaves wanted ahead of verified.
                ++out.wanted;
                const Box box = stamp_box(st, copy.width, copy.height, exp);
                const QString got = ocr_image(png, box, *tess, exp);
                // Both texts pass through norm, so only differences that survive it count; the log
                // shows them unaltered.
                const bool good = norm(got) == norm(exp);
                log(verdict(good) + QStringLiteral(": ") + name + QStringLiteral(" frame ") + QString::number(n) +
                    QStringLiteral(" OCR '") + got + QStringLiteral("' expected '") + exp + QLatin1Char('\''));
                out.ok = out.ok && good;
                if (good) ++out.verified;
            }
        } catch (const std::exception& e) {
            log(QStringLiteral("FAIL: ") + name + QStringLiteral(": ") + error_repr(e));
            out.ok = false;
        }
    }
    return out;
}

}  // namespace stamp_verify
