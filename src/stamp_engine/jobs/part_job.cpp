#include "stamp_engine/jobs/part_job.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/event_log.h"
#include "stamp_engine/foundation/file_io.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/jobs/failure_words.h"
#include "stamp_engine/jobs/pending.h"

#include <cerrno>
#include <exception>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace stamp_engine {

namespace {
const QString NO_VERDICT = QStringLiteral(" That says nothing about the copy or the original.");

// Whether an entry stands at the partial name that is not the file the
// claim created. No entry at all is not that: nothing is there to spare.
bool taken_by_another(const PartClaim& claim) {
    return lexists(claim.part) && regular_file_id(claim.part) != claim.id;
}

int claimed_fd(const PartClaim& claim) { return claim.held ? claim.held->get() : -1; }

void empty_claimed_file(const PartClaim& claim) {
    int r;
    do r = ::ftruncate(claimed_fd(claim), 0);
    while (r != 0 && errno == EINTR);
    if (r != 0) raise_os_error(errno, claim.part);
}

}  // namespace

FfmpegRun run_ffmpeg_into(const PartClaim& claim, const std::function<QStringList(const QString& output)>& command,
                          double duration, const QString& workdir, const ProgressFn& progress,
                          const CancelEvent& cancel, const QString& enc) {
    check_part_is_claimed(claim);
    empty_claimed_file(claim);
    const int fd = claimed_fd(claim);
    FfmpegRun run = _run_ffmpeg(command(QStringLiteral("/proc/self/fd/") + QString::number(fd)), duration, workdir,
                                progress, cancel, enc, fd);
    check_part_is_claimed(claim);
    return run;
}

long long claimed_size(const PartClaim& claim) {
    struct stat sb {};
    if (::fstat(claimed_fd(claim), &sb) != 0) raise_os_error(errno, claim.part);
    return static_cast<long long>(sb.st_size);
}

QString held_file_path(int fd) {
    // Not /proc/<getpid()>: in a process namespace whose /proc is the
    // outer one, that number names another process.
    const QString path = QStringLiteral("/proc/self/fd/") + QString::number(fd);
    UniqueFd again = open_fd(fs_encode(path), O_RDONLY | O_NONBLOCK);
    if (!again) {
        const int e = errno;
        throw RuntimeError(detail::held_file_unreachable(os_reason(e)), OSError(e, {}, path).system_text());
    }
    const std::optional<FileId> held = regular_file_id(fd);
    if (!held || regular_file_id(again.get()) != held)
        throw RuntimeError(detail::held_file_unreachable(QStringLiteral("it leads to another file there")), path);
    return path;
}

QString claimed_file_path(const PartClaim& claim) { return held_file_path(claimed_fd(claim)); }

void check_part_is_claimed(const PartClaim& claim) {
    if (regular_file_id(claim.part) != claim.id) throw RuntimeError(detail::part_replaced_message(claim.part));
}

void check_copy(const std::function<void()>& check, const CancelEvent* cancel) {
    // A tool killed by the cancel (the window's close kills every child)
    // is a cancel, never a check that could not run.
    const auto stop_if_cancelled = [cancel] {
        if (cancel && cancel->is_set()) throw Cancelled();
    };
    try {
        check();
    } catch (const TempFolderFull& e) {
        std::throw_with_nested(CopyUnchecked(e.message()));
    } catch (const ToolStopped& e) {
        stop_if_cancelled();
        std::throw_with_nested(CopyUnchecked(e.tool() + QStringLiteral(" stopped unexpectedly (") +
                                             ended_by_signal(e.returncode()) +
                                             QStringLiteral(") while it checked the stamped copy.") + NO_VERDICT));
    } catch (const TimeoutExpired& e) {
        stop_if_cancelled();
        std::throw_with_nested(
            CopyUnchecked(e.what_happened(QStringLiteral("while it checked the stamped copy")) + NO_VERDICT));
    }
}

QString run_part_job(const PartClaim& claim, const std::function<void()>& work, const PartFinish& finish) {
    bool keep_partial = false;
    try {
        work();
        // Only the file this claim created is given the final name.
        check_part_is_claimed(claim);
        try {
            // Renames without replacing anything and drops the pending record.
            return _finish_part(claim.part, finish.src, claim.final, finish.cancel, finish.next_name);
        } catch (const OSError& e) {
            // The finished, checked copy stays under its partial name for
            // the user to rename; _finish_part dropped its record, so no
            // later start deletes it.
            keep_partial = true;
            std::throw_with_nested(RuntimeError(finish.kept_copy(rename_failure_words(e), claim.part)));
        }
    } catch (const CopyUnchecked& e) {
        // The copy was made; only the output of its check was lost. It is
        // kept for the user, without its record so that no later start
        // deletes it, unless something else took its place meanwhile.
        if (regular_file_id(claim.part) != claim.id) {
            _pending_remove(claim.part);
            throw RuntimeError(detail::part_replaced_message(claim.part));
        }
        _pending_remove(claim.part);
        std::throw_with_nested(RuntimeError(detail::unchecked_copy_message(e.message(), claim.part)));
    } catch (...) {
        if (keep_partial) throw;
        // An entry put in the partial file's place meanwhile (another file,
        // a link) is not ours to rename, nor to delete, and loses its record
        // so that no later start deletes it either. Whatever failed, the
        // swap is the likely cause: an error about the original or its
        // encode (the check read the other file, FFmpeg lost its output)
        // would blame the wrong thing.
        if (taken_by_another(claim)) {
            _pending_remove(claim.part);
            throw RuntimeError(detail::part_replaced_message(claim.part));
        }
        _release_part(claim.part, claim.id);
        throw;
    }
}

void run_report_stage(JobResult& res, const FileId& copy, const std::function<void()>& stage,
                      CancelAfterSave on_cancel, const QString& cancelled_warning) {
    const QString failed = QStringLiteral("The report could not be written: ");
    try {
        stage();
    } catch (const Cancelled&) {
        if (on_cancel == CancelAfterSave::keep_copy) {
            res.warnings << cancelled_warning;
            return;
        }
        // The caller asked for a reported copy and gets none.
        _silent_remove(res.output, copy);
        throw;
    } catch (const std::exception& e) {
        // Out of memory, say: the saved copy is still whole and checked.
        // The system's or the library's own words go to the log.
        log_failure(file_name_of(res.output) + QStringLiteral(" (report)"), e);
        res.warnings << failed + user_message(e);
    } catch (...) {
        res.warnings << failed + QStringLiteral("an unknown error");
    }
}

namespace detail {

QString unchecked_copy_message(const QString& error, const QString& part) {
    return error + QStringLiteral("\nThe stamped copy could not be checked, so it was kept, unchecked, as:\n") + part;
}

QString held_file_unreachable(const QString& why) {
    return QStringLiteral("Krono Frame could not hand a file it holds open over to FFmpeg through the system's "
                          "/proc folder: ") +
           why + QStringLiteral(". Check that /proc is mounted where Krono Frame runs, then try again.");
}

QString part_replaced_message(const QString& part) {
    return QStringLiteral("The stamped copy was not saved: something else took the place of its partial file "
                          "while it was being made, so Krono Frame renamed nothing and left it alone:\n") +
           part;
}

}  // namespace detail

}  // namespace stamp_engine
