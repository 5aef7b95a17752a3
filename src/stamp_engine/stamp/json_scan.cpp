/*
 * Reads JSON by recursive descent with a single cursor, pos_, that moves only forward. Each
 * grammar method consumes what it matches and returns false at the first error, which its callers
 * pass straight up, so one mistake anywhere rejects the whole text. Nested objects and arrays go
 * through the same methods as the top level, but only the top object's members are stored. A
 * Parser is good for one run, since pos_ and depth_ are not reset.
 */
#include "stamp_engine/stamp/json_scan.h"

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

namespace stamp_engine::detail {

namespace {

// A reader of the JSON grammar (with the NaN and Infinity constants) over
// UTF-16 text. Members of nested values are parsed and dropped.
class Parser {
public:
    explicit Parser(QStringView text) : s_(text) {}

    // The top-level object's members (a repeated name keeps its last
    // value), or nothing when the text is not one JSON object.
    std::optional<std::map<QString, JsonValue>> top_object() {
        ws();
        if (!peek(u'{')) return std::nullopt;
        std::map<QString, JsonValue> members;
        if (!object(&members)) return std::nullopt;
        ws();
        // Only white space may follow the closing brace: {"a":1} x yields nothing, although the
        // object itself was read.
        if (pos_ != s_.size()) return std::nullopt;
        return members;
    }

private:
    // Nesting recurses through value(), so this limit bounds the use of the stack. The top object
    // counts as level 1.
    static constexpr int MAX_DEPTH = 512;

    bool peek(char16_t c) const { return pos_ < s_.size() && s_[pos_].unicode() == c; }
    bool eat(char16_t c) {
        if (!peek(c)) return false;
        ++pos_;
        return true;
    }
    // Looks only at the prefix: in "truex" the word is taken, and the x left over then fails the
    // caller's check for a comma or closing bracket.
    bool eat_word(QLatin1String w) {
        if (s_.mid(pos_).startsWith(w)) {
            pos_ += w.size();
            return true;
        }
        return false;
    }
    void ws() {
        while (pos_ < s_.size()) {
            const char16_t c = s_[pos_].unicode();
            if (c != u' ' && c != u'\t' && c != u'\n' && c != u'\r') break;
            ++pos_;
        }
    }

    // members may be null: the object is nested and only checked.
    bool object(std::map<QString, JsonValue>* members) {
        // depth_ is lowered again only on success. That suffices, because a failure ends the whole
        // parse.
        if (!eat(u'{') || ++depth_ > MAX_DEPTH) return false;
        ws();
        // The empty object is settled before the loop. After a comma the loop insists on another
        // name, so {"a":1,} is rejected.
        if (!eat(u'}')) {
            for (;;) {
                ws();
                QString name;
                if (!string(&name)) return false;
                ws();
                if (!eat(u':')) return false;
                ws();
                JsonValue v;
                if (!value(&v)) return false;
                // Assignment overwrites an earlier entry of the same name, where an insert would
                // keep the first.
                if (members) (*members)[name] = std::move(v);
                ws();
                if (eat(u'}')) break;
                if (!eat(u',')) return false;
            }
        }
        --depth_;
        return true;
    }

    // Elements are checked and dropped, so the caller learns only that an array was there. As in
    // object(), a comma must be followed by another element: [1,] fails because value() does not
    // accept the bracket.
    bool array() {
        if (!eat(u'[') || ++depth_ > MAX_DEPTH) return false;
        ws();
        if (!eat(u']')) {
            for (;;) {
                ws();
                JsonValue v;
                if (!value(&v)) return false;
                ws();
                if (eat(u']')) break;
                if (!eat(u',')) return false;
            }
        }
        --depth_;
        return true;
    }

    // Chooses the branch by the first character. v must be freshly constructed: "false" sets only
    // the type and "null" sets nothing, so both rely on the default values.
    bool value(JsonValue* v) {
        if (pos_ >= s_.size()) return false;
        const char16_t c = s_[pos_].unicode();
        if (c == u'{') {
            v->type = JsonValue::Compound;
            return object(nullptr);
        }
        if (c == u'[') {
            v->type = JsonValue::Compound;
            return array();
        }
        if (c == u'"') {
            v->type = JsonValue::String;
            return string(&v->text);
        }
        if (eat_word(QLatin1String("true"))) {
            v->type = JsonValue::Bool;
            v->b = true;
            return true;
        }
        if (eat_word(QLatin1String("false"))) {
            v->type = JsonValue::Bool;
            return true;
        }
        if (eat_word(QLatin1String("null"))) return true;
        if (eat_word(QLatin1String("NaN"))) {
            v->type = JsonValue::Real;
            v->real = std::nan("");
            return true;
        }
        if (eat_word(QLatin1String("Infinity"))) {
            v->type = JsonValue::Real;
            v->real = HUGE_VAL;
            return true;
        }
        // Has to be tried before number(), which would take the minus sign and then fail on the I.
        if (eat_word(QLatin1String("-Infinity"))) {
            v->type = JsonValue::Real;
            v->real = -HUGE_VAL;
            return true;
        }
        return number(v);
    }

    static bool digit(char16_t c) { return c >= u'0' && c <= u'9'; }

    // The extent is found by the JSON grammar first and converted afterwards, so that spellings
    // from_chars would accept but JSON does not never reach it.
    bool number(JsonValue* v) {
        const qsizetype start = pos_;
        eat(u'-');
        // A leading 0 ends the integer part: of 012 only the 0 is read, and the caller then stops
        // at the 1.
        if (!eat(u'0')) {
            if (pos_ >= s_.size() || !digit(s_[pos_].unicode())) return false;
            while (pos_ < s_.size() && digit(s_[pos_].unicode())) ++pos_;
        }
        bool is_real = false;
        // The point is taken only with a digit behind it. In "1." it stays unread and makes the
        // caller fail.
        if (peek(u'.') && pos_ + 1 < s_.size() && digit(s_[pos_ + 1].unicode())) {
            ++pos_;
            while (pos_ < s_.size() && digit(s_[pos_].unicode())) ++pos_;
            is_real = true;
        }
        if (peek(u'e') || peek(u'E')) {
            // A separate cursor looks ahead, and pos_ moves only once a digit is certain; "1e+" is
            // read as 1 and the rest is left to fail in the caller.
            qsizetype p = pos_ + 1;
            if (p < s_.size() && (s_[p] == QLatin1Char('+') || s_[p] == QLatin1Char('-'))) ++p;
            if (p < s_.size() && digit(s_[p].unicode())) {
                pos_ = p;
                while (pos_ < s_.size() && digit(s_[pos_].unicode())) ++pos_;
                is_real = true;
            }
        }
        // The scan let through only ASCII characters, so the conversion to Latin-1 loses nothing.
        const std::string lit = s_.mid(start, pos_ - start).toLatin1().toStdString();
        const char* b = lit.data();
        const char* e = lit.data() + lit.size();
        if (!is_real) {
            v->type = JsonValue::Integer;
            std::int64_t i = 0;
            double d = 0.0;
            // An integer beyond 64 bits keeps only its real value: 9223372036854775808 leaves
            // integer untouched and sets integer_as_real to about 9.22e18. One too large even for
            // a double sets neither, yet still counts as a valid integer.
            if (std::from_chars(b, e, i).ec == std::errc()) {
                v->integer = i;
                v->integer_as_real = double(i);  // "-0" is the integer 0, so 0.0
            } else if (std::from_chars(b, e, d).ec == std::errc() && std::isfinite(d)) {
                v->integer_as_real = d;
            }
            return true;
        }
        v->type = JsonValue::Real;
        const auto res = std::from_chars(b, e, v->real);
        // from_chars does not store a result when the number is out of range, so the value is
        // worked out from the text.
        if (res.ec == std::errc::result_out_of_range) v->real = out_of_range_value(lit);
        else if (res.ec != std::errc()) return false;
        return true;
    }

    // A literal beyond the range of a real reads as infinity when it is
    // too large and as zero when it is too small, each with its sign.
    static double out_of_range_value(const std::string& lit) {
        // Only the sign of the total power of ten matters, because the literal is already known to
        // be far too large or too small. For -0.002e400 the first non-zero digit stands at -3, the
        // sum is 397, and the result is minus infinity; 1e-400 gives -400 and so zero.
        const bool neg = lit[0] == '-';
        std::size_t i = neg ? 1 : 0;
        long long magnitude = 0;  // power of ten of the first non-zero digit
        long long int_digits = 0;
        bool seen = false;
        for (; i < lit.size() && lit[i] >= '0' && lit[i] <= '9'; ++i) {
            if (lit[i] != '0' || seen) {
                seen = true;
                ++int_digits;
            }
        }
        if (seen) {
            // 123 has three digits, so its first digit stands for ten to the power 2.
            magnitude = int_digits - 1;
        } else if (i < lit.size() && lit[i] == '.') {
            // Counts down one per decimal place up to the first non-zero digit: .002 ends at -3.
            long long k = 0;
            for (++i; i < lit.size() && lit[i] >= '0' && lit[i] <= '9'; ++i) {
                --k;
                if (lit[i] != '0') {
                    seen = true;
                    break;
                }
            }
            magnitude = k;
        }
        while (i < lit.size() && lit[i] != 'e' && lit[i] != 'E') ++i;
        long long exp10 = 0;
        if (i < lit.size()) {
            ++i;
            bool eneg = false;
            if (i < lit.size() && (lit[i] == '+' || lit[i] == '-')) eneg = lit[i++] == '-';
            // The cap keeps an exponent of many digits from overflowing while leaving its
            // direction clear.
            for (; i < lit.size(); ++i) exp10 = std::min(exp10 * 10 + (lit[i] - '0'), 1000000000LL);
            if (eneg) exp10 = -exp10;
        }
        const double big = (magnitude + exp10 > 0) ? HUGE_VAL : 0.0;
        return neg ? -big : big;
    }

    // Returns -1 for anything that is not a hex digit, which string() tests before using the
    // value.
    static int hex_value(char16_t c) {
        if (c >= u'0' && c <= u'9') return c - u'0';
        if (c >= u'a' && c <= u'f') return c - u'a' + 10;
        if (c >= u'A' && c <= u'F') return c - u'A' + 10;
        return -1;
    }

    // Appends to out without clearing it, so callers pass an empty string. After a failure out may
    // hold the part read so far.
    bool string(QString* out) {
        if (!eat(u'"')) return false;
        for (;;) {
            if (pos_ >= s_.size()) return false;
            // The cursor moves past the character before it is examined, so the closing quote is
            // already consumed on return.
            const char16_t c = s_[pos_++].unicode();
            if (c == u'"') return true;
            if (c < 0x20) return false;  // control characters must be escaped
            if (c != u'\\') {
                *out += QChar(c);
                continue;
            }
            if (pos_ >= s_.size()) return false;
            const char16_t esc = s_[pos_++].unicode();
            switch (esc) {
                case u'"': *out += QLatin1Char('"'); break;
                case u'\\': *out += QLatin1Char('\\'); break;
                case u'/': *out += QLatin1Char('/'); break;
                case u'b': *out += QLatin1Char('\b'); break;
                case u'f': *out += QLatin1Char('\f'); break;
                case u'n': *out += QLatin1Char('\n'); break;
                case u'r': *out += QLatin1Char('\r'); break;
                case u't': *out += QLatin1Char('\t'); break;
                case u'u': {
                    if (pos_ + 4 > s_.size()) return false;
                    int unit = 0;
                    for (int k = 0; k < 4; ++k) {
                        const int h = hex_value(s_[pos_++].unicode());
                        if (h < 0) return false;
                        unit = unit * 16 + h;
                    }
                    // UTF-16 text: a surrogate pair is two units in a row,
                    // and a lone surrogate is kept as it is.
                    *out += QChar(char16_t(unit));
                    break;
                }
                // An unknown escape such as \x rejects the whole text instead of being kept
                // literally.
                default: return false;
            }
        }
    }

    // A view, not a copy: the text must stay alive until parsing ends.
    QStringView s_;
    qsizetype pos_ = 0;
    int depth_ = 0;
};

}  // namespace

// Each call gets its own Parser, so calls share no state. The returned names and strings are
// copies and do not depend on text afterwards.
std::optional<std::map<QString, JsonValue>> json_top_object(QStringView text) { return Parser(text).top_object(); }

}  // namespace stamp_engine::detail
