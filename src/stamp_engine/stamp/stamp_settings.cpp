// The JSON form of StampSettings: the field table, the writer and the
// reading of each field. Reading never fails: a settings file may be old,
// hand-edited or damaged, and the program must still start. The text is
// scanned by json_scan.h, which accepts what the writer writes.
#include "stamp_engine/stamp/stamp_settings.h"

#include "stamp_engine/stamp/json_scan.h"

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

// Why reading stops: a value that cannot become the field's number ends
// the reading, and the fields read so far are kept.
struct ConversionFailed {};

void read_field(StampSettings& st, const Field& f, const detail::JsonValue& v) {
    switch (f.kind) {
        case Kind::Text:
            if (v.type == detail::JsonValue::String) st.*std::get<QString StampSettings::*>(f.member) = v.text;
            return;
        case Kind::Colour:
            if (v.type == detail::JsonValue::String && is_rrggbb(v.text))
                st.*std::get<QString StampSettings::*>(f.member) = v.text;
            return;
        case Kind::Switch:
            if (v.type == detail::JsonValue::Bool) st.*std::get<bool StampSettings::*>(f.member) = v.b;
            return;
        case Kind::Integer: {
            auto m = std::get<std::int64_t StampSettings::*>(f.member);
            // true and false are whole numbers here (1 and 0), so a file
            // that holds them keeps its meaning.
            if (v.type == detail::JsonValue::Bool) st.*m = v.b ? 1 : 0;
            else if (v.type == detail::JsonValue::Integer) {
                if (!v.integer) throw ConversionFailed{};  // beyond 64 bits
                st.*m = *v.integer;
            }
            return;
        }
        case Kind::Real: {
            auto m = std::get<double StampSettings::*>(f.member);
            if (v.type == detail::JsonValue::Real) st.*m = v.real;
            else if (v.type == detail::JsonValue::Bool) st.*m = v.b ? 1.0 : 0.0;
            else if (v.type == detail::JsonValue::Integer) {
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
    const auto members = detail::json_top_object(source);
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
