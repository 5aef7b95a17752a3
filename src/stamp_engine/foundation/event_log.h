// The program's plain-text logs in the data folder: one line per event
// ("%Y-%m-%d %H:%M:%S" local time, two blanks, the message), the file moved
// to "<name>.old" (replacing it) before lines are added to a file larger
// than the limit; when that move fails the lines go to the current file all
// the same. Writing never fails for the caller: a line that cannot be
// written is lost.
//
// The stamping log, stamp.log, keeps what the window does not show of a
// failure (a job, a reading, a preview, the codec download): its sentence
// and the raw words behind it (FFmpeg's whole error text, a library's or the
// system's own message). The problem
// report sends it with the diagnostic log.
//
// Thread-safety: any thread; appends are serialised by a process-wide lock
// so that two threads never both move a log aside.
#pragma once

#include <QString>
#include <QStringList>

#include <exception>

namespace stamp_engine {

inline constexpr qint64 LOG_LIMIT = 262144;

// The stamping log's file name in the data folder.
inline constexpr const char* STAMP_LOG = "stamp.log";
// The most of FFmpeg's error text that one failure adds, in code points:
// its end, where FFmpeg says why it stopped.
inline constexpr qsizetype STAMP_LOG_TOOL_CHARS = 65536;

// Appends each of lines, stamped with the same time, to the log at path.
void append_log_lines(const QString& path, const QStringList& lines, qint64 limit = LOG_LIMIT) noexcept;

// Adds a failure of the job on `what` (a file's name) to the stamping log:
// "<what>: failed: <the sentence on one line>", then, for a ToolFailed,
// each line of FFmpeg's error text as "<what>: FFmpeg: <line>"; the raw
// words the window does not show follow: an error's detail() line by line
// as "<what>: said: <line>", the system's own text of an OSError that
// carries a sentence as "<what>: system: [Errno N] <text>: '<path>'", and
// each nested cause, innermost last, as "<what>: because: <its text>" with
// its own raw words below it.
void log_failure(const QString& what, const std::exception& e) noexcept;

// The same for a failure that came as a sentence and the raw words behind
// it (a network result): "<what>: failed: <sentence>", then each line of
// detail as "<what>: said: <line>".
void log_failure(const QString& what, const QString& sentence, const QString& detail) noexcept;

// Adds what the checks found about a job that succeeded, for the words its
// warnings leave out: "<what>: warning: <finding>" for each finding, then
// the end of FFmpeg's error text (as for a failure) as "<what>: FFmpeg:
// <line>". Nothing when both are empty.
void log_findings(const QString& what, const QStringList& findings, const QString& ffmpeg_text) noexcept;

}  // namespace stamp_engine
