#include "stamp_engine/jobs/video_job.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/event_log.h"
#include "stamp_engine/foundation/ffmpeg_log.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/foundation/hand_off.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/foundation/scratch_folder.h"
#include "stamp_engine/jobs/copy_checks.h"
#include "stamp_engine/jobs/encode_command.h"
#include "stamp_engine/jobs/encoder_choice.h"
#include "stamp_engine/jobs/failure_words.h"
#include "stamp_engine/jobs/job_report.h"
#include "stamp_engine/jobs/original_check.h"
#include "stamp_engine/jobs/output_names.h"
#include "stamp_engine/jobs/part_job.h"
#include "stamp_engine/jobs/pending.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>


namespace stamp_engine {

const QString PHOTO_JOB_MISSING =
    QStringLiteral("Photos cannot be stamped here: this build of Krono Frame has no photo engine.");

const QString DAMAGED_PICTURE_WARNING =
    QStringLiteral("Parts of the original's picture could not be decoded, so the copy may show blocks or smears "
                   "there. Look it over where it matters.");

namespace {

// The working folder of one encode: FFmpeg's working folder, the stamp's
// text files and FFmpeg's error file.
constexpr const char* WORK_PREFIX = "kronoframe_";

constexpr qsizetype NO_ENCODER_DETAIL_CHARS = 300;

HandOff<PhotoJob>& photo_hand_off() {
    static HandOff<PhotoJob> hand_off;
    return hand_off;
}

void tell(const ProgressFn& progress, double fraction, double seconds_left, const QString& status) {
    if (progress) progress(fraction, seconds_left, status);
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Milliseconds as the notes and warnings write them: whole, half to even.
QString whole_ms(double seconds) { return QString::number(std::nearbyint(seconds * 1000.0), 'f', 0); }

// The outcome of the encode-and-check loop.
struct Encoded {
    QString encoder;
    FfmpegRun run;
    VerifyResult check;
};

// Encodes into the claimed partial file with enc and checks the copy; a
// copy that another encoder than CPU_ENCODER failed to make, or made with
// other frame times or another frame count, is made once more with
// CPU_ENCODER. At most two encodes: CPU_ENCODER is never retried. FFmpeg
// writes through the claim's descriptor, never by name (run_ffmpeg_into).
Encoded encode_and_check(const MediaInfo& info, const StartInfo& start, const StampSettings& st, QString enc,
                         const PartClaim& claim, const QString& workdir, const ProgressFn& progress,
                         const CancelEvent& cancel, QStringList& notes) {
    const QString& part = claim.part;
    for (;;) {
        // OpenH264 refuses these sizes in log lines of its own, after the
        // file has been opened: said from the probe, before any encode.
        if (enc == QLatin1String("libopenh264"))
            if (const QString refusal = openh264_size_refusal(info.width, info.height); !refusal.isEmpty())
                throw RuntimeError(refusal);
        FfmpegRun run = run_ffmpeg_into(
            claim, [&](const QString& output) { return build_encode_cmd(info, start, st, enc, output, workdir); },
            info.duration, workdir, progress, cancel, enc);
        if (run.returncode != 0) {
            if (enc != CPU_ENCODER) {
                notes << detail::note_encoder_failed(enc);
                enc = CPU_ENCODER;
                continue;
            }
            // Stopped from outside, or no room for the copy: neither the
            // file nor the encoder is to blame, and no test encode is run.
            if (const QString trouble = ffmpeg_outside_trouble(run, dirname_of(part)); !trouble.isEmpty())
                throw ToolFailed(trouble, run.err);
            // The H.264 encoder takes no picture under 16 pixels a side,
            // and says so only in a log line of its own.
            if (info.width > 0 && info.height > 0 && std::min(info.width, info.height) < MIN_ENCODE_SIDE)
                throw RuntimeError(detail::too_small_sentence(info.width, info.height));
            // The CPU encoder failed: tell a broken encoder from a source
            // FFmpeg could not read by a test encode of the encoder alone.
            if (!cpu_encoder_works().passed)
                throw NoEncoder(detail::tail_chars(run.err, NO_ENCODER_DETAIL_CHARS));
            throw ToolFailed(could_not_decode_sentence(run.err, info.audio), run.err);
        }
        if (claimed_size(claim) <= 0) throw RuntimeError(QStringLiteral("FFmpeg produced no output."));

        tell(progress, 1.0, 0.0, QStringLiteral("Checking the stamped copy..."));
        VerifyResult check;
        // Read through the claim: a pipe put at the partial name now would
        // hold FFprobe until its time-out.
        check_copy([&] { check = verify_output(info, claimed_file_path(claim), &cancel); }, &cancel);
        if (enc != CPU_ENCODER && check.retry_with_cpu) {
            notes << (check.timing_differs
                          ? detail::note_timing_changed(enc, check.stats.timing_drift)
                          : detail::note_count_changed(enc, check.stats.src_frames, check.stats.out_frames));
            enc = CPU_ENCODER;
            continue;
        }
        return {std::move(enc), std::move(run), std::move(check)};
    }
}

// The report stage: both final digests and the report. A cancel deletes
// the saved copy (the caller asked for a reported copy and gets none); any
// other failure only costs the report and is told as a warning.
void report_stage(const MediaInfo& info, const StartInfo& start, const StampSettings& st, JobResult& res,
                  const FileId& copy, const QString& src, bool timing_measured, const ProgressFn& progress,
                  const CancelEvent& cancel) {
    run_report_stage(
        res, copy,
        [&] {
            tell(progress, 1.0, 0.0, QStringLiteral("Fingerprinting the result (SHA-256)..."));
            const QString after = sha256_file(src, &cancel);
            res.out_sha256 = sha256_file(res.output, &cancel);
            // The digest does not see a cancel that came during its last block.
            if (cancel.is_set()) throw Cancelled();
            res.report = _write_report(info, start, st, res, after, timing_measured);
        },
        CancelAfterSave::remove_copy);
}

}  // namespace

void set_photo_job(PhotoJob job) { photo_hand_off().set(std::move(job)); }

namespace {

// The folder a job writes its copy into.
QString output_folder(const MediaInfo& info, const StampSettings& st, const JobOptions& opt) {
    if (opt.out_path) return dirname_of(_abspath(*opt.out_path));
    if (!st.out_dir.isEmpty()) return _abspath(st.out_dir);
    return dirname_of(_abspath(info.path));
}

JobResult stamp_file(const MediaInfo& info, const StartInfo& start, const StampSettings& st, const JobOptions& opt) {
    if (info.fmt_name == QLatin1String("photo")) {
        const auto photo = photo_hand_off().get();
        if (!photo) throw RuntimeError(PHOTO_JOB_MISSING);
        return (*photo)(info, start, st, PhotoJobOptions{opt.progress, opt.cancel, opt.out_path});
    }

    CancelEvent own_cancel;
    const CancelEvent& cancel = opt.cancel ? *opt.cancel : own_cancel;
    const auto t0 = std::chrono::steady_clock::now();
    const QString src = _abspath(info.path);

    // Outside the clean-up: a claim that raises has made nothing.
    const PartClaim claim = _claim_part(src, st, opt.out_path);

    std::optional<ScratchFolder> work;  // gone after the release on a failure, and after the rename here
    QString src_sha;
    QStringList notes;
    Encoded done;
    const QString saved = run_part_job(
        claim,
        [&] {
            QString enc = opt.encoder;
            if (enc.isEmpty()) enc = st.encoder == QLatin1String("auto") ? detect_encoder() : CPU_ENCODER;

            work.emplace(WORK_PREFIX);

            if (st.report) {
                tell(opt.progress, 0.0, -1.0, QStringLiteral("Fingerprinting the original (SHA-256)..."));
                src_sha = sha256_file(info.read_path(), &cancel);
            }

            done = encode_and_check(info, start, st, enc, claim, work->path(), opt.progress, cancel, notes);
        },
        {.src = src, .cancel = &cancel, .kept_copy = detail::kept_copy_message});
    work.reset();

    JobResult res{.ok = true};
    res.output = saved;
    res.output_id = claim.id;
    res.encoder = done.encoder;
    res.seconds = seconds_since(t0);
    res.src_sha256 = src_sha;
    res.warnings = done.check.warnings;
    // The report lists this warning too, with FFmpeg's whole complaint
    // below it, so it points at the report while the report is written.
    const qsizetype problem_at = res.warnings.size();
    const QString problem = detail::ffmpeg_problem_warning(done.run.err, st.report, info.audio);
    if (!problem.isEmpty()) res.warnings << problem;
    // A sound track the probe found unreadable was left out of the copy.
    const QString unheard = detail::unreadable_sound_warning(info.unreadable_audio.size(), info.audio.size());
    if (!unheard.isEmpty()) res.warnings << unheard;
    res.ffmpeg_log = done.run.err.trimmed();
    res.src_frames = done.check.stats.src_frames;
    res.out_frames = done.check.stats.out_frames;
    res.src_video_seconds = done.check.stats.src_video_seconds;
    res.out_video_seconds = done.check.stats.out_video_seconds;
    res.timing_drift = done.check.stats.timing_drift;
    res.notes = notes;
    res.track_note = detail::track_note(info.dropped);

    if (st.report)
        report_stage(info, start, st, res, claim.id, info.read_path(), done.check.stats.timing_measured,
                     opt.progress, cancel);
    // A report stage that failed wrote no report to point at.
    if (!problem.isEmpty() && res.report.isEmpty())
        res.warnings[problem_at] = detail::ffmpeg_problem_warning(done.run.err, false, info.audio);

    res.seconds = seconds_since(t0);
    res.message = QStringLiteral("Saved ") + file_name_of(res.output);
    // The warnings leave FFmpeg's own words out; the log keeps them.
    if (!res.warnings.isEmpty()) log_findings(file_name_of(src), res.warnings, res.ffmpeg_log);
    return res;
}

}  // namespace

JobResult run_job(const MediaInfo& info, const StartInfo& start, const StampSettings& st, const JobOptions& opt) {
    // Outside the folder words below: a refused original beside its copy
    // is no word about the output folder.
    const UniqueFd original = check_original(info);
    // Every read of the job, its tools' and its own, goes through the
    // descriptor checked just now: a pipe or another file put at the name
    // from here on is never read.
    MediaInfo held = info;
    held.read_from = held_file_path(original.get());
    try {
        return stamp_file(held, start, st, opt);
    } catch (const OSError& e) {
        raise_in_words(e, output_folder(info, st, opt));
    }
}

namespace detail {

QString note_timing_changed(const QString& enc, double drift_seconds) {
    return encoder_label(enc) + QStringLiteral(" changed the frame timing (") + whole_ms(drift_seconds) +
           QStringLiteral(" ms); re-encoded with ") + CPU_LABEL + QLatin1Char('.');
}

QString note_count_changed(const QString& enc, std::int64_t src_frames, std::int64_t out_frames) {
    return encoder_label(enc) + QStringLiteral(" changed the frame count (original ") +
           QString::number(src_frames) + QStringLiteral(", copy ") + QString::number(out_frames) +
           QStringLiteral("); re-encoded with ") + CPU_LABEL + QLatin1Char('.');
}

QString ffmpeg_problem_warning(const QString& err, bool report, const std::vector<AudioStream>& sound) {
    if (err.trimmed().isEmpty()) return {};
    // FFmpeg's own lines ("error while decoding MB 52 38, bytestream -5")
    // mean nothing to a user; they go to the stamping log and the report.
    QString w;
    switch (input_trouble(err, sound)) {
    case InputTrouble::damaged_picture:
        w = DAMAGED_PICTURE_WARNING;
        break;
    case InputTrouble::damaged_picture_and_sound:
        w = QStringLiteral("Parts of the original's picture could not be decoded, so the copy may show blocks or "
                           "smears there. Parts of its sound could not be decoded either, so the copy may have gaps "
                           "or clicks there. Look it over and listen to it where it matters.");
        break;
    case InputTrouble::damaged_sound:
        w = QStringLiteral("Parts of the original's sound could not be decoded, so the copy may have gaps or clicks "
                           "there. Listen to it where it matters.");
        break;
    case InputTrouble::damaged_header:
        w = QStringLiteral("The original's header is damaged; the copy holds what could be read of it. Check that "
                           "nothing is missing.");
        break;
    case InputTrouble::unknown:
        w = QStringLiteral("FFmpeg reported problems reading the original; the copy may show faults there. Look it "
                           "over where it matters.");
        break;
    }
    if (report) w += QStringLiteral(" See the report for FFmpeg's own words.");
    return w;
}

QString unreadable_sound_warning(std::size_t unreadable, std::size_t kept) {
    if (unreadable == 0) return {};
    if (kept == 0) return QStringLiteral("The original's sound could not be read, so the copy has no sound.");
    if (unreadable == 1)
        return QStringLiteral("One of the original's sound tracks could not be read, so the copy leaves it out.");
    return QString::number(unreadable) +
           QStringLiteral(" of the original's sound tracks could not be read, so the copy leaves them out.");
}

QString track_note(const QStringList& dropped) {
    if (dropped.isEmpty()) return {};
    return QString::number(dropped.size()) + QStringLiteral(" extra track(s) not copied: ") +
           dropped.join(QStringLiteral("; "));
}

QString kept_copy_message(const QString& rename_error, const QString& part) {
    return rename_error + QStringLiteral("\nThe finished, stamped copy was kept as:\n") + part +
           QStringLiteral("\nRename it to .mp4 when the file is no longer locked.");
}

QString tail_chars(const QString& text, qsizetype n) { return last_code_points(text.trimmed(), n); }

}  // namespace detail

}  // namespace stamp_engine
