/*
 * Converts between shift values and the texts the two spin boxes show, and judges text while it is
 * being typed. The conversions are free functions, and the box classes only forward to them.
 * Reading and checking both trim and lower-case the text first, so spacing around it and letter
 * case do not matter. Reading looks only at the number in front and ignores the unit after it.
 */
#include "app/widgets/shift_boxes.h"

#include <QRegularExpression>

#include <cstdlib>

namespace kronoframe {

namespace shift_text {

namespace {

QString signed_number(int value) {
    return (value < 0 ? QStringLiteral("-") : QStringLiteral("+")) + QString::number(std::abs(value));
}

// The leading signed number of a committed text; 0 without one.
int leading_number(QString t) {
    // The pattern below knows only the ASCII signs, so the typographic minus has to be replaced
    // before matching.
    t.replace(QChar(0x2212), QLatin1Char('-'));
    static const QRegularExpression re(QStringLiteral("^([+-]?[0-9]+)"));
    const QRegularExpressionMatch m = re.match(t);
    if (!m.hasMatch()) return 0;
    bool ok = false;
    const int v = m.captured(1).toInt(&ok);
    // Digits too many for a number: the box holds the value to its range.
    if (!ok) return m.captured(1).startsWith(QLatin1Char('-')) ? -9999 : 9999;
    return v;
}

// Nothing typed yet, or a lone sign, may still become a number, so it is Intermediate. Other
// passing text is Acceptable even without digits: "h" passes and is read as 0.
QValidator::State state_of(const QString& t, bool passes) {
    if (!passes) return QValidator::Invalid;
    if (t.isEmpty() || t == u"+" || t == u"-") return QValidator::Intermediate;
    return QValidator::Acceptable;
}

}  // namespace

QString hours(int value) {
    if (value == 0) return QStringLiteral("No change");
    return signed_number(value) + QStringLiteral(" hour") + (std::abs(value) == 1 ? QString() : QStringLiteral("s"));
}

QString minutes(int value) {
    if (value == 0) return QStringLiteral("0 min");
    return signed_number(value) + QStringLiteral(" min");
}

int hours_value(const QString& text) {
    const QString t = text.trimmed().toLower();
    if (t.isEmpty() || t.startsWith(QStringLiteral("no"))) return 0;
    return leading_number(t);
}

int minutes_value(const QString& text) {
    const QString t = text.trimmed().toLower();
    if (t.isEmpty() || t == u"0" || t == u"0 min") return 0;
    return leading_number(t);
}

QValidator::State hours_state(const QString& text) {
    const QString t = text.trimmed().toLower();
    // The nested groups let the unit grow one letter at a time: "+1 hou" passes, "+1 hs" does not.
    // Three digits, as in "100", are refused.
    static const QRegularExpression re(QStringLiteral("^[+-]?[0-9]{0,2}( ?h(o(u(rs?)?)?)?)?$"));
    const bool passes = t.isEmpty() || QStringLiteral("no change").startsWith(t) || re.match(t).hasMatch();
    return state_of(t, passes);
}

QValidator::State minutes_state(const QString& text) {
    const QString t = text.trimmed().toLower();
    // Same scheme as for hours: "15 minu" passes, "15 mn" does not.
    static const QRegularExpression re(QStringLiteral("^[+-]?[0-9]{0,2}( ?m(i(n(u(t(e(s?)?)?)?)?)?)?)?$"));
    return state_of(t, t.isEmpty() || re.match(t).hasMatch());
}

}  // namespace shift_text

// The three overrides must agree: what textFromValue writes has to pass validate and be read back
// unchanged, as -2 becomes "-2 hours" and then -2 again. validate takes at most two digits, so
// this holds for -99 to 99.
QString HourShiftBox::textFromValue(int value) const { return shift_text::hours(value); }
int HourShiftBox::valueFromText(const QString& text) const { return shift_text::hours_value(text); }
QValidator::State HourShiftBox::validate(QString& text, int& /*pos*/) const { return shift_text::hours_state(text); }

QString MinuteShiftBox::textFromValue(int value) const { return shift_text::minutes(value); }
int MinuteShiftBox::valueFromText(const QString& text) const { return shift_text::minutes_value(text); }
QValidator::State MinuteShiftBox::validate(QString& text, int& /*pos*/) const {
    return shift_text::minutes_state(text);
}

}  // namespace kronoframe
