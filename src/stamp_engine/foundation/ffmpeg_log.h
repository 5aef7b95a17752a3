// Reading FFmpeg's error text for the one thing a user needs from it: why
// it failed, in at most one of its lines. FFmpeg's log of a failed run is
// mostly its consequences ("Task finished with error code", "Conversion
// failed!", "Could not open encoder before EOF") and carries "[name @
// 0x55e8...]" prefixes; the line that says why is usually the first one
// that is neither. The whole log goes to the diagnostic log (ToolFailed),
// never into the window.
//
// Thread-safety: pure functions.
#pragma once

#include "stamp_engine/foundation/records.h"

#include <QString>

#include <vector>

namespace stamp_engine {

// The sentence of a file whose picture FFmpeg could not decode.
extern const QString COULD_NOT_DECODE;

// The most code points of FFmpeg's line that a sentence quotes.
inline constexpr qsizetype REASON_CHARS = 160;

// line without its leading "[name @ 0x...]" prefixes and blanks.
QString strip_log_prefixes(const QString& line);

// line as a sentence may quote it: without its prefixes, without any other
// "[name @ 0x...]" group or memory address in it, blanks made single.
QString plain_log_line(const QString& line);

// The first line of log that is not one of FFmpeg's consequence lines, a
// repeat count or a progress line, without its prefixes, cut to
// REASON_CHARS at a word, as plain_log_line gives it; "" when none is left.
QString reason_line(const QString& log);

// sentence, then on a line of its own "(FFmpeg said: <reason_line>)" when
// log has a reason line.
QString with_reason(const QString& sentence, const QString& log);

// Whether log holds a line FFmpeg writes when it cannot read or decode its
// input (a damaged header, missing atoms, a decode error rate, no frame at
// all), in either case: decoders write "error while decoding MB ..." too.
bool shows_decode_failure(const QString& log);

// What FFmpeg's error text says is damaged in a file it could not read,
// for a sentence in the user's words: its header (the container's index of
// its streams is missing or broken, so the file cannot even be opened), its
// picture (frames, or parts of them, do not decode), its sound (sound
// packets do not decode, or the sound cannot be read at all: no sample
// rate, no channels), or both picture and sound; unknown when the text says
// none of these. A complaint belongs to the stream FFmpeg names in it: a
// stream's prefix ("[aist#0:1/mp2 @ 0x...]", "[vist#0:0/h264 @ 0x...]"), a
// decoder's ("[mp2 @ 0x...]", "[aac @ 0x...]"), or a stream number
// ("stream #0:1") that is one of `sound`'s, the file's audio tracks as the
// probe found them. A complaint that names no sound is the picture's.
enum class InputTrouble { unknown, damaged_picture, damaged_header, damaged_sound, damaged_picture_and_sound };
InputTrouble input_trouble(const QString& log, const std::vector<AudioStream>& sound = {});

}  // namespace stamp_engine
