// The engine's one exception hierarchy. Every failure the engine reports is an
// Error whose what() is the sentence the user sees; the families let callers
// catch "any file-system error" or "any bad value" without naming each class.
//
//   Error
//   ├── OSError (errno_value, filename)        an operating-system error
//   │   ├── FileNotFoundError                  ENOENT
//   │   │   └── CodecMissing (state)
//   │   ├── FileExistsError                    EEXIST
//   │   ├── PermissionError                    EACCES / EPERM
//   │   ├── NotADirectoryError                 ENOTDIR
//   │   └── TempFolderFull                     ENOSPC in the temporary folder
//   ├── ValueError                             invalid value
//   │   ├── NotAVideo
//   │   ├── ToolStopped (tool, returncode)     a reading tool was killed
//   │   ├── AmbiguousTime
//   │   └── NonexistentTime
//   ├── RuntimeError
//   │   ├── NoEncoder
//   │   └── ToolFailed (log)                   FFmpeg failed; its log kept
//   ├── TimeoutExpired (args, timeout)
//   └── Cancelled                              belongs to no other family
//
// Thread-safety: the classes are immutable values once thrown.
#pragma once

#include <QString>
#include <QStringList>

#include <exception>
#include <string>

namespace stamp_engine {

class Error : public std::exception {
public:
    explicit Error(QString message = {});
    // detail: what a library, the system or a tool said in its own words,
    // kept beside the sentence for the diagnostic log and never shown.
    Error(QString message, QString detail);
    const char* what() const noexcept override { return utf8_.c_str(); }
    // The sentence for the user, as Unicode text.
    const QString& message() const noexcept { return message_; }
    // The raw words behind the sentence; "" when it has none.
    const QString& detail() const noexcept { return detail_; }
    // A stable one-word name of the error's class, quoted by messages that
    // name the kind of a failure ("OSError", "TimeoutExpired", ...).
    virtual const char* kind() const noexcept { return "Error"; }

private:
    QString message_;
    QString detail_;
    std::string utf8_;
};

class OSError : public Error {
public:
    // message: the system's text; filename: the path involved, if any.
    OSError(int errno_value, QString message, QString filename = {});
    int errno_value() const noexcept { return errno_; }
    const QString& filename() const noexcept { return filename_; }
    // The system's own sentence for errno (strerror), without the path.
    const QString& strerror_text() const noexcept { return strerror_; }
    // The system's own words: "[Errno N] text: 'path'".
    QString system_text() const;
    // Whether the message is those words, not a sentence of ours.
    bool in_system_words() const noexcept;
    const char* kind() const noexcept override { return "OSError"; }

private:
    int errno_;
    QString strerror_;
    QString filename_;
};

class FileNotFoundError : public OSError {
public:
    using OSError::OSError;
    // A not-found error whose text is a sentence of ours, not the system's.
    explicit FileNotFoundError(QString sentence);
    const char* kind() const noexcept override { return "FileNotFoundError"; }
};

class FileExistsError : public OSError {
public:
    using OSError::OSError;
    const char* kind() const noexcept override { return "FileExistsError"; }
};

class PermissionError : public OSError {
public:
    using OSError::OSError;
    const char* kind() const noexcept override { return "PermissionError"; }
};

class NotADirectoryError : public OSError {
public:
    using OSError::OSError;
    const char* kind() const noexcept override { return "NotADirectoryError"; }
};

// The temporary folder, where the tools' output is kept while they run,
// had no room left, so that output is lost or cut short. It says nothing
// about the file being worked on, and no caller may take it for a verdict
// about that file.
class TempFolderFull : public OSError {
public:
    explicit TempFolderFull(const QString& folder);
    const char* kind() const noexcept override { return "TempFolderFull"; }
};

// Throws the OSError subclass that matches errno_value, with the system's
// text, in the form "[Errno N] text: 'path'".
[[noreturn]] void raise_os_error(int errno_value, const QString& filename = {});

// The same subclass, with a sentence of ours as its text.
[[noreturn]] void raise_os_sentence(int errno_value, const QString& sentence, const QString& filename);

class ValueError : public Error {
public:
    using Error::Error;
    const char* kind() const noexcept override { return "ValueError"; }
};

// The file can be read but holds no moving picture.
class NotAVideo : public ValueError {
public:
    using ValueError::ValueError;
    const char* kind() const noexcept override { return "NotAVideo"; }
};

// A reading tool (FFprobe) was killed or crashed before it answered: its
// silence says nothing about the file. The message is the caller's
// sentence; tool and returncode (the negative signal number) say what
// happened, for a caller that words it otherwise. Its kind stays
// "ValueError", as the user was always told.
class ToolStopped : public ValueError {
public:
    ToolStopped(QString message, QString tool, int returncode);
    const QString& tool() const noexcept { return tool_; }
    int returncode() const noexcept { return returncode_; }

private:
    QString tool_;
    int returncode_;
};

// A typed wall time that happens twice (the clocks went back).
class AmbiguousTime : public ValueError {
public:
    using ValueError::ValueError;
    const char* kind() const noexcept override { return "AmbiguousTime"; }
};

// A typed wall time that never happens (the clocks jumped forward).
class NonexistentTime : public ValueError {
public:
    using ValueError::ValueError;
    const char* kind() const noexcept override { return "NonexistentTime"; }
};

class RuntimeError : public Error {
public:
    using Error::Error;
    const char* kind() const noexcept override { return "RuntimeError"; }
};

// The sentence of NoEncoder: no H.264 encoder works on this computer.
extern const QString NO_ENCODER_MESSAGE;

// No H.264 encoder works. The message is NO_ENCODER_MESSAGE, followed by
// the line of FFmpeg's that says why (reason_line, without its "[name @
// 0x...]" prefixes) when detail has one; the whole detail is kept for the
// diagnostic log. (That constructor lives with the reading of FFmpeg's log,
// in ffmpeg_log.cpp, which this unit does not include.)
class NoEncoder : public RuntimeError {
public:
    explicit NoEncoder(const QString& detail = {});
    // When FFmpeg could not even be run for the test: NO_ENCODER_MESSAGE
    // and why, a sentence of ours, in place of a line of FFmpeg's; detail
    // (the error's own words) is kept for the diagnostic log only.
    NoEncoder(const QString& detail, const QString& why);
    const char* kind() const noexcept override { return "NoEncoder"; }
};

// FFmpeg failed on a file. The message is the sentence for the user (with
// at most one line of FFmpeg's own); log is FFmpeg's whole error text,
// which belongs in the diagnostic log, never in the window. Its kind stays
// "RuntimeError".
class ToolFailed : public RuntimeError {
public:
    ToolFailed(const QString& message, QString log);
    const QString& log() const noexcept { return log_; }

private:
    QString log_;
};

// The OpenH264 library is needed and not ready; state is the codec state
// text ("missing", "disabled", "unsupported").
class CodecMissing : public FileNotFoundError {
public:
    explicit CodecMissing(QString state);
    const QString& state() const noexcept { return state_; }
    const char* kind() const noexcept override { return "CodecMissing"; }

private:
    QString state_;
};

// A child ran past the caller's time-out and was killed. The message says
// so in words, naming the tool by the name the user knows ("FFprobe did
// not answer within 120 seconds..."); args keeps the whole command.
class TimeoutExpired : public Error {
public:
    TimeoutExpired(QStringList args, double timeout);
    const QStringList& args() const noexcept { return args_; }
    // "<tool> did not answer within N seconds <doing>, so Krono Frame
    // stopped it." (doing may be empty), for a caller that knows what the
    // tool was doing.
    QString what_happened(const QString& doing = {}) const;
    double timeout() const noexcept { return timeout_; }
    const char* kind() const noexcept override { return "TimeoutExpired"; }

private:
    QStringList args_;
    double timeout_;
};

// The caller's cancel event was set. Carries no text: a cancel is not a
// failure to explain.
class Cancelled : public Error {
public:
    Cancelled() = default;
    const char* kind() const noexcept override { return "Cancelled"; }
};

// What happened to path (a file or folder; "" when none is known) for the
// system's errno_value, and what to do, as one or two sentences: "Krono
// Frame could not use <path>: <os_reason>. <advice>" - never the system's
// own text.
QString os_sentence(int errno_value, const QString& path);
// The middle of that sentence on its own ("its drive is full"), for a
// sentence that names the failed step itself.
QString os_reason(int errno_value);

// The words a user is shown for any exception: an engine error's sentence;
// for an OSError that carries the system's own text ("[Errno N] ..."),
// os_sentence in its place; for any other exception (a library's what())
// and for an error without words, a sentence of what happened. Never a
// kind name, a library's text or the system's. The raw text stays in
// error_message, for the diagnostic log.
QString user_message(const std::exception& e);

// The kind name of any exception: an engine error's kind(), "Exception" for
// any other std::exception.
QString error_kind(const std::exception& e);
// Its text: an engine error's message(), what() of any other. Raw: for the
// logs, not for the window (user_message is for the window).
QString error_message(const std::exception& e);

// One line naming the error's kind and its details, for texts such as
// "could not read the FFmpeg build configuration (...)". Works for any
// exception; a non-engine std::exception is named "Exception".
QString describe_error(const std::exception& e);

}  // namespace stamp_engine
