/*
 * Turns records into compact one-line text, and judges values read back from such text. Writing
 * walks containers recursively and leaves strings and plain values to the JSON library. Reading
 * hands out a value only when it is an object; the member helpers then look up a name in it and
 * pass what they find to truthy or whole_number. whole_number asks truthy first, so both agree on
 * what counts as false.
 */
#include "kf_compat/compat_json.h"

#include "stamp_engine/foundation/errors.h"
#include "update/strict_json.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace kf_compat {

namespace {

// Containers are written by hand because the library's own one-line dump puts no blank after a
// comma or colon, and its indented form breaks lines. A list in an object comes out as {"a": [1,
// 2]}, not {"a":[1,2]}.
void write_compact(const Record& v, std::string& out) {
    if (v.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [name, member] : v.items()) {
            if (!first) out += ", ";
            first = false;
            out += Record(name).dump(-1, ' ', true, Record::error_handler_t::replace);
            out += ": ";
            write_compact(member, out);
        }
        out += '}';
    } else if (v.is_array()) {
        out += '[';
        bool first = true;
        for (const Record& item : v) {
            if (!first) out += ", ";
            first = false;
            write_compact(item, out);
        }
        out += ']';
    } else {
        out += v.dump(-1, ' ', true, Record::error_handler_t::replace);
    }
}

std::int64_t saturate(double d) {
    // As a double this literal rounds up to 2^63, so the >= test catches the first value that no
    // longer fits; the next double below it, 2^63 - 1024, does fit. A NaN would slip past both
    // tests, so whole_number refuses it before calling.
    constexpr double top = 9223372036854775807.0;
    if (d >= top) return std::numeric_limits<std::int64_t>::max();
    if (d <= -top) return std::numeric_limits<std::int64_t>::min();
    return std::int64_t(std::trunc(d));
}

std::int64_t whole_from_text(const std::string& raw) {
    const QString trimmed = QString::fromStdString(raw).trimmed();
    const std::string s = trimmed.toStdString();
    std::string_view digits = s;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // Tested before from_chars, which would stop at the first other character and read "12abc" as
    // 12. An empty text, a lone sign and a second sign as in "+-5" fail here too.
    const bool all_digits =
        !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    if (!all_digits) throw stamp_engine::ValueError(QStringLiteral("not a whole number"));
    std::uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    (void)end;
    // There are two ways to be too large: from_chars reports what passes 64 unsigned bits, and the
    // comparison catches what passes only the signed range. "-9223372036854775808" also lands here
    // and gets the minimum, which is its exact value.
    if (ec == std::errc::result_out_of_range || magnitude > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return negative ? -std::int64_t(magnitude) : std::int64_t(magnitude);
}

}  // namespace

std::string dump_compact(const Record& v) {
    std::string out;
    write_compact(v, out);
    return out;
}

std::optional<Value> parse_object(std::string_view raw) {
    // The strict reader would skip a byte-order mark; a stored marker or a
    // reply that starts with one is not the plain JSON the check writes.
    if (raw.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
    std::optional<Value> v = update::parse_strict_json(raw);
    if (!v || !v->is_object()) return std::nullopt;
    return v;
}

namespace {

template <typename J>
bool truthy_of(const J& v) {
    switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
        return false;
    case Value::value_t::boolean:
        return v.template get<bool>();
    case Value::value_t::number_integer:
        return v.template get<std::int64_t>() != 0;
    case Value::value_t::number_unsigned:
        return v.template get<std::uint64_t>() != 0;
    case Value::value_t::number_float:
        return v.template get<double>() != 0.0;
    case Value::value_t::string:
        return !v.template get_ref<const std::string&>().empty();
    case Value::value_t::array:
    case Value::value_t::object:
    case Value::value_t::binary:
        return !v.empty();
    }
    return false;
}

}  // namespace

bool truthy(const Value& v) { return truthy_of(v); }
bool truthy(const Record& v) { return truthy_of(v); }

bool member_truthy(const Value& obj, const char* name) {
    if (!obj.is_object()) return false;
    const auto it = obj.find(name);
    return it != obj.end() && truthy(*it);
}

// An empty text or list returns 0 at the first test and never reaches the switch. A text of blanks
// alone is not empty, so it goes on to whole_from_text and raises.
std::int64_t whole_number(const Value& v) {
    // A NaN counts as true (it is not zero) and is refused below.
    if (!truthy(v)) return 0;
    switch (v.type()) {
    case Value::value_t::boolean:
        return 1;
    case Value::value_t::number_integer:
        return v.get<std::int64_t>();
    case Value::value_t::number_unsigned: {
        const std::uint64_t u = v.get<std::uint64_t>();
        return u > std::uint64_t(std::numeric_limits<std::int64_t>::max()) ? std::numeric_limits<std::int64_t>::max()
                                                                           : std::int64_t(u);
    }
    case Value::value_t::number_float: {
        const double d = v.get<double>();
        if (!std::isfinite(d)) throw stamp_engine::ValueError(QStringLiteral("not a finite number"));
        return saturate(d);
    }
    case Value::value_t::string:
        return whole_from_text(v.get_ref<const std::string&>());
    default:
        throw stamp_engine::ValueError(QStringLiteral("not a whole number"));
    }
}

std::int64_t member_whole_number(const Value& obj, const char* name) {
    if (!obj.is_object()) return 0;
    const auto it = obj.find(name);
    return it == obj.end() ? 0 : whole_number(*it);
}

// begin marks where the current line starts. "a\r\nb\n" gives "a" and "b", because the LF after a
// CR is skipped; "a\n\nb" keeps its empty middle line; an empty text gives no lines.
QStringList split_lines(const QString& text) {
    QStringList lines;
    qsizetype begin = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        const bool brk = c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || (c >= 0x1c && c <= 0x1e) ||
                         c == 0x85 || c == 0x2028 || c == 0x2029;
        if (!brk) continue;
        lines << text.mid(begin, i - begin);
        if (c == u'\r' && i + 1 < n && text.at(i + 1) == QLatin1Char('\n')) ++i;
        begin = i + 1;
    }
    if (begin < n) lines << text.mid(begin);
    return lines;
}

}  // namespace kf_compat
