/*
 * Turns system errors and failed FFmpeg runs into sentences for the user. folder_sentence is the
 * shared table from an errno to words about the output folder; raise_in_words uses it for errors
 * of our own file calls and ffmpeg_outside_trouble for FFmpeg's, and both take its empty result to
 * mean that the folder is not the cause. The sentences about decoding and joining depend instead
 * on what input_trouble makes of FFmpeg's log. raise_in_words must run while the error is being
 * handled, because it raises the current exception again with a bare throw.
 */
#include "stamp_engine/jobs/failure_words.h"

#include "stamp_engine/foundation/ffmpeg_log.h"
#include "stamp_engine/foundation/file_io.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/foundation/runner.h"

#include <cerrno>
#include <csignal>
#include <utility>

namespace stamp_engine {

namespace {

// FFmpeg's exit status for an error code: the low byte of its negative
// errno (228 for ENOSPC).
constexpr int ffmpeg_status_of(int errno_value) { return (256 - errno_value) & 0xff; }

// SIGTERM and SIGINT make FFmpeg end its run and exit with this status.
constexpr int FFMPEG_TOLD_TO_STOP = 255;

// Compares the paths as text, without resolving links or "..". The added slash keeps /a/bc from
// counting as inside /a/b, and an empty folder contains nothing.
bool inside(const QString& path, const QString& folder) {
    return !folder.isEmpty() && (path == folder || path.startsWith(folder + QLatin1Char('/')));
}

// Starts in lower case because it continues a sentence after "or".
const QString WHERE_TO_SAVE = QStringLiteral("choose another folder under Save > This folder");

}  // namespace

QString folder_sentence(int e, const QString& path) {
    // A long folder is quoted shortened in its middle, so that the reason
    // after it is never cut off.
    const QString folder = middle_cut(path);
    switch (e) {
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("The folder ") + folder +
               QStringLiteral(" has no room left, so the stamped copy could not be saved there. Free some space "
                              "on that drive, or ") +
               WHERE_TO_SAVE + QStringLiteral(", and try again.");
    case EROFS:
        return QStringLiteral("The folder ") + folder +
               QStringLiteral(" is on a read-only drive, so the stamped copy cannot be saved there. ") +
               QStringLiteral("Choose another folder under Save > This folder and try again.");
    case EACCES:
    case EPERM:
        return QStringLiteral("Krono Frame may not write into the folder ") + folder +
               QStringLiteral(". Choose another folder under Save > This folder, or allow writing there, and "
                              "try again.");
    // raise_in_words tests for this empty string to raise the error again unchanged, so a new
    // errno needs a case of its own to get words.
    default:
        return {};
    }
}

void raise_in_words(const OSError& e, const QString& out_folder) {
    // Already carries its own meaning, so it must not be reworded by errno below. A bare throw
    // keeps the exception's real class, which throwing e would cut down to OSError.
    if (dynamic_cast<const TempFolderFull*>(&e)) throw;
    const int code = e.errno_value();
    const QString file = e.filename();
    // Tested both ways round: the file may lie in out_folder, or be a parent of it, as when /a/b
    // fails on the way to /a/b/c. An error without a file name is not ours, since inside is false
    // for an empty string either way.
    const bool ours = inside(file, out_folder) || inside(out_folder, file);
    // A file in the output folder is left out here even if that folder lies within a temporary
    // one, so the user reads about the folder they chose.
    if ((code == ENOSPC || code == EDQUOT) && !ours) {
        for (const std::string& dir : temp_folders()) {
            const QString temp = fs_decode(dir);
            // Nesting keeps the system's error inside the new one, so its errno and file are still
            // there for whoever unpacks it.
            if (inside(file, temp)) std::throw_with_nested(TempFolderFull(temp));
        }
    }
    // Being refused a file elsewhere (the original, a tool) is no word
    // about the output folder.
    if ((code == EACCES || code == EPERM) && !ours) throw;
    // A full disk whose file is in none of the temporary folders, or has no name, also arrives
    // here and is worded for out_folder.
    const QString sentence = folder_sentence(code, out_folder);
    if (sentence.isEmpty()) throw;
    raise_os_sentence(code, sentence, file);
}

QString rename_failure_words(const OSError& e) {
    return QStringLiteral("Could not rename the finished copy: ") + os_reason(e.errno_value()) + QLatin1Char('.');
}

QString could_not_decode_sentence(const QString& log, const std::vector<AudioStream>& sound) {
    // What of the file could not be decoded, in "Parts of its ...".
    const auto damaged = [](const char* parts) {
        // The argument must fit after "Parts of its": "picture and of its sound" gives "Parts of
        // its picture and of its sound could not be decoded".
        return QStringLiteral("Parts of its ") + QLatin1String(parts) +
               QStringLiteral(" could not be decoded: the file is damaged there. Copy it from the camera or card "
                              "again, or see whether it plays in a video player.");
    };
    QString what;
    // There is no default, and each case sets what. A new InputTrouble value needs a case here, or
    // the sentence would stop after COULD_NOT_DECODE.
    switch (input_trouble(log, sound)) {
    case InputTrouble::damaged_picture: what = damaged("picture"); break;
    case InputTrouble::damaged_picture_and_sound: what = damaged("picture and of its sound"); break;
    case InputTrouble::damaged_sound: what = damaged("sound"); break;
    case InputTrouble::damaged_header:
        what = QStringLiteral("Its header is damaged, as in a recording cut short. Copy it from the camera or card "
                              "again, or try a video repair tool.");
        break;
    case InputTrouble::unknown:
        what = QStringLiteral("Copy it from the camera or card again, or see whether it plays in a video player; "
                              "if it plays, please tell us (Report a Problem).");
        break;
    }
    return COULD_NOT_DECODE + QLatin1Char(' ') + what;
}

QString could_not_join_sentence(const QString& log) {
    const QString failed = QStringLiteral("FFmpeg could not join the videos. ");
    const auto damaged = [&](const char* parts) {
        return failed + QStringLiteral("Parts of a stamped copy's ") + QLatin1String(parts) +
               QStringLiteral(" could not be decoded. Stamp the videos again, then join.");
    };
    // The log is read without any list of audio tracks here. An unknown cause leaves the switch
    // and gets the general advice at the end.
    switch (input_trouble(log)) {
    case InputTrouble::damaged_picture: return damaged("picture");
    case InputTrouble::damaged_picture_and_sound: return damaged("picture and of its sound");
    case InputTrouble::damaged_sound: return damaged("sound");
    case InputTrouble::damaged_header:
        return failed + QStringLiteral("A stamped copy could not be read back: its header is damaged. Stamp the "
                                       "videos again, then join.");
    case InputTrouble::unknown: break;
    }
    return failed + QStringLiteral("Try again; if it fails again, please tell us (Report a Problem).");
}

QString ffmpeg_outside_trouble(const FfmpegRun& run, const QString& out_folder) {
    const int rc = run.returncode;
    // A negative status is the number of the signal that ended FFmpeg. Status 255 counts as being
    // stopped only when reason_line finds nothing in the log; with a reason there it is an
    // ordinary failure and goes on to the checks below.
    if (rc == -SIGTERM || rc == -SIGINT || (rc == FFMPEG_TOLD_TO_STOP && reason_line(run.err).isEmpty()))
        return QStringLiteral("FFmpeg was stopped by another program or by the system before the stamped copy "
                              "was finished. Nothing is wrong with the original; try again.");
    // The remaining signals, such as SIGKILL (-9) or SIGSEGV (-11). This must come after the test
    // above, which gives SIGTERM and SIGINT their own words.
    if (rc < 0) return stopped_unexpectedly(QStringLiteral("FFmpeg"), rc);
    // FFmpeg words an error code as the C library does in its own (the C)
    // locale; the exit status alone counts only when it said nothing.
    const bool silent = run.err.trimmed().isEmpty();
    // Each errno is paired with the C library's English text for it, so one pass can look for
    // either the words or the exit status.
    for (const auto& [code, words] : {std::pair{ENOSPC, "No space left on device"},
                                      std::pair{EDQUOT, "Disk quota exceeded"},
                                      std::pair{EROFS, "Read-only file system"}}) {
        // The words count wherever they stand in the log. For a silent run the status is compared
        // instead: EROFS is 30, so (256 - 30) & 0xff gives 226.
        if (run.err.contains(QLatin1String(words)) || (silent && rc == ffmpeg_status_of(code)))
            return folder_sentence(code, out_folder);
    }
    return {};
}

}  // namespace stamp_engine
