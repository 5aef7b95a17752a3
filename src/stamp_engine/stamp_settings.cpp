// The JSON form of StampSettings. Reading never fails: a settings file may
// be old, hand-edited or damaged, and the program must still start. The
// parser is our own because it must accept what the writer writes: a path
// taken from a file name that is not UTF-8 holds lone surrogates (see
// fs_text.h), which are written as \udcXX escapes and must read back as the
// same path.
#include "stamp_engine/stamp_settings.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

namespace stamp_engine {

namespace {
QString L(const char* s) { return QString::fromUtf8(s); }
}  // namespace

const std::vector<OptionRow> NAMED_COLORS = {
    {L("White"), L("#FFFFFF")},  {L("Black"), L("#000000")}, {L("Yellow"), L("#FFFF00")},
    {L("Red"), L("#FF0000")},    {L("Lime"), L("#00FF00")},  {L("Aqua"), L("#00FFFF")},
    {L("Blue"), L("#0000FF")},   {L("Fuchsia"), L("#FF00FF")}, {L("Silver"), L("#C0C0C0")},
    {L("Gray"), L("#808080")},   {L("Maroon"), L("#800000")}, {L("Olive"), L("#808000")},
    {L("Green"), L("#008000")},  {L("Teal"), L("#008080")},  {L("Navy"), L("#000080")},
    {L("Purple"), L("#800080")},
};
const std::vector<OptionRow> MOTIONS = {
    {L("fixed"), L("Fixed position")},        {L("random"), L("Random (jumps around)")},
    {L("move_h"), L("Moving - horizontal")},  {L("move_v"), L("Moving - vertical")},
    {L("move_d"), L("Moving - diagonal")},
};
const std::vector<OptionRow> QUALITIES = {
    {L("high"), L("High quality")}, {L("standard"), L("Standard")}, {L("small"), L("Small file")}};
const std::vector<OptionRow> DEINTERLACE_MODES = {
    {L("auto"), L("Automatic (only interlaced video)")}, {L("on"), L("Always")}, {L("off"), L("Never")}};

namespace {

// ---- the fields, in the order they are written and read ----

enum class Kind { Text, Colour, Integer, Switch, Real };

struct Field {
    const char* name;
    Kind kind;
    std::variant<QString StampSettings::*, std::int64_t StampSettings::*, bool StampSettings::*,
                 double StampSettings::*>
        member;
};

const Field FIELDS[] = {
    {"date_fmt", Kind::Text, &StampSettings::date_fmt},
    {"time_fmt", Kind::Text, &StampSettings::time_fmt},
    {"font_family", Kind::Text, &StampSettings::font_family},
    {"font_style", Kind::Text, &StampSettings::font_style},
    {"font_size", Kind::Integer, &StampSettings::font_size},
    {"color", Kind::Colour, &StampSettings::color},
    {"box", Kind::Switch, &StampSettings::box},
    {"box_color", Kind::Colour, &StampSettings::box_color},
    {"box_opacity", Kind::Integer, &StampSettings::box_opacity},
    {"outline", Kind::Switch, &StampSettings::outline},
    {"outline_color", Kind::Colour, &StampSettings::outline_color},
    {"shadow", Kind::Switch, &StampSettings::shadow},
    {"position", Kind::Text, &StampSettings::position},
    {"margin_x", Kind::Integer, &StampSettings::margin_x},
    {"margin_y", Kind::Integer, &StampSettings::margin_y},
    {"motion", Kind::Text, &StampSettings::motion},
    {"interval", Kind::Real, &StampSettings::interval},
    {"quality", Kind::Text, &StampSettings::quality},
    {"encoder", Kind::Text, &StampSettings::encoder},
    {"deinterlace", Kind::Text, &StampSettings::deinterlace},
    {"out_dir", Kind::Text, &StampSettings::out_dir},
    {"report", Kind::Switch, &StampSettings::report},
};

// Colours reach the filter chain's options; only "#RRGGBB" is let in from a
// file, so a settings file can never carry filter syntax into the chain.
bool is_rrggbb(const QString& s) {
    if (s.size() != 7 || s[0] != QLatin1Char('#')) return false;
    for (qsizetype i = 1; i < 7; ++i) {
        const char16_t c = s[i].unicode();
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (!hex) return false;
    }
    return true;
}

// ---- writing ----

void put_string(QString& out, const QString& s) {
    static const char HEX[] = "0123456789abcdef";
    out += QLatin1Char('"');
    for (const QChar qc : s) {
        const char16_t c = qc.unicode();
        switch (c) {
            case u'"': out += QLatin1String("\\\""); continue;
            case u'\\': out += QLatin1String("\\\\"); continue;
            case u'\n': out += QLatin1String("\\n"); continue;
            case u'\r': out += QLatin1String("\\r"); continue;
            case u'\t': out += QLatin1String("\\t"); continue;
            case u'\b': out += QLatin1String("\\b"); continue;
            case u'\f': out += QLatin1String("\\f"); continue;
            default: break;
        }
        if (c >= 0x20 && c <= 0x7E) {
            out += qc;
        } else {
            // One escape per UTF-16 unit: a character beyond the basic plane
            // becomes its surrogate pair, a lone surrogate stays lone.
            out += QLatin1String("\\u");
            for (int shift = 12; shift >= 0; shift -= 4) out += QLatin1Char(HEX[(c >> shift) & 0xF]);
        }
    }
    out += QLatin1Char('"');
}

// A real number as the shortest text that reads back as the same value,
// always with a fraction part or an exponent: 5.0, 0.25, 1e+16, 1e-05.
// Non-finite values are written NaN, Infinity and -Infinity, which the
// reader accepts, so even such a record reads back.
QString real_text(double v) {
    if (std::isnan(v)) return QStringLiteral("NaN");
    if (std::isinf(v)) return v > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const std::string sci(buf, res.ptr);  // "-d.ddde+XX", shortest digits
    const std::size_t e = sci.find('e');
    std::string mant = sci.substr(0, e);
    const int exp10 = std::stoi(sci.substr(e + 1));
    const bool neg = !mant.empty() && mant[0] == '-';
    if (neg) mant.erase(0, 1);
    std::string digits;
    for (char c : mant)
        if (c != '.') digits += c;
    const int decpt = exp10 + 1;  // digits[0] sits just before this many places
    std::string out = neg ? "-" : "";
    if (decpt > 16 || decpt < -3) {
        out += digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        out += exp10 < 0 ? "e-" : "e+";
        const int a = std::abs(exp10);
        if (a < 10) out += '0';
        out += std::to_string(a);
    } else if (decpt <= 0) {
        out += "0." + std::string(std::size_t(-decpt), '0') + digits;
    } else if (std::size_t(decpt) >= digits.size()) {
        out += digits + std::string(std::size_t(decpt) - digits.size(), '0') + ".0";
    } else {
        out += digits.substr(0, std::size_t(decpt)) + "." + digits.substr(std::size_t(decpt));
    }
    return QString::fromLatin1(out.data(), qsizetype(out.size()));
}

// ---- reading ----

// A JSON value, reduced to what the field reader needs to know of it.
struct Value {
    enum Type { Null, Bool, Integer, Real, String, Compound } type = Null;
    bool b = false;
    std::optional<std::int64_t> integer;  // an integer literal that fits
    std::optional<double> integer_as_real; // the same literal as a real, if finite
    double real = 0.0;
    QString text;
};

// A reader of the JSON grammar (with the NaN and Infinity constants) over
// UTF-16 text. Members of nested values are parsed and dropped.
class Parser {
public:
    explicit Parser(QStringView text) : s_(text) {}

    // The top-level object's members (a repeated name keeps its last
    // value), or nothing when the text is not one JSON object.
    std::optional<std::map<QString, Value>> top_object() {
        ws();
        if (!peek(u'{')) return std::nullopt;
        std::map<QString, Value> members;
        if (!object(&members)) return std::nullopt;
        ws();
        if (pos_ != s_.size()) return std::nullopt;
        return members;
    }

private:
    static constexpr int MAX_DEPTH = 512;

    bool peek(char16_t c) const { return pos_ < s_.size() && s_[pos_].unicode() == c; }
    bool eat(char16_t c) {
        if (!peek(c)) return false;
        ++pos_;
        return true;
    }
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
    bool object(std::map<QString, Value>* members) {
        if (!eat(u'{') || ++depth_ > MAX_DEPTH) return false;
        ws();
        if (!eat(u'}')) {
            for (;;) {
                ws();
                QString name;
                if (!string(&name)) return false;
                ws();
                if (!eat(u':')) return false;
                ws();
                Value v;
                if (!value(&v)) return false;
                if (members) (*members)[name] = std::move(v);
                ws();
                if (eat(u'}')) break;
                if (!eat(u',')) return false;
            }
        }
        --depth_;
        return true;
    }

    bool array() {
        if (!eat(u'[') || ++depth_ > MAX_DEPTH) return false;
        ws();
        if (!eat(u']')) {
            for (;;) {
                ws();
                Value v;
                if (!value(&v)) return false;
                ws();
                if (eat(u']')) break;
                if (!eat(u',')) return false;
            }
        }
        --depth_;
        return true;
    }

    bool value(Value* v) {
        if (pos_ >= s_.size()) return false;
        const char16_t c = s_[pos_].unicode();
        if (c == u'{') {
            v->type = Value::Compound;
            return object(nullptr);
        }
        if (c == u'[') {
            v->type = Value::Compound;
            return array();
        }
        if (c == u'"') {
            v->type = Value::String;
            return string(&v->text);
        }
        if (eat_word(QLatin1String("true"))) {
            v->type = Value::Bool;
            v->b = true;
            return true;
        }
        if (eat_word(QLatin1String("false"))) {
            v->type = Value::Bool;
            return true;
        }
        if (eat_word(QLatin1String("null"))) return true;
        if (eat_word(QLatin1String("NaN"))) {
            v->type = Value::Real;
            v->real = std::nan("");
            return true;
        }
        if (eat_word(QLatin1String("Infinity"))) {
            v->type = Value::Real;
            v->real = HUGE_VAL;
            return true;
        }
        if (eat_word(QLatin1String("-Infinity"))) {
            v->type = Value::Real;
            v->real = -HUGE_VAL;
            return true;
        }
        return number(v);
    }

    static bool digit(char16_t c) { return c >= u'0' && c <= u'9'; }

    bool number(Value* v) {
        const qsizetype start = pos_;
        eat(u'-');
        if (!eat(u'0')) {
            if (pos_ >= s_.size() || !digit(s_[pos_].unicode())) return false;
            while (pos_ < s_.size() && digit(s_[pos_].unicode())) ++pos_;
        }
        bool is_real = false;
        if (peek(u'.') && pos_ + 1 < s_.size() && digit(s_[pos_ + 1].unicode())) {
            ++pos_;
            while (pos_ < s_.size() && digit(s_[pos_].unicode())) ++pos_;
            is_real = true;
        }
        if (peek(u'e') || peek(u'E')) {
            qsizetype p = pos_ + 1;
            if (p < s_.size() && (s_[p] == QLatin1Char('+') || s_[p] == QLatin1Char('-'))) ++p;
            if (p < s_.size() && digit(s_[p].unicode())) {
                pos_ = p;
                while (pos_ < s_.size() && digit(s_[pos_].unicode())) ++pos_;
                is_real = true;
            }
        }
        const std::string lit = s_.mid(start, pos_ - start).toLatin1().toStdString();
        const char* b = lit.data();
        const char* e = lit.data() + lit.size();
        if (!is_real) {
            v->type = Value::Integer;
            std::int64_t i = 0;
            double d = 0.0;
            if (std::from_chars(b, e, i).ec == std::errc()) {
                v->integer = i;
                v->integer_as_real = double(i);  // "-0" is the integer 0, so 0.0
            } else if (std::from_chars(b, e, d).ec == std::errc() && std::isfinite(d)) {
                v->integer_as_real = d;
            }
            return true;
        }
        v->type = Value::Real;
        const auto res = std::from_chars(b, e, v->real);
        if (res.ec == std::errc::result_out_of_range) v->real = out_of_range_value(lit);
        else if (res.ec != std::errc()) return false;
        return true;
    }

    // A literal beyond the range of a real reads as infinity when it is
    // too large and as zero when it is too small, each with its sign.
    static double out_of_range_value(const std::string& lit) {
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
            magnitude = int_digits - 1;
        } else if (i < lit.size() && lit[i] == '.') {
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
            for (; i < lit.size(); ++i) exp10 = std::min(exp10 * 10 + (lit[i] - '0'), 1000000000LL);
            if (eneg) exp10 = -exp10;
        }
        const double big = (magnitude + exp10 > 0) ? HUGE_VAL : 0.0;
        return neg ? -big : big;
    }

    static int hex_value(char16_t c) {
        if (c >= u'0' && c <= u'9') return c - u'0';
        if (c >= u'a' && c <= u'f') return c - u'a' + 10;
        if (c >= u'A' && c <= u'F') return c - u'A' + 10;
        return -1;
    }

    bool string(QString* out) {
        if (!eat(u'"')) return false;
        for (;;) {
            if (pos_ >= s_.size()) return false;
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
                default: return false;
            }
        }
    }

    QStringView s_;
    qsizetype pos_ = 0;
    int depth_ = 0;
};

// Why reading stops: a value that cannot become the field's number ends
// the reading, and the fields read so far are kept.
struct ConversionFailed {};

void read_field(StampSettings& st, const Field& f, const Value& v) {
    switch (f.kind) {
        case Kind::Text:
            if (v.type == Value::String) st.*std::get<QString StampSettings::*>(f.member) = v.text;
            return;
        case Kind::Colour:
            if (v.type == Value::String && is_rrggbb(v.text))
                st.*std::get<QString StampSettings::*>(f.member) = v.text;
            return;
        case Kind::Switch:
            if (v.type == Value::Bool) st.*std::get<bool StampSettings::*>(f.member) = v.b;
            return;
        case Kind::Integer: {
            auto m = std::get<std::int64_t StampSettings::*>(f.member);
            // true and false are whole numbers here (1 and 0), so a file
            // that holds them keeps its meaning.
            if (v.type == Value::Bool) st.*m = v.b ? 1 : 0;
            else if (v.type == Value::Integer) {
                if (!v.integer) throw ConversionFailed{};  // beyond 64 bits
                st.*m = *v.integer;
            }
            return;
        }
        case Kind::Real: {
            auto m = std::get<double StampSettings::*>(f.member);
            if (v.type == Value::Real) st.*m = v.real;
            else if (v.type == Value::Bool) st.*m = v.b ? 1.0 : 0.0;
            else if (v.type == Value::Integer) {
                if (!v.integer_as_real) throw ConversionFailed{};  // beyond any real
                st.*m = *v.integer_as_real;
            }
            return;
        }
    }
}

}  // namespace

QString StampSettings::to_json() const {
    QString out = QStringLiteral("{");
    bool first = true;
    for (const Field& f : FIELDS) {
        if (!first) out += QLatin1String(", ");
        first = false;
        put_string(out, QString::fromLatin1(f.name));
        out += QLatin1String(": ");
        switch (f.kind) {
            case Kind::Text:
            case Kind::Colour: put_string(out, this->*std::get<QString StampSettings::*>(f.member)); break;
            case Kind::Switch:
                out += (this->*std::get<bool StampSettings::*>(f.member)) ? QLatin1String("true")
                                                                          : QLatin1String("false");
                break;
            case Kind::Integer: out += QString::number(this->*std::get<std::int64_t StampSettings::*>(f.member)); break;
            case Kind::Real: out += real_text(this->*std::get<double StampSettings::*>(f.member)); break;
        }
    }
    out += QLatin1Char('}');
    return out;
}

StampSettings StampSettings::from_json(const QString& text) {
    StampSettings st;
    const QString source = text.isEmpty() ? QStringLiteral("{}") : text;
    const auto members = Parser(source).top_object();
    if (!members) return st;
    try {
        for (const Field& f : FIELDS) {
            const auto it = members->find(QString::fromLatin1(f.name));
            if (it != members->end()) read_field(st, f, it->second);
        }
    } catch (const ConversionFailed&) {
    }
    return st;
}

}  // namespace stamp_engine
