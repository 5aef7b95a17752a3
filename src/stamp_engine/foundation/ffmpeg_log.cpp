#include "stamp_engine/foundation/ffmpeg_log.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/fs_text.h"

#include <QRegularExpression>
#include <QStringList>

#include <initializer_list>

namespace stamp_engine {

const QString COULD_NOT_DECODE =
    QStringLiteral("FFmpeg could not decode this file's video; it may be damaged or incomplete.");

namespace {

// "[vost#0:0/libopenh264 @ 0x55e8f0c1a2c0] " and the like, one or more.
const QRegularExpression& PREFIX_RE() {
    static const QRegularExpression re(QStringLiteral(R"(^\s*(\[[^\]\n]*@ ?0x[0-9a-fA-F]+\]\s*)+)"));
    return re;
}

// The same prefix anywhere in a line (FFmpeg nests them after a word at
// times), and a bare memory address of 8 or more hex digits: neither means
// anything to a user.
const QRegularExpression& ADDRESS_RE() {
    static const QRegularExpression re(
        QStringLiteral(R"(\[[^\]\n]*@ ?0x[0-9a-fA-F]+\]\s*|(@ ?)?0x[0-9a-fA-F]{8,}\s*)"));
    return re;
}

// FFmpeg's lines that follow from a failure without saying what it was.
bool is_consequence(const QString& line) {
    for (const char* start : {"Task finished with error code", "Terminating thread with return code",
                              "Conversion failed", "Nothing was written into output file",
                              "Could not open encoder before EOF", "Cannot determine format of input",
                              "Last message repeated", "Error sending frames to consumers",
                              "Error opening output files", "Error opening input files", "Exiting normally",
                              "frame=", "size="})
        if (line.startsWith(QLatin1String(start))) return true;
    return false;
}

}  // namespace

QString strip_log_prefixes(const QString& line) {
    QString out = line;
    out.remove(PREFIX_RE());
    return out.trimmed();
}

QString plain_log_line(const QString& line) {
    QString out = strip_log_prefixes(line);
    out.remove(ADDRESS_RE());
    return out.simplified();
}

QString reason_line(const QString& log) {
    for (const QString& raw : log.split(QLatin1Char('\n'))) {
        const QString line = plain_log_line(raw);
        if (line.isEmpty() || is_consequence(line)) continue;
        return first_words(line.simplified(), REASON_CHARS);
    }
    return {};
}

QString with_reason(const QString& sentence, const QString& log) {
    const QString why = reason_line(log);
    return why.isEmpty() ? sentence : sentence + QStringLiteral("\n(FFmpeg said: ") + why + QLatin1Char(')');
}

NoEncoder::NoEncoder(const QString& detail)
    : RuntimeError(reason_line(detail).isEmpty()
                       ? NO_ENCODER_MESSAGE
                       : NO_ENCODER_MESSAGE + QStringLiteral("\n\n(FFmpeg said: ") + reason_line(detail) +
                             QLatin1Char(')'),
                   detail) {}

bool shows_decode_failure(const QString& log) {
    for (const char* words : {"Cannot determine format of input", "Decode error rate", "Error while decoding",
                              "Decoding error", "Error submitting packet to decoder", "could not find codec parameters",
                              "missing mandatory atoms", "moov atom not found",
                              "Invalid data found when processing input"})
        if (log.contains(QLatin1String(words), Qt::CaseInsensitive)) return true;
    return false;
}

}  // namespace stamp_engine
