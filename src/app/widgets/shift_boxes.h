// The two number boxes of the camera-clock correction: whole hours
// ("No change", "+1 hour", "-2 hours") and minutes ("0 min", "+30 min").
// Both read a committed text back by its leading signed number (a U+2212
// minus counts as "-"), and accept while typing only a sign, at most two
// ASCII digits and a prefix of their unit word ("h".."hours", "m".."minutes");
// the hours box also any prefix of "no change".
//
// GUI thread only.
#pragma once

#include <QSpinBox>

namespace kronoframe {

class HourShiftBox : public QSpinBox {
    Q_OBJECT
public:
    using QSpinBox::QSpinBox;

protected:
    QString textFromValue(int value) const override;
    int valueFromText(const QString& text) const override;
    QValidator::State validate(QString& text, int& pos) const override;
};

class MinuteShiftBox : public QSpinBox {
    Q_OBJECT
public:
    using QSpinBox::QSpinBox;

protected:
    QString textFromValue(int value) const override;
    int valueFromText(const QString& text) const override;
    QValidator::State validate(QString& text, int& pos) const override;
};

// The readings the boxes use, shared with their tests.
namespace shift_text {
QString hours(int value);
QString minutes(int value);
int hours_value(const QString& text);
int minutes_value(const QString& text);
QValidator::State hours_state(const QString& text);
QValidator::State minutes_state(const QString& text);
}  // namespace shift_text

}  // namespace kronoframe
