#include "stamp_engine/foundation/ffmpeg_log.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/fs_text.h"

#include <QRegularExpression>
#include <QStringList>

#include <cstddef>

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

namespace {

// FFmpeg's words, in either case, each in one list. A picture it could not
// decode:
constexpr const char* PICTURE_WORDS[] = {"Decode error rate", "Error while decoding", "Decoding error",
                                         "Error submitting packet to decoder"};
// The container's own header: with it broken no frame is even reached.
constexpr const char* CONTAINER_WORDS[] = {"moov atom not found", "missing mandatory atoms",
                                           "could not find codec parameters"};
// An input it could not find its way into; "Cannot determine format" after
// EOF means no frame at all could be decoded.
constexpr const char* UNREADABLE_WORDS[] = {"Cannot determine format of input",
                                            "Invalid data found when processing input"};
// A decoder's further words on its frames; "header damaged" is MPEG-4's
// frame header.
constexpr const char* FRAME_WORDS[] = {"Invalid NAL unit", "Error splitting the input into NAL units",
                                       "corrupted macroblock", "concealing", "header damaged"};

template <std::size_t N>
bool says_any(const QString& log, const char* const (&words)[N]) {
    for (const char* w : words)
        if (log.contains(QLatin1String(w), Qt::CaseInsensitive)) return true;
    return false;
}

}  // namespace

bool shows_decode_failure(const QString& log) {
    return says_any(log, PICTURE_WORDS) || says_any(log, CONTAINER_WORDS) || says_any(log, UNREADABLE_WORDS);
}

InputTrouble input_trouble(const QString& log) {
    // The header first: what the decoder says after a broken one is a
    // consequence of it.
    if (says_any(log, CONTAINER_WORDS) || log.contains(QLatin1String("broken header"), Qt::CaseInsensitive))
        return InputTrouble::damaged_header;
    for (const QString& line : log.split(QLatin1Char('\n')))
        if (line.contains(QLatin1String("Error opening input")) &&
            line.contains(QLatin1String("Invalid data found"), Qt::CaseInsensitive))
            return InputTrouble::damaged_header;
    if (says_any(log, PICTURE_WORDS) || says_any(log, FRAME_WORDS) || says_any(log, UNREADABLE_WORDS))
        return InputTrouble::damaged_picture;
    return InputTrouble::unknown;
}

}  // namespace stamp_engine
