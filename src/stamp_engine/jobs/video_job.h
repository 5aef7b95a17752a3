// The single-file stamping job: one source video in, one new, checked,
// stamped MP4 copy out (and its processing report when the settings ask for
// one). It drives the rest of the video subsystem in a fixed order:
//
//   claim     the output name and its exclusive ".part" file with its
//             pending record (output_names.h, pending.h);
//   encoder   the encoder argument, else detect_encoder() for "auto", else
//             CPU_ENCODER (encoder_choice.h);
//   digest    of the original, only when a report is asked for;
//   encode    build_encode_cmd + _run_ffmpeg in a private working folder
//             "kronoframe_XXXXXX" (encode_command.h, encode_run.h);
//   check     verify_output on the partial file (copy_checks.h). A copy
//             made by an encoder other than CPU_ENCODER that failed, that
//             changed the frame timing or whose frame count differs is
//             encoded once more with CPU_ENCODER; a CPU_ENCODER copy is
//             never encoded again, and its findings are warnings;
//   finish    the no-replace rename and removal of the pending record
//             (_finish_part);
//   report    digests of the original and the copy, and the processing
//             report (job_report.h), only when st.report is true. The copy
//             has its final name by now: a failure here is a warning of
//             the result; a cancel deletes the copy (part_job.h).
//
// What is left on disk: on success exactly one new file (plus the report);
// on a cancel or a failure nothing that the job created (an output folder
// it had to make stays), with two exceptions: when only the final rename
// failed, the finished copy stays under its ".part" name, without a pending
// record, and the error message names it; and an entry that took the
// partial file's place during the encode is neither renamed nor removed
// (part_job.h). A cancelled or failed encode never gives a result: every
// failure raises.
//
// A photo (fmt_name "photo") is handed to the photo job that the photo
// engine registers with set_photo_job, and its result is returned as it is.
//
// Thread-safety: run_job blocks its caller's thread and takes no lock of its
// own; several jobs may run at once (the run control runs two), each with
// its own partial file, record and working folder. The progress callback is
// called on the job's thread. set_photo_job is meant for start-up: the
// registered job is replaced as a whole and a job already running keeps the
// one it took.
#pragma once

#include "stamp_engine/foundation/cancel_event.h"
#include "stamp_engine/foundation/file_digest.h"
#include "stamp_engine/foundation/records.h"
#include "stamp_engine/jobs/encode_run.h"
#include "stamp_engine/stamp/stamp_settings.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace stamp_engine {

// The optional arguments of run_job, to be given by name:
// run_job(info, start, st, {.progress = fn, .cancel = &event}).
struct JobOptions {
    // Called as (fraction 0..1, seconds left or -1, status text); may be empty.
    ProgressFn progress{};
    // The run's cancel event; null: the job makes a private one.
    const CancelEvent* cancel = nullptr;
    // An FFmpeg encoder name that overrides the encoder choice; empty: none.
    QString encoder{};
    // The full output path chosen by the caller; absent: the next free
    // "_stamped" name beside the source or in st.out_dir.
    std::optional<QString> out_path{};
};

// What run_job hands a photo job: JobOptions without the encoder, which a
// photo does not use.
struct PhotoJobOptions {
    ProgressFn progress{};
    const CancelEvent* cancel = nullptr;
    std::optional<QString> out_path{};
};

// The photo engine's job for one photo: stamps it into a new copy and
// returns its JobResult (encoder "photo"), or raises.
using PhotoJob = std::function<JobResult(const MediaInfo& info, const StartInfo& start,
                                         const StampSettings& st, const PhotoJobOptions& opt)>;

// Registers the photo side. An empty function removes it; without one a
// photo is refused with RuntimeError (PHOTO_JOB_MISSING).
void set_photo_job(PhotoJob job);

// The refusal of a photo when no photo job is registered.
extern const QString PHOTO_JOB_MISSING;

// The warning of a copy made from an original whose decoder met damaged
// parts of its picture and went on past them: a video's (FFmpeg's words
// say so, detail::ffmpeg_problem_warning) and a photo's alike.
extern const QString DAMAGED_PICTURE_WARNING;

// Stamps info's file into a new MP4 copy and returns the finished job's
// record: ok true, the saved path and which file it is (output_id), a
// message "Saved <file name>", the
// encoder, the seconds taken, the check's statistics and warnings, the
// retry notes and, with st.report, both digests and the report's path.
//
// Raises, before anything else, check_original's error for an original
// (a video or a photo) that is no longer there, can no longer be read or
// changed after it was added, and held_file_path's for one that cannot be
// handed to the tools. From the check on, the job reads the original only
// through the descriptor the check opened (MediaInfo::read_from), the
// photo job too.
// Raises, after removing what it made: Cancelled; NoEncoder (from
// detect_encoder, or when the CPU encoder's encode and its test both
// failed); RuntimeError with the size sentence of a picture OpenH264
// refuses (openh264_size_refusal, before any encode) and "FFmpeg produced
// no output."; ToolFailed when the CPU encoder's encode failed, whose
// sentence says why (stopped from outside, no room or no write access in
// the output folder, else could_not_decode_sentence: COULD_NOT_DECODE and
// what FFmpeg met) and whose log is FFmpeg's whole error text; the errors of the
// claim, of the encode command (unknown encoder, "Nothing to stamp: ...",
// tool discovery), of the working folder and of the check. An OSError of a
// full, read-only or refused output folder, or of a full temporary folder,
// is raised in words (raise_in_words, failure_words.h). When only the
// final rename failed, RuntimeError whose four lines are the rename error,
// "The finished, stamped copy was kept as:", the partial path and "Rename
// it to .mp4 when the file is no longer locked.".
JobResult run_job(const MediaInfo& info, const StartInfo& start, const StampSettings& st,
                  const JobOptions& opt = {});

namespace detail {

// The texts of the job, fixed here so the tests and callers share them
// (the note of a failed encoder is encoder_choice.h's, shared with the join).

// "<label> changed the frame timing (<ms> ms); re-encoded with <CPU_LABEL>."
QString note_timing_changed(const QString& enc, double drift_seconds);
// "<label> changed the frame count (original <n>, copy <m>); re-encoded
// with <CPU_LABEL>."
QString note_count_changed(const QString& enc, std::int64_t src_frames, std::int64_t out_frames);
// The warning of a copy made while FFmpeg complained about the original:
// what its error text says it met (input_trouble, with sound the audio
// tracks the copy carries: parts of the picture, of the sound or of both
// not decoded, a damaged header, or other problems) and what to do, never
// its own words; with `report` (a report was written, holding the whole
// text) a last sentence sends the user there. Empty when the trimmed text
// is empty.
QString ffmpeg_problem_warning(const QString& err, bool report, const std::vector<AudioStream>& sound = {});
// The warning of a copy without `unreadable` of the original's sound
// tracks, whose sound could not be read, and with `kept` others: that the
// copy has no sound, or leaves those tracks out. Empty when unreadable is
// 0.
QString unreadable_sound_warning(std::size_t unreadable, std::size_t kept);
// "<n> extra track(s) not copied: <a>; <b>"; empty when dropped is empty.
QString track_note(const QStringList& dropped);
// The message of a kept copy after a failed rename (four lines).
QString kept_copy_message(const QString& rename_error, const QString& part);
// The last n characters (code points) of text trimmed at both ends.
QString tail_chars(const QString& text, qsizetype n);

}  // namespace detail

}  // namespace stamp_engine
