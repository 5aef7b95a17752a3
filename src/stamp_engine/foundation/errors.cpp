/*
 * Turns errno values, library exceptions and tool failures into typed exceptions whose text a user
 * can read. The constructors build the sentence once, when the error is made; the raise functions
 * choose the class from the errno value. At the other end, user_message picks the words for the
 * window, while error_kind, error_message and describe_error give the raw form for logs. The two
 * ends are tied by the "[Errno " prefix: a message that begins with it counts as the system's text
 * and is reworded before it is shown.
 */
#include "stamp_engine/foundation/errors.h"

#include "stamp_engine/foundation/constants.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>
#include <typeinfo>

namespace stamp_engine {

namespace {

// Reads the number passed in, not the global errno, so calls made since the failure cannot change
// the answer. The text is copied into a QString before buf goes out of scope.
QString errno_text(int e) {
    char buf[256];
    // GNU strerror_r returns the text, possibly not in buf.
    const char* text = strerror_r(e, buf, sizeof buf);
    return QString::fromLocal8Bit(text);
}

// For example, 2 with "/v/a.mp4" gives "[Errno 2] No such file or directory: '/v/a.mp4'". The
// opening "[Errno " is what in_system_words looks for, so the two must change together.
QString os_message(int e, const QString& strerror_text, const QString& filename) {
    QString m = QStringLiteral("[Errno %1] %2").arg(e).arg(strerror_text);
    // The name goes in through an arg call of its own, so a "%1" or "%2" inside a file name is not
    // taken for a placeholder.
    if (!filename.isEmpty()) m += QStringLiteral(": '%1'").arg(filename);
    return m;
}

QString codec_sentence(const QString& state) {
    if (state == QLatin1String("unsupported"))
        return QStringLiteral("Cisco publishes no OpenH264 video codec for this processor, so Krono Frame "
                              "cannot write video on this computer.");
    if (state == QLatin1String("disabled"))
        return QStringLiteral("The OpenH264 video codec is turned off, so Krono Frame cannot read or write "
                              "video. Turn it back on in About.");
    // The fallback for "missing" and for any state not matched above.
    return QStringLiteral("Krono Frame needs the free OpenH264 video codec from Cisco to read and write "
                          "video. Connect to the internet once and choose Download when Krono Frame asks "
                          "(about 1 MB).");
}

// The name the user knows a tool by: FFmpeg and FFprobe as they write
// themselves, any other program by its file name.
QString tool_name(const QStringList& args) {
    const QString program = args.isEmpty() ? QString() : args.first();
    // "/usr/bin/ffprobe" has its last slash at 8, so mid(9) leaves "ffprobe". Without a slash
    // lastIndexOf gives -1, and mid(0) keeps the whole name. An empty command or a trailing slash
    // leaves nothing, which becomes "A program" below.
    const QString name = program.mid(program.lastIndexOf(QLatin1Char('/')) + 1);
    if (name == QLatin1String("ffprobe")) return QStringLiteral("FFprobe");
    if (name == QLatin1String("ffmpeg")) return QStringLiteral("FFmpeg");
    return name.isEmpty() ? QStringLiteral("A program") : name;
}

// Shared by the exception's message and what_happened, so both word the time-out alike. With
// ffprobe, 120 and "reading the file" it gives "FFprobe did not answer within 120 seconds reading
// the file, so Krono Frame stopped it."
QString no_answer(const QStringList& args, double timeout, const QString& doing) {
    return tool_name(args) + QStringLiteral(" did not answer within ") + QString::number(timeout) +
           (timeout == 1 ? QStringLiteral(" second") : QStringLiteral(" seconds")) +
           (doing.isEmpty() ? QString() : QLatin1Char(' ') + doing) + QStringLiteral(", so Krono Frame stopped it.");
}

}  // namespace

const QString NO_ENCODER_MESSAGE =
    IS_MAC ? QStringLiteral("The Mac's built-in video encoder (VideoToolbox) did not work, so Krono Frame cannot "
                            "write the stamped copy. Restart the Mac and try again; if it still fails, contact ") +
                 qs(SUPPORT_EMAIL) + QStringLiteral(".")
           : QStringLiteral("The OpenH264 video encoder (downloaded from Cisco) did not work, so Krono Frame "
                            "cannot write the stamped copy. In About, turn OpenH264 off and on again, or "
                            "reinstall Krono Frame; if it still fails, contact ") +
                 qs(SUPPORT_EMAIL) + QStringLiteral(".");

// The UTF-8 copy is kept in the object because what() returns a pointer into it. It is made from
// the member, not the moved-from parameter, which works because message_ is declared before utf8_.
Error::Error(QString message) : message_(std::move(message)), utf8_(message_.toStdString()) {}

Error::Error(QString message, QString detail)
    : message_(std::move(message)), detail_(std::move(detail)), utf8_(message_.toStdString()) {}

// An empty message is replaced by the system's words, so such an error is later reworded by
// user_message. The base class reads filename before the last initialiser moves it away; that
// order follows from the language, not from the order written here.
OSError::OSError(int errno_value, QString message, QString filename)
    : Error(message.isEmpty() ? os_message(errno_value, errno_text(errno_value), filename) : message),
      errno_(errno_value),
      strerror_(errno_text(errno_value)),
      filename_(std::move(filename)) {}

QString OSError::system_text() const { return os_message(errno_, strerror_, filename_); }

// Judged by the text alone, so a sentence of ours must not begin with this prefix, or user_message
// would replace it.
bool OSError::in_system_words() const noexcept { return message().startsWith(QLatin1String("[Errno ")); }

// No path is passed on, so filename() is empty and the sentence itself must name whatever is
// missing.
FileNotFoundError::FileNotFoundError(QString sentence) : OSError(ENOENT, std::move(sentence)) {}

TempFolderFull::TempFolderFull(const QString& folder)
    : OSError(ENOSPC,
              QStringLiteral("The temporary folder ") + folder +
                  QStringLiteral(" is full, so Krono Frame could not keep what FFmpeg or FFprobe wrote there. "
                                 "Free some space in it (or point TMPDIR at a folder with room) and try again."),
              folder) {}

// The text is never empty and starts with "[Errno ", so the thrown error is one that user_message
// words afresh from its number and path.
void raise_os_error(int e, const QString& filename) {
    raise_os_sentence(e, os_message(e, errno_text(e), filename), filename);
}

// Callers catch by class, so the number decides the type and msg only the words. An empty msg ends
// up as the system's text, through the OSError constructor.
void raise_os_sentence(int e, const QString& msg, const QString& filename) {
    switch (e) {
    case ENOENT: throw FileNotFoundError(e, msg, filename);
    case EEXIST: throw FileExistsError(e, msg, filename);
    case EACCES:
    case EPERM: throw PermissionError(e, msg, filename);
    case ENOTDIR: throw NotADirectoryError(e, msg, filename);
    // ENOSPC lands here too: the number alone cannot tell a full temporary folder from any other
    // full drive, so TempFolderFull has to be thrown by name.
    default: throw OSError(e, msg, filename);
    }
}

// NoEncoder(detail), which reads FFmpeg's log, is defined with that reading
// (ffmpeg_log.cpp): the errors are the layer every unit builds on.

NoEncoder::NoEncoder(const QString& detail, const QString& why)
    : RuntimeError(why.isEmpty() ? NO_ENCODER_MESSAGE : NO_ENCODER_MESSAGE + QStringLiteral("\n\n") + why, detail) {}

ToolStopped::ToolStopped(QString message, QString tool, int returncode)
    : ValueError(std::move(message)), tool_(std::move(tool)), returncode_(returncode) {}

ToolFailed::ToolFailed(const QString& message, QString log) : RuntimeError(message), log_(std::move(log)) {}

CodecMissing::CodecMissing(QString state)
    : FileNotFoundError(codec_sentence(state)), state_(std::move(state)) {}

// The base class builds its message from args before args_ takes the list over, so the move does
// not empty what no_answer reads.
TimeoutExpired::TimeoutExpired(QStringList args, double timeout)
    : Error(no_answer(args, timeout, {}) +
            QStringLiteral(" The file may be on a slow or stalled drive; try again, or copy the file to this "
                           "computer first.")),
      args_(std::move(args)),
      timeout_(timeout) {}

QString TimeoutExpired::what_happened(const QString& doing) const { return no_answer(args_, timeout_, doing); }

namespace {

// The two halves of os_sentence. The reason follows a colon, so it starts in lower case and has no
// full stop; the advice is a complete sentence. A null reason marks a number without words of its
// own.
struct OsWords {
    const char* reason;
    const char* advice;
};

OsWords os_words(int e) {
    switch (e) {
    case ENOENT:
        return {"it is not there (any more)",
                "Check that it was not moved, renamed or deleted and that its drive is connected, then try again."};
    case EACCES:
    case EPERM:
        return {"the system does not allow Krono Frame to use it",
                "Check its permissions, or choose another place, and try again."};
    case ENOSPC:
    // A used-up quota is told as a full drive, since freeing space helps in both cases.
    case EDQUOT: return {"its drive is full", "Free some space on that drive and try again."};
    case EROFS: return {"its drive is read-only", "Choose a place on a drive that can be written and try again."};
    case EEXIST: return {"something with that name is already there", "Move or rename it and try again."};
    case EISDIR: return {"it is a folder, not a file", "Check the name and try again."};
    case ENOTDIR: return {"part of its path is a file, not a folder", "Check the path and try again."};
    case ENAMETOOLONG:
        return {"its name is too long for the drive", "Use a shorter name or folder and try again."};
    case ELOOP: return {"its path leads through too many links", "Check the path and try again."};
    case ENOEXEC:
        return {"it is not a program this system can run", "Reinstall Krono Frame and try again."};
    case EBUSY:
    case ETXTBSY: return {"another program is using it", "Close that program and try again."};
    case EIO:
        return {"its drive could not read or write it",
                "The drive may be damaged or disconnected; check it and try again."};
    case EFBIG: return {"it is too large for its drive", "Choose a place on another drive and try again."};
    case ENOMEM: return {"there was not enough memory", "Close other programs and try again."};
    case EMFILE:
    case ENFILE: return {"too many files are open", "Close other programs and try again."};
    case ENODEV:
    case ENXIO:
    case ESTALE:
    case ENOTCONN:
    case ETIMEDOUT:
    case EHOSTDOWN:
    case EHOSTUNREACH:
        return {"its drive is not reachable",
                "If it is on a network or removable drive, connect that drive again and try again."};
    default: return {nullptr, "Try again; if it keeps happening, please tell us (Report a Problem)."};
    }
}

const QString UNEXPECTED = QStringLiteral(
    "Something unexpected went wrong inside Krono Frame. Try again; if it happens again, please tell us "
    "(Report a Problem).");

}  // namespace

QString os_reason(int e) {
    const OsWords w = os_words(e);
    // A number not in the table still leaves a trace for a report: 9999 gives "the system refused
    // (error code 9999)".
    return w.reason ? QString::fromLatin1(w.reason)
                    : QStringLiteral("the system refused (error code ") + QString::number(e) + QLatin1Char(')');
}

// ENOSPC on "/v/a.mp4" reads "Krono Frame could not use /v/a.mp4: its drive is full. Free some
// space on that drive and try again."
QString os_sentence(int e, const QString& path) {
    const QString what = path.isEmpty() ? QStringLiteral("a file it needed") : path;
    return QStringLiteral("Krono Frame could not use ") + what + QStringLiteral(": ") + os_reason(e) +
           QStringLiteral(". ") + QString::fromLatin1(os_words(e).advice);
}

// The tests run from the narrowest case outward. An OSError is also an Error, so its system text
// must be caught before the general branch would return it unchanged.
QString user_message(const std::exception& e) {
    if (const auto* os = dynamic_cast<const OSError*>(&e)) {
        // The system's own form, as raise_os_error words it: told afresh.
        if (os->in_system_words()) return os_sentence(os->errno_value(), os->filename());
    }
    if (const auto* err = dynamic_cast<const Error*>(&e)) {
        // A message of blanks alone counts as no words, as with Cancelled, which carries none.
        if (!err->message().trimmed().isEmpty()) return err->message();
        return UNEXPECTED;
    }
    if (dynamic_cast<const std::bad_alloc*>(&e))
        return QStringLiteral("Krono Frame ran out of memory. Close other programs and try again.");
    if (const auto* sys = dynamic_cast<const std::system_error*>(&e)) {
        // Only in these two categories is the value read as an errno. Another category numbers its
        // errors its own way, so looking those up in os_words would give a wrong reason; they fall
        // through to UNEXPECTED.
        if (sys->code().category() == std::generic_category() || sys->code().category() == std::system_category())
            return os_sentence(sys->code().value(), {});
    }
    return UNEXPECTED;
}

QString error_kind(const std::exception& e) {
    if (auto* err = dynamic_cast<const Error*>(&e)) return QString::fromLatin1(err->kind());
    return QStringLiteral("Exception");
}

QString error_message(const std::exception& e) {
    if (auto* err = dynamic_cast<const Error*>(&e)) return err->message();
    return QString::fromUtf8(e.what());
}

QString describe_error(const std::exception& e) {
    const QString kind = error_kind(e);
    QString text = error_message(e);
    // Keeps the result on one line, since messages such as NO_ENCODER_MESSAGE with a reason
    // contain line breaks.
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text.isEmpty() ? kind : kind + QStringLiteral(": ") + text;
}

}  // namespace stamp_engine
