// The JSON side of the compatibility check: the record type that keeps its
// members in the order they were set, the one compact text form every file
// and message of the check is written in, the strict reader of a stored
// marker or a server's reply, and the two ways a stored value is judged (its
// truth value and its reading as a whole number).
//
// The compact form is one line: ", " between members, ": " between a name
// and its value, true/false/null in lower case, every character outside
// ASCII as a \u escape, no line break at the end. So
// {"version": "1.2.8", "sent": false, "tries": 1} is exactly those 47
// characters.
//
// Thread-safety: pure functions; any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kf_compat {

// A record written by the check (marker, result, message): members keep
// the order in which they were first set.
using Record = nlohmann::ordered_json;
// A value read back from a file or a reply.
using Value = nlohmann::json;

// The compact one-line text of v (see above). Text that is not valid UTF-8
// is written with U+FFFD in its place.
std::string dump_compact(const Record& v);

// The JSON object that raw holds, or nothing: raw must be strict UTF-8
// without a byte-order mark and hold exactly one JSON value, an object.
// A member named twice keeps its last value.
std::optional<Value> parse_object(std::string_view raw);

// Whether a value counts as true: anything but null, false, zero, an empty
// text, an empty list or an empty object.
bool truthy(const Value& v);
bool truthy(const Record& v);
// The same for a member that may be missing (missing counts as false).
bool member_truthy(const Value& obj, const char* name);

// A stored count read as a whole number: a value that counts as false gives
// 0, true gives 1, a number with a fraction is cut toward zero (saturating
// at the int64 range), a text holding a whole decimal number (surrounding
// blanks and a sign allowed) gives that number. Raises
// stamp_engine::ValueError for any other value (another text, a non-empty
// list or object, a number that is not finite).
std::int64_t whole_number(const Value& v);
// The same for a member that may be missing (missing gives 0).
std::int64_t member_whole_number(const Value& obj, const char* name);

// text cut into lines at every line break (\n, \r\n, \r, \v, \f, \x1c-\x1e,
// U+0085, U+2028, U+2029); a break at the very end gives no empty last line.
QStringList split_lines(const QString& text);

}  // namespace kf_compat
