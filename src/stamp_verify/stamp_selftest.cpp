/*
 * Proves the whole stamping path on a clip it makes itself: it stamps the clip, reads the
 * burned-in time back and compares it with the text computed from the clip's frame times. selftest
 * supplies the log, the working folder and the outer guard; run does the work in a fixed order,
 * from tools and encoders through the first stamping and a CPU-only one to the format checks. Most
 * failed checks only clear ok, so one run can report several faults. The join comes last and runs
 * only when everything before it has passed and been read by OCR.
 */
#include "stamp_verify/stamp_selftest.h"

#include "stamp_engine/foundation/discovery.h"
#include "stamp_engine/foundation/ffmpeg_version.h"
#include "stamp_engine/foundation/file_digest.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/foundation/job.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/foundation/scratch_folder.h"
#include "stamp_engine/jobs/encoder_choice.h"
#include "stamp_engine/jobs/join.h"
#include "stamp_engine/jobs/video_job.h"
#include "stamp_engine/probe/probe.h"
#include "stamp_engine/probe/timing.h"
#include "stamp_engine/stamp/color_prefix.h"
#include "stamp_engine/stamp/stamp_text.h"
#include "stamp_engine/start_time/corrections.h"
#include "stamp_engine/start_time/local_zone.h"
#include "stamp_verify/format_selftest.h"
#include "stamp_verify/frame_readback.h"
#include "stamp_verify/selftest_text.h"
#include "stamp_verify/stamp_ocr.h"
#include "stamp_verify/synth_files.h"
#include "stamp_verify/synthetic.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <optional>
#include <vector>

namespace stamp_verify {

using namespace std::chrono;
using stamp_engine::JobResult;
using stamp_engine::LocalTime;
using stamp_engine::MediaInfo;
using stamp_engine::StampSettings;
using stamp_engine::StartInfo;

namespace {

// The frames of the first copy read back: half a second before midnight
// and two seconds after it.
constexpr std::int64_t FRAMES[] = {15, 75};
// The picture name cpu75.png and the words "frame 75" in the log line are written out separately,
// so change them together with this number.
constexpr std::int64_t CPU_FRAME = 75;
// Below this mean change the stamp area shows no stamp.
constexpr double MIN_PIXEL_CHANGE = 8.0;
// In seconds; at the clip's 30 frames a second this is one and a half frames.
constexpr double MAX_LENGTH_DIFF = 0.05;
constexpr std::int64_t MAX_JOIN_FRAME_DIFF = 2;

// The tz database answers for one instant whose New York offset changed
// with the 2007 rules: an old or rule-less database shows -0400.
void check_tz_database(const stamp_engine::SelftestLog& log, bool& ok) {
    // Errors are caught here and not by the outer guard, so a missing database is one FAIL line
    // and the remaining checks still run.
    try {
        const auto zone = stamp_engine::Zone::named(QStringLiteral("America/New_York"));
        if (!zone) throw stamp_engine::FileNotFoundError(QStringLiteral("no zone file for America/New_York"));
        // 16:00 UTC less five hours is 11:00; with a four-hour offset the text would be "12:00
        // -0400" and the comparison below would fail.
        const stamp_engine::SysTime at{date::sys_days{date::year{2006} / 3 / 20} + hours{16}};
        const stamp_engine::ZonedTime t{at, *zone};
        const QString shown = QString::fromStdString(date::format("%H:%M", floor<minutes>(t.local()))) +
                              QLatin1Char(' ') + stamp_engine::offset_text(t.offset(), u"");
        const bool good = shown == QLatin1String("11:00 -0500");
        log(verdict(good) + QStringLiteral(": tz database (2006-03-20 16:00Z = ") + shown + QStringLiteral(" New York)"));
        // This sets ok outright and does not combine it with earlier results, so the function has
        // to stay ahead of the other checks in run.
        ok = good;
    } catch (const std::exception& e) {
        log(QStringLiteral("FAIL: tz database unavailable: ") + error_repr(e));
        ok = false;
    }
}

// The stamp on frame n of copy, read with Tesseract or measured against
// the clip's own frame; true when it reads the expected text (with OCR) or
// shows a change (without).
struct ReadBack {
    // good feeds the overall verdict, while verified says the time was really read. Without
    // Tesseract a visible stamp is good but not verified, and the run then ends as incomplete.
    bool good = false;
    bool verified = false;
};

ReadBack read_frame(const QString& work, const QString& clip, const QString& copy, const MediaInfo& copy_info,
                    std::int64_t n, double elapsed, const QString& expected, const StampSettings& st,
                    const std::optional<QString>& tess, const stamp_engine::SelftestLog& log) {
    // The frame number is part of the name, so the pictures of frames 15 and 75 lie side by side
    // in the working folder.
    const QString png = extract_frame(copy, n, stamp_engine::path_join(work, QStringLiteral("f%1.png").arg(n)));
    const Box box = stamp_box(st, copy_info.width, copy_info.height, expected);
    if (tess) {
        const QString read = ocr_image(png, box, *tess, expected);
        // Both sides go through norm, so a blank that Tesseract adds or loses does not count as a
        // misread.
        const bool good = norm(read) == norm(expected);
        log(verdict(good) + QStringLiteral(": frame ") + QString::number(n) + QStringLiteral(" t=") +
            QString::number(elapsed, 'f', 3) + QStringLiteral("s OCR '") + read + QStringLiteral("' expected '") +
            expected + QLatin1Char('\''));
        return {good, good};
    }
    // The same frame of the unstamped clip shows the same scene, so a large difference inside the
    // box comes from the stamp; MIN_PIXEL_CHANGE leaves room for the small changes that encoding
    // makes.
    const QString orig = extract_frame(clip, n, stamp_engine::path_join(work, QStringLiteral("o%1.png").arg(n)));
    const double change = region_changed(png, orig, box);
    log(QStringLiteral("NOT VERIFIED: frame ") + QString::number(n) + QStringLiteral(" - a stamp was drawn (pixel change ") +
        QString::number(change, 'f', 1) +
        QStringLiteral(") but its time cannot be read without Tesseract OCR; expected '") + expected +
        QLatin1Char('\''));
    return {change > MIN_PIXEL_CHANGE, false};
}

double frame_elapsed(const std::vector<double>& times, double f_start, std::int64_t n) {
    // A clip shorter than expected becomes an error with a clear text, where the index below would
    // read past the vector.
    if (n < 0 || n >= static_cast<std::int64_t>(times.size()))
        throw stamp_engine::RuntimeError(QStringLiteral("the test clip has only %1 frames").arg(times.size()));
    // The times are on the clip's own clock, so its start is taken off: at 30 frames a second
    // frame 75 gives 2.5 s.
    return times[static_cast<size_t>(n)] - f_start;
}

// The run after the working folder is made; errors go to the caller's guard.
int run(const QString& work, const stamp_engine::SelftestLog& log) {
    const auto [ffmpeg, ffprobe] = stamp_engine::find_tools();
    log(QStringLiteral("ffmpeg:  ") + ffmpeg);
    log(QStringLiteral("ffprobe: ") + ffprobe);
    log(stamp_engine::ffmpeg_version());
    log(QStringLiteral("time zone: ") + stamp_engine::local_zone_name());

    // Gathers the verdicts; after the tz check it can only go from true to false.
    bool ok = true;
    check_tz_database(log, ok);

    const auto [covered, why] = stamp_engine::job_covers_children();
    log(verdict(covered) + QStringLiteral(": kill-on-close job object really holds ffmpeg children (") + why +
        QLatin1Char(')'));
    ok = ok && covered;
    log(QStringLiteral("HDR tone-mapping available (zscale+tonemap): ") + yes_no(stamp_engine::can_tonemap()));

    // The test clip.
    const QString clip = stamp_engine::path_join(work, QStringLiteral("selftest_src.mp4"));
    const QString ff = fixture_ffmpeg();
    // 30 frames a second for 4 s make 120 frames, enough to reach frame 75. The sine tone gives
    // the copy a sound track, which the audio check further down needs.
    QStringList make = detail::lavfi_input(ff, QStringLiteral("testsrc2=s=1280x720:r=30:d=4"));
    make << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i") << QStringLiteral("sine=f=440:d=4");
    make << h264_args(ff) << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p") << QStringLiteral("-c:a")
         << QStringLiteral("aac") << QStringLiteral("-shortest") << clip;
    const auto made = stamp_engine::_run(make, 120);
    // Every later step needs the clip, so this failure ends the run at once.
    if (made.returncode != 0) {
        log(QStringLiteral("FAIL: could not create the test clip: ") + detail::tail(made.stderr, 300));
        return SELFTEST_FAILED;
    }
    // Taken before the first stamping and compared after it, to show that the job left its source
    // file alone.
    const QString clip_sha = stamp_engine::sha256_file(clip);
    const MediaInfo src = stamp_engine::probe(clip);

    const StampSettings st = selftest_settings();
    // Differs from st in the encoder and the report alone, so the same box and expected text serve
    // both copies.
    StampSettings cpu_st = st;
    cpu_st.encoder = QStringLiteral("cpu");
    cpu_st.report = false;
    // Frame 15 lies at 0.5 s and shows 23:59:58 on 31 December 2026; frame 75 lies at 2.5 s and
    // shows 00:00:00 on 1 January 2027. The two reads therefore cover a change of day, month and
    // year, and of the half of the day in the 12-hour form.
    const StartInfo start = stamp_engine::custom_start(wall_time(2026, 12, 31, 23, 59, 58));

    const QString enc = stamp_engine::detect_encoder();
    log(QStringLiteral("encoder: ") + stamp_engine::encoder_label(enc) + QStringLiteral(" [") + enc + QLatin1Char(']'));
    const auto [licence_ok, summary] = stamp_engine::ffmpeg_license_check();
    log(verdict(licence_ok) + QStringLiteral(": FFmpeg license: ") + summary);
    ok = ok && licence_ok;
    // Tested separately because the automatic choice may settle on another encoder and never touch
    // this one.
    const stamp_engine::EncoderTest cpu = stamp_engine::cpu_encoder_works();
    log(verdict(cpu.passed) + QStringLiteral(": ") + stamp_engine::CPU_LABEL + QStringLiteral(" H.264 encoder (") +
        stamp_engine::CPU_ENCODER + QStringLiteral(") works") + (cpu.passed ? QString() : QStringLiteral(": ") + cpu.text));
    ok = ok && cpu.passed;

    // The first stamping, with the engine's own choices.
    const auto began = steady_clock::now();
    const JobResult first = stamp_engine::run_job(src, start, st);
    // The steady clock keeps a change of the system time out of the measured duration.
    const double took = duration<double>(steady_clock::now() - began).count();
    log(QStringLiteral("stamped in ") + QString::number(took, 'f', 1) + QStringLiteral("s -> ") + first.output +
        QStringLiteral(" (encoder ") + first.encoder + QLatin1Char(')'));

    // The clip is plain and freshly made, so even a single warning counts as a failure.
    if (!first.warnings.isEmpty()) {
        log(QStringLiteral("FAIL: warnings: ") + first.warnings.join(QStringLiteral(" | ")));
        ok = false;
    }
    // Asked again now that a real job has started its children; the earlier check came before the
    // stamping.
    if (!stamp_engine::job_active()) {
        log(QStringLiteral("FAIL: ") + QString::number(stamp_engine::job_failures()) +
            QStringLiteral(" ffmpeg/ffprobe child(ren) could not be put in the kill-on-close job"));
        ok = false;
    }
    // The written file is probed anew, so size, length and sound are judged from the file and not
    // from the job's own report.
    const MediaInfo out = stamp_engine::probe(first.output);
    if (out.width != 1280 || out.height != 720) {
        log(QStringLiteral("FAIL: size %1x%2").arg(out.width).arg(out.height));
        ok = false;
    }
    if (std::abs(out.duration - src.duration) > MAX_LENGTH_DIFF) {
        log(QStringLiteral("FAIL: duration ") + plain_number(out.duration) + QStringLiteral(" vs ") +
            plain_number(src.duration));
        ok = false;
    }
    if (out.audio.empty()) {
        log(QStringLiteral("FAIL: audio missing"));
        ok = false;
    }
    if (stamp_engine::sha256_file(clip) != clip_sha) {
        log(QStringLiteral("FAIL: original changed!"));
        ok = false;
    }

    // The stamp read back on both sides of midnight.
    const std::optional<QString> tess = tesseract_path();
    // Elapsed times come from the clip and the pictures from the copy, so frame n has to be the
    // same moment in both.
    const auto [times, f_start] = source_elapsed(clip);
    int verified = 0;
    for (const std::int64_t n : FRAMES) {
        const double elapsed = frame_elapsed(times, f_start, n);
        const QString expected = stamp_engine::expected_text(start, elapsed, st);
        const ReadBack r = read_frame(work, clip, first.output, out, n, elapsed, expected, st, tess, log);
        ok = ok && r.good;
        if (r.verified) ++verified;
    }

    // The CPU encoder on its own.
    const JobResult cpu_job = stamp_engine::run_job(src, start, cpu_st);
    const MediaInfo cpu_out = stamp_engine::probe(cpu_job.output);
    // The encoder name shows that the "cpu" setting was obeyed. The frame counts must be equal
    // here, with no tolerance, unlike in the join.
    const bool cpu_good = cpu_job.encoder == stamp_engine::CPU_ENCODER && cpu_job.warnings.isEmpty() &&
                          cpu_job.src_frames == cpu_job.out_frames && cpu_out.width == 1280 && cpu_out.height == 720;
    QString cpu_line = verdict(cpu_good) + QStringLiteral(": CPU encode with ") +
                       stamp_engine::encoder_label(cpu_job.encoder) + QStringLiteral(", ") +
                       QString::number(cpu_job.src_frames) + QStringLiteral(" -> ") +
                       QString::number(cpu_job.out_frames) + QStringLiteral(" frames");
    if (!cpu_job.warnings.isEmpty()) cpu_line += QStringLiteral(" WARNINGS ") + list_repr(cpu_job.warnings);
    log(cpu_line);
    ok = ok && cpu_good;
    // There is no pixel comparison in place of OCR here; without Tesseract the run can end no
    // better than incomplete anyway.
    if (tess) {
        const QString expected = stamp_engine::expected_text(start, frame_elapsed(times, f_start, CPU_FRAME), st);
        const QString png = extract_frame(cpu_job.output, CPU_FRAME, stamp_engine::path_join(work, QStringLiteral("cpu75.png")));
        const QString read = ocr_image(png, stamp_box(st, cpu_out.width, cpu_out.height, expected), *tess, expected);
        const bool good = norm(read) == norm(expected);
        log(verdict(good) + QStringLiteral(": CPU encode frame 75 OCR '") + read + QStringLiteral("' expected '") +
            expected + QLatin1Char('\''));
        ok = ok && good;
    }

    const FormatOutcome formats = format_selftest(work, st, tess, log);
    ok = ok && formats.ok;

    // Failure is tested before incompleteness, so a broken stamp is reported as failed even when
    // Tesseract is missing.
    if (!ok) return SELFTEST_FAILED;
    // Both frames must have been read, and as many formats as were wanted; otherwise the run stops
    // here and the join is not tried.
    if (!tess || verified < static_cast<int>(std::size(FRAMES)) || formats.verified < formats.wanted)
        return SELFTEST_INCOMPLETE;

    // Two stamped copies joined, across the turn of the year.
    bool joined = false;
    // A guard of its own lets the log name the join as the step that broke.
    try {
        // The same copy is used twice with different starts. The first covers 23:59:58 to about
        // 00:00:02, and the second begins at 00:05:00, so the segments are in order and do not
        // overlap.
        const std::vector<stamp_engine::JoinSegment> segments = {
            {clip, first.output, start},
            {clip, first.output, stamp_engine::custom_start(wall_time(2027, 1, 1, 0, 5, 0))},
        };
        const JobResult join = stamp_engine::run_join(segments, st, {}, nullptr, {},
                                                      stamp_engine::path_join(work, QStringLiteral("selftest_joined.mp4")));
        const std::int64_t counted = stamp_engine::count_frames(join.output);
        // A first copy of 120 frames makes 240 the target, and counts from 238 to 242 pass.
        const std::int64_t want = 2 * first.out_frames;
        joined = join.warnings.isEmpty() && std::llabs(counted - want) <= MAX_JOIN_FRAME_DIFF;
        QString line = verdict(joined) + QStringLiteral(": join two stamped copies into one video (") +
                       QString::number(counted) + QStringLiteral(" frames, expected ") + QString::number(want) +
                       QLatin1Char(')');
        if (!join.warnings.isEmpty()) line += QStringLiteral(" WARNINGS ") + list_repr(join.warnings);
        log(line);
    } catch (const std::exception& e) {
        log(QStringLiteral("FAIL: join two stamped copies: ") + error_repr(e));
        joined = false;
    }
    return joined ? SELFTEST_PASSED : SELFTEST_FAILED;
}

}  // namespace

// The stamping, the box and the expected text all use these settings, so a change here moves all
// three together. Fields not set keep the defaults of StampSettings.
StampSettings selftest_settings() {
    StampSettings st;
    st.box = true;
    st.date_fmt = QStringLiteral("short");
    st.time_fmt = QStringLiteral("hms12");
    st.font_family = QStringLiteral("Arial");
    st.font_style = QStringLiteral("Bold");
    st.position = QStringLiteral("bl");
    st.report = true;
    st.encoder = QStringLiteral("auto");
    return st;
}

int selftest(const stamp_engine::SelftestLog& given) {
    const stamp_engine::SelftestLog log = stamp_engine::log_or_stdout(given);
    // Made outside the try block, so a failure to create the folder goes to the caller and not
    // into the log. It is declared before run is called and so outlives every file path handed out
    // from it.
    const stamp_engine::ScratchFolder work("kronoframe_selftest_");
    try {
        return run(work.path(), log);
    } catch (const std::exception& e) {
        log(QStringLiteral("FAIL: the stamp self-test stopped on an error: ") + error_repr(e));
        return SELFTEST_FAILED;
    }
}

}  // namespace stamp_verify
