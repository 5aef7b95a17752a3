// The sentences of a job's failures in words a user can act on: a folder
// the copy cannot be written into (full, read-only, not ours to write),
// FFmpeg stopped from outside, the temporary folder out of room, and what
// FFmpeg met in a file it could not encode or join (a damaged picture or
// header). Each says what is wrong and what to do, in place of the
// system's "[Errno 28] No space left on device: '...'" or FFmpeg's log.
//
// Thread-safety: pure functions (raise_in_words reads the environment's
// temporary folders).
#pragma once

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/records.h"
#include "stamp_engine/jobs/encode_run.h"

#include <QString>

#include <vector>

namespace stamp_engine {

// The sentence of a copy that could not be written into folder for
// errno_value: ENOSPC and EDQUOT (full), EROFS (read-only), EACCES and
// EPERM (not allowed); "" for any other errno. A long folder is quoted
// shortened in the middle (middle_cut).
QString folder_sentence(int errno_value, const QString& folder);

// For a catch block of a job that writes into out_folder: raises e again,
// of its own class, with folder_sentence when its errno has one (a file in
// the temporary folder that ran out of room is TempFolderFull instead; a
// refusal to write counts only on the way into out_folder). Any other
// error, TempFolderFull included, is raised again unchanged.
[[noreturn]] void raise_in_words(const OSError& e, const QString& out_folder);

// The words of a finished copy that kept its partial name because every
// rename failed: "Could not rename the finished copy: <os_reason>." for
// the last error's errno, in place of its system text, which stays in the
// error (nested under the job's), for the diagnostic log.
QString rename_failure_words(const OSError& e);

// The sentence of an encode FFmpeg failed on the original: COULD_NOT_DECODE,
// then what its log says it met (input_trouble, with sound the original's
// audio tracks: parts of the picture, of the sound or of both that could
// not be decoded, a damaged header, or nothing known) and what to do.
// FFmpeg's own words are never quoted; they go with the error to the log.
QString could_not_decode_sentence(const QString& log, const std::vector<AudioStream>& sound = {});

// The sentence of a join FFmpeg failed: "FFmpeg could not join the
// videos.", then what its log says it met in the stamped copies and what
// to do, without FFmpeg's own words.
QString could_not_join_sentence(const QString& log);

// The sentence of a failed FFmpeg run that is neither the file's fault nor
// the encoder's: FFmpeg ended by a signal or told to stop (SIGTERM or
// SIGINT make it exit with 255 and print nothing), or no room or no write
// access in out_folder. "" otherwise.
QString ffmpeg_outside_trouble(const FfmpegRun& run, const QString& out_folder);

}  // namespace stamp_engine
