#include "stamp_engine/stamp/drawtext.h"

#include "stamp_engine/stamp/stamp_text.h"

#include <QStringView>

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

namespace stamp_engine {

namespace {

// A backslash before every character of s that is in `set`.
QString escape_with(QStringView s, QStringView set) {
    QString out;
    out.reserve(s.size() + 8);
    for (const QChar c : s) {
        if (set.contains(c)) out += QChar(BS);
        out += c;
    }
    return out;
}

// x in fixed-point notation with exactly `decimals` decimals, independent
// of the C library's locale.
std::string fixed(double x, int decimals) {
    char buf[400];  // the widest double in fixed notation with 6 decimals fits
    const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, decimals);
    if (r.ec != std::errc{}) return {};
    return std::string(buf, r.ptr);
}

// x rounded to 6 decimals the way a correctly rounded decimal conversion
// does it (the exact binary value decides, ties to even).
double round6(double x) {
    if (!std::isfinite(x)) return x;
    const std::string s = fixed(x, 6);
    double out = x;
    std::from_chars(s.data(), s.data() + s.size(), out, std::chars_format::fixed);
    return out;
}

// EPS in its shortest decimal form ("0.0001"), as the elapsed expression
// writes it.
QString eps_text() {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, EPS, std::chars_format::fixed);
    return QString::fromLatin1(buf, r.ptr - buf);
}

QString map_value(const std::map<QString, QString>& table, const QString& key) {
    const auto it = table.find(key);
    return it == table.end() ? QString() : it->second;
}

}  // namespace

QString _esc_fn_arg(const QString& s) { return escape_with(s, u"\\:}'"); }

QString _eo(const QString& value) { return escape_with(value, u"\\':"); }

QString _eo(std::int64_t value) { return QString::number(value); }

QString _eg(const QString& s) { return escape_with(s, u"\\'[],;"); }

QString _num(double x) {
    if (std::isfinite(x) && x == std::trunc(x)) {
        if (x == 0) return QStringLiteral("0");  // no "-0"
        return QString::fromStdString(fixed(x, 0));
    }
    std::string s = fixed(x, 6);
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    if (s == "-0") s = "0";  // a tiny negative number rounds to zero, unsigned
    return QString::fromStdString(s);
}

QString _hex(const QString& color) {
    QString s = color.trimmed();
    qsizetype hashes = 0;
    while (hashes < s.size() && s.at(hashes) == QLatin1Char('#')) ++hashes;
    s.remove(0, hashes);
    if (s.size() == 3) {
        const QChar six[] = {s[0], s[0], s[1], s[1], s[2], s[2]};
        s = QString(six, 6);
    }
    bool ok = s.size() == 6;
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        ok = ok && ((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F'));
    }
    if (!ok) s = QStringLiteral("FFFFFF");
    return QStringLiteral("0x") + s.toUpper();
}

QString drawtext_template(const StampSettings& st, double wall_offset, double t_origin) {
    const QString df = nz(map_value(DATE_FMT, st.date_fmt));
    const QString tf = nz(map_value(TIME_FMT, st.time_fmt));

    const QString e = QStringLiteral("max(0,t-(") + _num(t_origin) + QStringLiteral(")+") +
                      eps_text() + QStringLiteral(")");
    const QString offset = _num(round6(wall_offset - t_origin + EPS));
    const auto clock = [&](const QString& pattern) {
        return QStringLiteral("%{pts:gmtime:") + offset + QLatin1Char(':') + _esc_fn_arg(pattern) +
               QLatin1Char('}');
    };

    QStringList lines;
    if (tf == QLatin1String("ELAPSED_MS")) {
        lines << QStringLiteral("%{eif:floor(") + e + QStringLiteral("/60):d:2}:%{eif:mod(floor(") + e +
                     QStringLiteral("),60):d:2}");
    } else if (tf == QLatin1String("ELAPSED_HMS")) {
        lines << QStringLiteral("%{eif:floor(") + e + QStringLiteral("/3600):d:2}:%{eif:mod(floor(") + e +
                     QStringLiteral("/60),60):d:2}:%{eif:mod(floor(") + e + QStringLiteral("),60):d:2}");
    } else if (!tf.isEmpty()) {
        lines << clock(tf);
    }
    if (!df.isEmpty()) lines << clock(df);
    return lines.join(QLatin1Char('\n'));
}

}  // namespace stamp_engine
