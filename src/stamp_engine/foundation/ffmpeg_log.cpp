#include "stamp_engine/foundation/ffmpeg_log.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/fs_text.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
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
// A sound that cannot be read at all: the muxer and the sound's filter
// find no sample rate or no channels in it.
constexpr const char* SOUND_WORDS[] = {"sample rate not set", "Neither number of channels nor channel layout specified",
                                       "unspecified sample rate"};
// Sound decoders by the start of their names ("mp3float", "ac3_fixed",
// "pcm_s16le"): a complaint under one of them is the sound's.
constexpr const char* SOUND_DECODERS[] = {"aac", "ac3", "eac3", "mp1", "mp2", "mp3", "pcm_", "adpcm_", "opus",
                                          "libopus", "vorbis", "libvorbis", "flac", "alac", "dca", "truehd", "mlp",
                                          "amrnb", "amrwb", "wmav", "wmapro", "wmalossless", "dolby_e"};

template <std::size_t N>
bool says_any(const QString& log, const char* const (&words)[N]) {
    for (const char* w : words)
        if (log.contains(QLatin1String(w), Qt::CaseInsensitive)) return true;
    return false;
}

// The name in each "[name @ 0x...]" group of a line.
const QRegularExpression& GROUP_NAME_RE() {
    static const QRegularExpression re(QStringLiteral(R"(\[([^\]\n@]*?)\s*@ ?0x[0-9a-fA-F]+\])"));
    return re;
}

// FFmpeg's own name of an input or output stream or of its filter:
// "aist#0:1/mp2", "vost#0:0/libopenh264", "af#0:1".
const QRegularExpression& STREAM_NAME_RE() {
    static const QRegularExpression re(QStringLiteral(R"(^([av])(?:ist|ost|f)#\d+:\d+)"));
    return re;
}

// A stream number in FFmpeg's words: "stream #0:1", "stream 1,", "input
// 0:1", a filter graph's "graph_-1_in_0:1".
const QRegularExpression& STREAM_NUMBER_RE() {
    static const QRegularExpression re(
        QStringLiteral(R"((?:\bstream #?(?:\d+:)?|\binput \d+:|_in_\d+:)(\d+)\b)"));
    return re;
}

bool is_sound_number(const QString& digits, const std::vector<AudioStream>& sound) {
    bool ok = false;
    const qlonglong n = digits.toLongLong(&ok);
    return ok && std::any_of(sound.begin(), sound.end(), [&](const AudioStream& a) { return a.index == n; });
}

bool is_sound_decoder(const QString& name, const std::vector<AudioStream>& sound) {
    if (name.isEmpty()) return false;
    for (const char* d : SOUND_DECODERS)
        if (name.startsWith(QLatin1String(d), Qt::CaseInsensitive)) return true;
    return std::any_of(sound.begin(), sound.end(),
                       [&](const AudioStream& a) { return !a.codec.isEmpty() && name.startsWith(a.codec); });
}

// Whether line is about one of the file's sound streams, by the first
// stream or decoder it names, else by a stream number it quotes.
bool names_sound(const QString& line, const std::vector<AudioStream>& sound) {
    auto groups = GROUP_NAME_RE().globalMatch(line);
    while (groups.hasNext()) {
        QString name = groups.next().captured(1).trimmed();
        if (const auto stream = STREAM_NAME_RE().match(name); stream.hasMatch())
            return stream.captured(1) == QLatin1String("a");
        if (name.startsWith(QLatin1String("dec:"))) name = name.mid(4);
        if (is_sound_decoder(name, sound)) return true;
    }
    if (line.contains(QLatin1String("(Audio:"))) return true;
    auto numbers = STREAM_NUMBER_RE().globalMatch(line);
    while (numbers.hasNext())
        if (is_sound_number(numbers.next().captured(1), sound)) return true;
    return false;
}

}  // namespace

bool shows_decode_failure(const QString& log) {
    return says_any(log, PICTURE_WORDS) || says_any(log, CONTAINER_WORDS) || says_any(log, UNREADABLE_WORDS);
}

InputTrouble input_trouble(const QString& log, const std::vector<AudioStream>& sound) {
    bool header = false, picture = false, heard = false;
    for (const QString& line : log.split(QLatin1Char('\n'))) {
        if (says_any(line, SOUND_WORDS)) {
            heard = true;
            continue;
        }
        const bool broken = says_any(line, CONTAINER_WORDS) ||
                            line.contains(QLatin1String("broken header"), Qt::CaseInsensitive) ||
                            (line.contains(QLatin1String("Error opening input")) &&
                             line.contains(QLatin1String("Invalid data found"), Qt::CaseInsensitive));
        const bool undecoded =
            says_any(line, PICTURE_WORDS) || says_any(line, FRAME_WORDS) || says_any(line, UNREADABLE_WORDS);
        if (!broken && !undecoded) continue;
        // A sound track's own index or packets are the sound's trouble,
        // never the picture's nor the whole file's.
        if (names_sound(line, sound))
            heard = true;
        else if (broken)
            header = true;
        else
            picture = true;
    }
    // The header first: what the decoders say after a broken one is a
    // consequence of it.
    if (header) return InputTrouble::damaged_header;
    if (picture) return heard ? InputTrouble::damaged_picture_and_sound : InputTrouble::damaged_picture;
    return heard ? InputTrouble::damaged_sound : InputTrouble::unknown;
}

}  // namespace stamp_engine
