// The one life of every job that writes its copy through a ".part" file
// (the stamped video, the join, the photo), so that "nothing on disk is
// ever replaced, and a failed job leaves nothing behind" is written once:
//
//   claim    the caller reserves the output (_claim_part, _claim_named_part
//            or the photo's claim: output_names.h); a claim that raises has
//            made nothing;
//   work     the job fills the partial file and checks it;
//   finish   the partial file, when it is still the very file the claim
//            created (same device and inode, not a link), is renamed to its
//            final name without replacing anything and its pending record
//            goes (_finish_part);
//   release  on any failure or cancel before the rename succeeded, the
//            partial file and its record are removed (_release_part), the
//            file only while it is still the one the claim created;
//   report   once the copy has its final name, the job succeeds: a failure
//            of the report stage is a warning of the result, never a
//            failed job with its copy on disk (run_report_stage).
//
// Three failures leave a file. A check of the finished copy that could not
// be made (check_copy: its tools' output lost to a full temporary folder,
// or its FFprobe killed or out of time): the copy, which may well be good,
// stays under its ".part" name without a pending record, and the job's
// error says why and where it is. A rename that fails on
// every try: the finished copy stays under its ".part" name without a
// pending record (so no later start deletes it), and the job's error names
// it. And an entry that took the partial file's place: it is neither
// renamed nor removed, and loses its record too, on every path (success,
// failure, cancel); the job's error then says so and nothing else, as
// whatever went wrong was most likely caused by the swap, not by the
// original.
//
// Thread-safety: plain blocking functions without state; any thread, and
// several jobs at once, each with its own claim.
#pragma once

#include "stamp_engine/foundation/cancel_event.h"
#include "stamp_engine/foundation/records.h"
#include "stamp_engine/jobs/encode_run.h"
#include "stamp_engine/jobs/output_names.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace stamp_engine {

// How the finished file gets its name.
struct PartFinish {
    QString src;                          // the original, which the naming rule names after
    const CancelEvent* cancel = nullptr;  // tested before each rename try and during the waits
    NamingRule next_name = output_path_for;  // the next free name when the final one was taken
    // The error text of a finished copy kept under its partial name, from
    // the rename's failure in words (rename_failure_words) and the partial
    // path.
    std::function<QString(const QString& rename_error, const QString& part)> kept_copy;
};

// A finished copy whose check could not be made, so there is no verdict on
// it: the temporary folder was full (the message is TempFolderFull's), or
// the checking tool was killed or ran out of time (the message says so).
class CopyUnchecked : public RuntimeError {
public:
    using RuntimeError::RuntimeError;
};

// Runs FFmpeg to fill the claimed file: command(output) is the command line
// for the output path it is given, /proc/self/fd/N of the descriptor the
// claim holds, which FFmpeg gets under that number. The partial name itself
// is never opened for writing, so a link or any other entry put there while
// the job runs is never written through: what FFmpeg writes lands in the
// file the claim created, and a second open of that path (its reread for a
// fast-start MP4) reaches the same file. The file is emptied first, so a
// run after a failed one starts from nothing, and the claim is checked
// before and after the run (check_part_is_claimed), so that neither
// FFmpeg's failure nor the check is judged on what took the file's place.
// The rest as _run_ffmpeg (encode_run.h); raises what it raises, the
// RuntimeError part_replaced_message, and the OSError naming claim.part of
// a file that cannot be emptied.
FfmpegRun run_ffmpeg_into(const PartClaim& claim, const std::function<QStringList(const QString& output)>& command,
                          double duration, const QString& workdir, const ProgressFn& progress,
                          const CancelEvent& cancel, const QString& enc);

// The size of the claimed file, asked of its descriptor (never of what now
// stands at its name). Raises the OSError naming claim.part.
long long claimed_size(const PartClaim& claim);

// The path by which a child reads a file this process holds open on fd:
// /proc/self/fd/<fd>, the name the child itself has for the descriptor,
// which it inherits under that number (the runner passes every descriptor
// a child's arguments name so, runner.h). The name holds in any process
// namespace, as no process number is in it. Opening it opens that very
// file, whatever now stands at the file's name (a pipe, a link, another
// file), as a file description of the child's own, so no two readers ever
// share an offset, and every tool run of a probe can be handed it. Valid
// while fd stays open. The same open is tried here first: when this
// process cannot reach the file by that name (no /proc, or one that is not
// this system's), RuntimeError held_file_unreachable says so in words,
// before any tool is handed it.
QString held_file_path(int fd);

// held_file_path of the file the claim created: what the checks of a
// finished copy read, so that nothing put at the partial name can stall or
// mislead them.
QString claimed_file_path(const PartClaim& claim);

// Runs check, the check of a finished copy, and turns a TempFolderFull, a
// ToolStopped or a TimeoutExpired of it into CopyUnchecked (that error
// nested), which run_part_job answers by keeping the copy. When cancel is
// set by then, the tool was stopped by the cancel: Cancelled instead.
// Everything else goes on unchanged.
void check_copy(const std::function<void()>& check, const CancelEvent* cancel = nullptr);

// Raises RuntimeError part_replaced_message when the entry at claim.part is
// not the file the claim created (another file, a link, or none at all). A
// job calls it around each run of a tool, so that neither a tool's failure
// nor the check is judged on what took the file's place.
void check_part_is_claimed(const PartClaim& claim);

// Runs work (which fills and checks claim.part), then renames the partial
// file to claim.final (or the next free name) and returns the path the copy
// has now. Whatever work or the rename raises, the partial file and its
// pending record are released first and the error goes on unchanged; when
// every rename try failed, the file is kept instead and RuntimeError with
// kept_copy's text (the rename's OSError nested inside) is raised. When the
// entry at claim.part is no longer the file claim.id names, whatever work
// raised or returned, the record goes, nothing there is touched and
// RuntimeError part_replaced_message is raised (after a success, also when
// no entry is left). On CopyUnchecked the file is kept and RuntimeError
// unchecked_copy_message is raised.
QString run_part_job(const PartClaim& claim, const std::function<void()>& work, const PartFinish& finish);

// What a cancel in the report stage does to the saved copy.
enum class CancelAfterSave {
    remove_copy,  // the copy is deleted and Cancelled goes on to the caller
    keep_copy,    // the copy stays and the result carries a warning
};

// Runs the report stage of a copy that has its final name (res.output) and
// is the file `copy` (the claim's; a rename keeps it): the fingerprints and
// the report. A failure of any kind adds the warning "The report could not
// be written: " + its words for the user (user_message; the raw text goes to
// the stamping log) and the result stays a success. A cancel
// (Cancelled) deletes the copy, while it is still that file, and goes on, or
// keeps it and adds cancelled_warning, as on_cancel says.
void run_report_stage(JobResult& res, const FileId& copy, const std::function<void()>& stage,
                      CancelAfterSave on_cancel, const QString& cancelled_warning = {});

namespace detail {
// The error of a copy kept unchecked: why the check could not be made,
// then where the copy lies.
QString unchecked_copy_message(const QString& error, const QString& part);
// The error of a partial file that is no longer the file the claim made.
QString part_replaced_message(const QString& part);
// The error of a file held open that cannot be reached as held_file_path;
// why is os_reason's words or our own.
QString held_file_unreachable(const QString& why);
}  // namespace detail

}  // namespace stamp_engine
