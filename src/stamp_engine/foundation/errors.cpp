#include "stamp_engine/foundation/errors.h"

#include "stamp_engine/foundation/constants.h"

#include <cerrno>
#include <cstring>
#include <typeinfo>

namespace stamp_engine {

namespace {

QString errno_text(int e) {
    char buf[256];
    // GNU strerror_r returns the text, possibly not in buf.
    const char* text = strerror_r(e, buf, sizeof buf);
    return QString::fromLocal8Bit(text);
}

QString os_message(int e, const QString& strerror_text, const QString& filename) {
    QString m = QStringLiteral("[Errno %1] %2").arg(e).arg(strerror_text);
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
    return QStringLiteral("Krono Frame needs the free OpenH264 video codec from Cisco to read and write "
                          "video. Connect to the internet once and choose Download when Krono Frame asks "
                          "(about 1 MB).");
}

// The name the user knows a tool by: FFmpeg and FFprobe as they write
// themselves, any other program by its file name.
QString tool_name(const QStringList& args) {
    const QString program = args.isEmpty() ? QString() : args.first();
    const QString name = program.mid(program.lastIndexOf(QLatin1Char('/')) + 1);
    if (name == QLatin1String("ffprobe")) return QStringLiteral("FFprobe");
    if (name == QLatin1String("ffmpeg")) return QStringLiteral("FFmpeg");
    return name.isEmpty() ? QStringLiteral("A program") : name;
}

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

Error::Error(QString message) : message_(std::move(message)), utf8_(message_.toStdString()) {}

OSError::OSError(int errno_value, QString message, QString filename)
    : Error(message.isEmpty() ? os_message(errno_value, errno_text(errno_value), filename) : message),
      errno_(errno_value),
      strerror_(errno_text(errno_value)),
      filename_(std::move(filename)) {}

FileNotFoundError::FileNotFoundError(QString sentence) : OSError(ENOENT, std::move(sentence)) {}

TempFolderFull::TempFolderFull(const QString& folder)
    : OSError(ENOSPC,
              QStringLiteral("The temporary folder ") + folder +
                  QStringLiteral(" is full, so Krono Frame could not keep what FFmpeg or FFprobe wrote there. "
                                 "Free some space in it (or point TMPDIR at a folder with room) and try again."),
              folder) {}

void raise_os_error(int e, const QString& filename) {
    raise_os_sentence(e, os_message(e, errno_text(e), filename), filename);
}

void raise_os_sentence(int e, const QString& msg, const QString& filename) {
    switch (e) {
    case ENOENT: throw FileNotFoundError(e, msg, filename);
    case EEXIST: throw FileExistsError(e, msg, filename);
    case EACCES:
    case EPERM: throw PermissionError(e, msg, filename);
    case ENOTDIR: throw NotADirectoryError(e, msg, filename);
    default: throw OSError(e, msg, filename);
    }
}

NoEncoder::NoEncoder(const QString& detail)
    : RuntimeError(detail.isEmpty() ? NO_ENCODER_MESSAGE
                                    : NO_ENCODER_MESSAGE + QStringLiteral("\n\n(FFmpeg said: ") + detail +
                                          QLatin1Char(')')) {}

ToolStopped::ToolStopped(QString message, QString tool, int returncode)
    : ValueError(std::move(message)), tool_(std::move(tool)), returncode_(returncode) {}

ToolFailed::ToolFailed(const QString& message, QString log) : RuntimeError(message), log_(std::move(log)) {}

CodecMissing::CodecMissing(QString state)
    : FileNotFoundError(codec_sentence(state)), state_(std::move(state)) {}

TimeoutExpired::TimeoutExpired(QStringList args, double timeout)
    : Error(no_answer(args, timeout, {}) +
            QStringLiteral(" The file may be on a slow or stalled drive; try again, or copy the file to this "
                           "computer first.")),
      args_(std::move(args)),
      timeout_(timeout) {}

QString TimeoutExpired::what_happened(const QString& doing) const { return no_answer(args_, timeout_, doing); }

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
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text.isEmpty() ? kind : kind + QStringLiteral(": ") + text;
}

}  // namespace stamp_engine
