#include "stamp_engine/probe/media_values.h"

#include "stamp_engine/foundation/records.h"

#include <QJsonArray>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <string>
#include <system_error>

namespace stamp_engine {

namespace {

__extension__ typedef __int128 i128;

// The C locale for strtod_l, made once: only needed to tell an overflow
// (infinity) from an underflow (zero) when from_chars reports a value out
// of range, since from_chars leaves the value unset then.
locale_t c_locale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// The text as plain ASCII bytes, nullopt when it holds anything else: a
// number FFprobe writes is ASCII, and digits of other scripts are no number.
std::optional<std::string> ascii(QStringView text) {
    std::string out;
    out.reserve(static_cast<std::size_t>(text.size()));
    for (QChar c : text) {
        if (c.unicode() > 0x7f) return std::nullopt;
        out.push_back(static_cast<char>(c.unicode()));
    }
    return out;
}

// A run of decimal digits as a 128-bit number; nullopt past 36 digits, far
// beyond any rate FFprobe or a user writes.
std::optional<i128> digits_value(QStringView s) {
    while (s.size() > 1 && s.front() == QLatin1Char('0')) s = s.mid(1);
    if (s.size() > 36) return std::nullopt;
    i128 v = 0;
    for (QChar c : s) v = v * 10 + (c.unicode() - '0');
    return v;
}

i128 gcd128(i128 a, i128 b) {
    if (a < 0) a = -a;
    if (b < 0) b = -b;
    while (b != 0) {
        const i128 t = a % b;
        a = b;
        b = t;
    }
    return a;
}

QString int128_text(i128 v) {
    if (v == 0) return QStringLiteral("0");
    const bool neg = v < 0;
    if (neg) v = -v;
    std::string s;
    while (v > 0) {
        s.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    }
    if (neg) s.push_back('-');
    std::reverse(s.begin(), s.end());
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

// p/q (q > 0) reduced, or "" when its value is outside 0.5..1000 fps. The
// check is made on the fraction, both bounds allowed: 2p >= q and p <= 1000q.
QString reduced_text(i128 p, i128 q) {
    if (q <= 0) return {};
    const i128 g = gcd128(p, q);
    if (g > 1) {
        p /= g;
        q /= g;
    }
    if (2 * p < q || p > 1000 * q) return {};
    return int128_text(p) + QLatin1Char('/') + int128_text(q);
}

// Python's round(): the nearest whole number, halves to even.
double nearest(double y) { return std::nearbyint(y); }

// The fraction closest to v among those with a denominator of at most
// max_den: the continued-fraction walk over v's exact binary value, taking
// the nearer of the last convergent and the best semiconvergent.
// v must lie in [0.25, 2048) so that its exact value fits 64 bits.
std::pair<i128, i128> best_rational(double v, i128 max_den) {
    int e = 0;
    const double f = std::frexp(v, &e);             // v = f * 2^e, f in [0.5, 1)
    i128 n = static_cast<i128>(std::ldexp(f, 53));  // exact: 53 significant bits
    int k = 53 - e;                                  // v = n / 2^k
    while (k > 0 && (n & 1) == 0) {
        n >>= 1;
        --k;
    }
    if (k <= 0) return {n << -k, 1};
    const i128 den = static_cast<i128>(1) << k;
    if (den <= max_den) return {n, den};
    i128 p0 = 0, q0 = 1, p1 = 1, q1 = 0;
    i128 nn = n, dd = den;
    while (true) {
        const i128 a = nn / dd;
        const i128 q2 = q0 + a * q1;
        if (q2 > max_den) break;
        const i128 p2 = p0 + a * p1;
        p0 = p1;
        q0 = q1;
        p1 = p2;
        q1 = q2;
        const i128 r = nn - a * dd;
        nn = dd;
        dd = r;
    }
    const i128 kk = (max_den - q0) / q1;
    // The last convergent p1/q1 wins ties; this compares the two distances
    // exactly, without forming either one.
    if (2 * dd * (q0 + kk * q1) <= den) return {p1, q1};
    return {p0 + kk * p1, q0 + kk * q1};
}

// An FFprobe value written as FFprobe gave it: whole numbers in decimal,
// texts unchanged.
QString value_text(const QJsonValue& v) {
    if (v.isString()) return v.toString();
    if (v.isDouble()) {
        const double d = v.toDouble();
        if (const auto w = detail::whole(d); w && static_cast<double>(*w) == d) return QString::number(*w);
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    if (v.isBool()) return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    return QStringLiteral("?");
}

}  // namespace

namespace detail {

bool truthy(const QJsonValue& v) {
    if (v.isDouble()) return v.toDouble() != 0.0;
    if (v.isString()) return !v.toString().isEmpty();
    if (v.isBool()) return v.toBool();
    if (v.isArray()) return !v.toArray().isEmpty();
    if (v.isObject()) return !v.toObject().isEmpty();
    return false;
}

std::optional<double> parse_decimal(QStringView text) {
    const auto bytes = ascii(text.trimmed());
    if (!bytes || bytes->empty()) return std::nullopt;
    std::string_view s = *bytes;
    bool neg = false;
    if (s.front() == '+' || s.front() == '-') {
        neg = s.front() == '-';
        s.remove_prefix(1);
    }
    // from_chars takes no '+' and would take a second '-'; "nan(...)" is a
    // C form that is no number here.
    if (s.empty() || s.front() == '+' || s.front() == '-' || s.find('(') != std::string_view::npos)
        return std::nullopt;
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
    if (ptr != s.data() + s.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        const std::string whole_text(s);
        value = strtod_l(whole_text.c_str(), nullptr, c_locale());  // HUGE_VAL or 0
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    return neg ? -value : value;
}

std::optional<std::int64_t> parse_int(QStringView text) {
    const auto bytes = ascii(text.trimmed());
    if (!bytes || bytes->empty()) return std::nullopt;
    std::string_view s = *bytes;
    if (s.front() == '+') {
        s.remove_prefix(1);
        if (s.empty() || s.front() == '-') return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value, 10);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return value;
}

std::optional<std::int64_t> whole(double x) {
    if (!std::isfinite(x)) return std::nullopt;
    const double t = std::trunc(x);
    // 2^63 is exact as a double; the range is [-2^63, 2^63).
    if (t < -9223372036854775808.0 || t >= 9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(t);
}

}  // namespace detail

// ---- _f ----

std::optional<double> _f(const QString& v, std::optional<double> fallback) {
    const auto d = detail::parse_decimal(v);
    if (!d || std::isnan(*d)) return fallback;
    return d;
}

std::optional<double> _f(const QJsonValue& v, std::optional<double> fallback) {
    if (v.isDouble()) {
        const double d = v.toDouble();
        return std::isnan(d) ? fallback : std::optional<double>(d);
    }
    if (v.isString()) return _f(v.toString(), fallback);
    return fallback;
}

double _f(const QString& v, double fallback) {
    return *_f(v, std::optional<double>(fallback));
}

double _f(const QJsonValue& v, double fallback) {
    return *_f(v, std::optional<double>(fallback));
}

// ---- _rate ----

double _rate(const QString& s) {
    if (s.contains(QLatin1Char('/'))) {
        const auto pieces = QStringView(s).split(QLatin1Char('/'));
        if (pieces.size() != 2) return 0.0;
        const auto num = detail::parse_decimal(pieces[0]);
        const auto den = detail::parse_decimal(pieces[1]);
        if (!num || !den) return 0.0;
        if (*den == 0.0) return 0.0;
        return *num / *den;
    }
    return detail::parse_decimal(s).value_or(0.0);
}

// ---- _bits ----

std::int64_t _bits(const QString& pix_fmt, const QJsonValue& raw) {
    // Only a finite depth becomes a number; anything else falls to the name.
    const std::int64_t b = detail::whole(_f(raw)).value_or(0);
    if (b != 0) return b;
    static const QRegularExpression re(QStringLiteral("p([0-9][0-9])(le|be)$"));
    const auto m = re.match(pix_fmt);
    if (m.hasMatch()) return m.captured(1).toLongLong();
    return 8;
}

std::int64_t _bits(const QJsonValue& pix_fmt, const QJsonValue& raw) {
    return _bits(pix_fmt.isString() ? pix_fmt.toString() : QString(), raw);
}

// ---- _describe_stream ----

QString _describe_stream(const QJsonObject& s) {
    const QJsonValue kind_v = s.value(QLatin1String("codec_type"));
    const QString kind = kind_v.isUndefined() ? QStringLiteral("?") : value_text(kind_v);
    const QJsonValue tag_v = s.value(QLatin1String("codec_tag_string"));
    const QString tag = tag_v.isUndefined() || tag_v.isNull() ? QString() : value_text(tag_v);
    const QJsonValue name_v = s.value(QLatin1String("codec_name"));
    QString name;
    if (detail::truthy(name_v))
        name = value_text(name_v);
    else if (!tag.isEmpty() && !tag.startsWith(QLatin1Char('[')))
        name = tag;
    else
        name = QStringLiteral("unknown");
    QString handler;
    const QJsonValue h = s.value(QLatin1String("tags")).toObject().value(QLatin1String("handler_name"));
    if (!h.isUndefined() && !h.isNull()) handler = value_text(h);

    QString out = QLatin1Char('#') + value_text(s.value(QLatin1String("index"))) + QLatin1Char(' ') + kind
                  + QLatin1String(" (") + name;
    if (kind == QLatin1String("video") && detail::truthy(s.value(QLatin1String("width"))))
        out += QLatin1Char(' ') + value_text(s.value(QLatin1String("width"))) + QLatin1Char('x')
               + value_text(s.value(QLatin1String("height")));
    if (!handler.isEmpty()) out += QLatin1String(", '") + handler + QLatin1Char('\'');
    return out + QLatin1Char(')');
}

// ---- fps_text ----

QString fps_text(double v) {
    // Out of range before the fraction is formed: no fraction of a value
    // outside these bounds can pass the 0.5..1000 check (rule b moves a
    // value by less than 1/1001, rule a by a factor 1000/1001), and inside
    // them the exact binary value of v fits 64 bits.
    if (!std::isfinite(v) || v < 0.4 || v > 1001.0) return {};
    const double n = v * 1.001;
    if (std::fabs(n - nearest(n)) < 0.003 && std::fabs(v - nearest(v)) > 0.003)
        return reduced_text(static_cast<i128>(nearest(n)) * 1000, 1001);
    const auto [p, q] = best_rational(v, 1001);
    return reduced_text(p, q);
}

QString fps_text(const QString& x) {
    if (x.contains(QLatin1Char('/'))) {
        // An exact fraction: [sign]digits [blanks] / [blanks] digits.
        static const QRegularExpression re(QStringLiteral("^([+-]?)([0-9]+)\\s*/\\s*([0-9]+)$"));
        const auto m = re.match(x.trimmed());
        if (!m.hasMatch()) return {};
        const auto num = digits_value(m.capturedView(2));
        const auto den = digits_value(m.capturedView(3));
        if (!num || !den || *den == 0) return {};
        return reduced_text(m.capturedView(1) == QLatin1String("-") ? -*num : *num, *den);
    }
    const auto d = detail::parse_decimal(x);
    if (!d) return {};
    return fps_text(*d);
}

QString fps_text(const QJsonValue& x) {
    if (x.isDouble()) return fps_text(x.toDouble());
    if (x.isString()) return fps_text(x.toString());
    return {};
}

QString fps_text(const QVariant& x) {
    if (!x.isValid() || x.isNull()) return {};
    switch (x.typeId()) {
    case QMetaType::QString:
        return fps_text(x.toString());
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return fps_text(x.toDouble());
    case QMetaType::QJsonValue:
        return fps_text(x.toJsonValue());
    default:
        return {};
    }
}

QString fps_text(std::nullopt_t) { return {}; }

// ---- MediaInfo's derived values ----

bool MediaInfo::interlaced() const {
    const QByteArray order = field_order.toUtf8();
    const std::string_view o(order.constData(), static_cast<std::size_t>(order.size()));
    return std::find(INTERLACED_ORDERS.begin(), INTERLACED_ORDERS.end(), o) != INTERLACED_ORDERS.end();
}

QStringList MediaInfo::probe_args() const {
    if (raw.isEmpty()) return {};
    return {QStringLiteral("-f"), raw};
}

QStringList MediaInfo::in_args() const {
    QStringList args = probe_args();
    // "-r" rather than "-framerate": it also overrides timing written in
    // the bitstream.
    if (!raw.isEmpty()) args << QStringLiteral("-r") << fps_str;
    return args;
}

QString MediaInfo::hdr() const {
    if (color_transfer == QLatin1String("smpte2084")) return QStringLiteral("PQ");
    if (color_transfer == QLatin1String("arib-std-b67")) return QStringLiteral("HLG");
    return {};
}

double MediaInfo::first_frame_offset() const { return v_start - f_start; }

QString MediaInfo::read_path() const { return read_from.isEmpty() ? path : read_from; }

}  // namespace stamp_engine
