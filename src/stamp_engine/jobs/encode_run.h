// One long FFmpeg run (a stamped copy's encode or a join) watched to its
// end: FFmpeg's "-progress pipe:1" blocks are read on a reader thread and
// turned into progress reports (fraction done, seconds left, status text),
// the caller's cancel event kills the child the moment it is set (it wakes
// every wait of the run), and the exit code
// comes back with FFmpeg's standard error, which went to "ffmpeg_err.txt"
// in the working folder. The run judges nothing: the caller decides what a
// non-zero exit code or an error text means.
//
// The exit code of a child that was killed or crashed is never 0 (a signal
// gives its negative number), so such a run can never pass for a finished
// encode.
//
// Thread-safety: runs may go on at once on different threads, each with its
// own working folder. Each run starts exactly one reader thread of its own
// and joins it before it returns or raises; progress calls are made on the
// caller's thread, in FFmpeg's order. The cancel event may be set from any
// thread.
#pragma once

#include "stamp_engine/foundation/cancel_event.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace stamp_engine {

// The engine's progress report: (fraction done 0..1, seconds left or -1
// while there is no estimate, status text). Called on the job's thread.
using ProgressFn = std::function<void(double fraction, double seconds_left, const QString& status)>;

// The name of FFmpeg's error file in the working folder.
inline constexpr const char* FFMPEG_ERR_FILE = "ffmpeg_err.txt";

// What an FFmpeg run gives back.
struct FfmpegRun {
    int returncode = 0;  // 0 for success; negative signal number when killed
    QString err;         // FFmpeg's whole standard error, without OS noise
    bool operator==(const FfmpegRun&) const = default;
};

// Runs cmd (element 0 the FFmpeg path) in workdir until it ends. duration
// is the expected output length in seconds (0 or less: no reports); enc
// only names the encoder in the status text "Encoding with <label>".
// output_fd, when given, is passed to FFmpeg under its own number, for a
// command whose output is /proc/self/fd/<output_fd> (run_ffmpeg_into, part_job.h).
//
// Raises the OSError of an error file that cannot be created or of a child
// that cannot start; Cancelled when cancel was seen set (the child is then
// killed and reaped, also when FFmpeg had already finished); and whatever
// progress raises (the child is killed and reaped first).
FfmpegRun _run_ffmpeg(const QStringList& cmd, double duration, const QString& workdir,
                      const ProgressFn& progress, const CancelEvent& cancel, const QString& enc,
                      int output_fd = -1);

// err without the lines of macOS device-matching noise (detail::OS_NOISE); err
// itself when it holds none.
QString _drop_os_noise(const QString& err);

namespace detail {

// A line of macOS device-matching noise in FFmpeg's error text.
const QRegularExpression& OS_NOISE();

// One progress line split into key and value: trimmed, cut at the first
// "="; a line without "=" is all key.
struct ProgressField {
    QString key;
    QString value;
    bool operator==(const ProgressField&) const = default;
};
ProgressField split_progress_line(const QString& line);

// A progress report worked out from one line.
struct ProgressPoint {
    double fraction = 0.0;
    double seconds_left = -1.0;
    bool operator==(const ProgressPoint&) const = default;
};

// The report that one "-progress" line gives for an output of duration
// seconds, elapsed seconds after the child started: only "out_time_us"
// with a whole number counts (a negative time is 0, the fraction is at most
// 1, and seconds left is -1 up to a fraction of 0.01); every other line,
// and any line when duration is 0 or less, gives nothing.
std::optional<ProgressPoint> progress_from_line(const QString& line, double duration, double elapsed);

}  // namespace detail

}  // namespace stamp_engine
