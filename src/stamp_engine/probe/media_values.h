// Readers for the values in FFprobe's JSON report, and the frame-rate text
// that the engine keeps in MediaInfo::fps_str and hands to FFmpeg.
//
// FFprobe gives some numbers as JSON numbers and others as text, writes
// "N/A" or leaves a key out where it knows nothing, and gives rates as
// fraction texts such as "30000/1001". Nothing read from it is trusted to be
// present or well formed: every reader here has a fallback instead of an
// error. All text is read in the C locale (std::from_chars), never the
// user's, so a German PC reads "29.97" the same as any other.
//
// Thread-safety: pure functions; they keep no state and take no lock.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringView>
#include <QVariant>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace stamp_engine {

// The field orders of an interlaced picture.
inline constexpr std::array<std::string_view, 4> INTERLACED_ORDERS = {"tt", "bb", "tb", "bt"};

// Any FFprobe value as a number. A JSON number is taken as it is; a text is
// read as one decimal number (blanks around it, a sign, an exponent, "inf"
// and "nan" allowed; too large reads as infinity). Absent (missing or null),
// a list, a map, an unreadable text ("N/A", "", "29,97", "30000/1001") and
// not-a-number give `fallback` unchanged. Infinities are returned.
double _f(const QJsonValue& v, double fallback = 0.0);
double _f(const QString& v, double fallback = 0.0);
// The same with an absent fallback: nullopt where the above gives fallback.
std::optional<double> _f(const QJsonValue& v, std::optional<double> fallback);
std::optional<double> _f(const QString& v, std::optional<double> fallback);

// A frame-rate text as frames per second: "30000/1001", "25/1" or a plain
// decimal "25". Anything unreadable, a zero denominator and a text with
// more than one "/" give 0.0. No check of sign or size: callers judge.
double _rate(const QString& s);

// Bits per sample of a video stream: FFprobe's "bits_per_raw_sample" when
// it is a non-zero number, else the depth in a pixel-format name ending
// "p<two digits>le" or "...be" (yuv420p10le: 10), else 8.
std::int64_t _bits(const QString& pix_fmt, const QJsonValue& raw = QJsonValue(QJsonValue::Undefined));
std::int64_t _bits(const QJsonValue& pix_fmt, const QJsonValue& raw = QJsonValue(QJsonValue::Undefined));

// One line naming a stream that the stamped copy will not carry, such as
// "#1 audio (aac, 'SoundHandler')" or "#2 video (h264 640x480)".
QString _describe_stream(const QJsonObject& s);

// A frame rate as the exact fraction text "numerator/denominator" that
// FFmpeg is given, or "" when it is unusable (absent, not a number, a
// malformed fraction, below 0.5 or above 1000 frames per second).
// A fraction text is kept exactly (reduced: "60000/2002" -> "30000/1001").
// A number becomes its NTSC fraction when it lies a factor 1000/1001 below
// a whole number (29.97 -> "30000/1001"), else the closest fraction whose
// denominator is at most 1001 (12.5 -> "25/2", 14.98 -> "749/50").
QString fps_text(double x);
QString fps_text(const QString& x);
QString fps_text(const QJsonValue& x);     // number, text; anything else ""
QString fps_text(const QVariant& x);       // number, text; invalid (absent) ""
QString fps_text(std::nullopt_t);          // absent: ""

namespace detail {

// One decimal floating-point number that must fill the whole text (after
// trimming blanks): sign, decimal point, exponent, "inf"/"infinity"/"nan"
// allowed, case-insensitive. Too large gives +-infinity. C locale.
std::optional<double> parse_decimal(QStringView text);

// One whole decimal number filling the text (blanks around it and a sign
// allowed, nothing else); nullopt when it is not one or does not fit.
std::optional<std::int64_t> parse_int(QStringView text);

// A real number truncated toward zero, or nullopt when it is not finite or
// lies outside the 64-bit range: the one checked way from a real read out
// of a file to a whole number.
std::optional<std::int64_t> whole(double x);

// A value counts as given: a non-zero number, a non-empty text, true, a
// non-empty list or object.
bool truthy(const QJsonValue& v);

}  // namespace detail

}  // namespace stamp_engine
