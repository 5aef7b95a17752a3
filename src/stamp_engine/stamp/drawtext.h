// The drawtext text template of one stretch of constant UTC offset, and the
// small text functions with which the stamp filter chain is written: one
// escaping function per level of FFmpeg's filter syntax, numbers and colours.
//
// The levels nest: a value inside a drawtext expansion "%{...}" goes through
// _esc_fn_arg, every option value through _eo, the joined "name=value:..."
// list of one filter through _eg. The template itself reaches drawtext
// through a text file and is never passed through _eo or _eg.
//
// Numbers are written without the C library's locale (a German LC_NUMERIC
// must not turn 0.5 into "0,5" inside the filter graph), and colours only
// ever come out as 0xRRGGBB, so no settings value can smuggle extra options
// into the chain.
//
// Thread-safety: pure functions; any thread.
#pragma once

#include "stamp_engine/foundation/records.h"
#include "stamp_engine/stamp/stamp_settings.h"

#include <QString>

#include <cstdint>

namespace stamp_engine {

// The backslash that the filter text escapes with.
inline constexpr char16_t BS = u'\\';

// The text that drawtext expands on every frame: the time line, then the
// date line, joined by one line feed; either may be missing, and both
// missing gives "". wall_offset is the wall-clock epoch of the stretch (the
// start's POSIX seconds plus the stretch's UTC offset); t_origin is the
// frame time at which the elapsed time is 0. Reads only st.date_fmt and
// st.time_fmt.
QString drawtext_template(const StampSettings& st, double wall_offset, double t_origin);

// Escaped for one argument inside a drawtext expansion: a backslash before
// every backslash, colon, closing brace and apostrophe.
QString _esc_fn_arg(const QString& s);

// A value for a filter's option list "name=value:name=value": a backslash
// before every backslash, apostrophe and colon. Integers are written in
// decimal; a real number must go through _num first.
QString _eo(const QString& value);
QString _eo(std::int64_t value);
inline QString _eo(int value) { return _eo(std::int64_t{value}); }
QString _eo(double) = delete;

// One filter's option list for the filter graph: a backslash before every
// backslash, apostrophe, "[", "]", "," and ";".
QString _eg(const QString& s);

// A real number inside an FFmpeg expression: a whole number without a
// decimal point (3.0 gives "3"), otherwise fixed-point with at most 6
// decimals and no trailing zeros; never an exponent, never the locale's
// decimal separator.
QString _num(double x);

// "#RRGGBB" or "#RGB" (blanks around and extra leading "#" allowed, either
// letter case) as FFmpeg's "0xRRGGBB" in upper case; anything else, also
// the empty text, gives white "0xFFFFFF".
QString _hex(const QString& color);

}  // namespace stamp_engine
