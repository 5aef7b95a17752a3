// test-labels: gui
// The hour and minute boxes of the camera-clock correction: what each value
// reads as, how a committed text is read back (the U+2212 minus included),
// which texts may be typed, and the boxes as a user types into them.
#include "app/widgets/shift_boxes.h"

#include "app/gui_app.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include <gtest/gtest.h>

namespace {

using namespace kronoframe::shift_text;

QString L(const char* s) { return QString::fromUtf8(s); }

TEST(ShiftText, ValuesAreWrittenWithSignAndUnit) {
    struct Case {
        int v;
        const char* hours;
        const char* minutes;
    };
    for (const Case c : {Case{0, "No change", "0 min"}, Case{1, "+1 hour", "+1 min"}, Case{-1, "-1 hour", "-1 min"},
                         Case{2, "+2 hours", "+2 min"}, Case{-23, "-23 hours", "-23 min"}, Case{30, "+30 hours", "+30 min"}}) {
        EXPECT_EQ(hours(c.v), L(c.hours));
        EXPECT_EQ(minutes(c.v), L(c.minutes));
        // What a box shows is read back as the same value.
        EXPECT_EQ(hours_value(hours(c.v)), c.v);
        EXPECT_EQ(minutes_value(minutes(c.v)), c.v);
    }
}

TEST(ShiftText, CommittedTextsToValues) {
    struct Case {
        const char* text;
        int hours, minutes;
    };
    const Case cases[] = {
        {"", 0, 0},
        {"  No Change ", 0, 0},
        {"no", 0, 0},
        {"h", 0, 0},
        {"12 hours", 12, 12},
        {"+1 hours", 1, 1},
        {"2h", 2, 2},
        {"-3 ho", -3, -3},
        {"-20 minutes", -20, -20},
        {"5m", 5, 5},
        {"0 min", 0, 0},
        {"0", 0, 0},
        {"\u22127 hours", -7, -7},  // U+2212 MINUS SIGN
        {"\u221220 min", -20, -20},
        {"+", 0, 0},
        {"min", 0, 0},
        {"4 and 5", 4, 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hours_value(L(c.text)), c.hours) << c.text;
        EXPECT_EQ(minutes_value(L(c.text)), c.minutes) << c.text;
    }
}

TEST(ShiftText, WhatMayBeTyped) {
    using S = QValidator::State;
    struct Case {
        const char* text;
        S hours, minutes;
    };
    const Case cases[] = {
        {"", S::Intermediate, S::Intermediate},
        {"+", S::Intermediate, S::Intermediate},
        {"-", S::Intermediate, S::Intermediate},
        {"No Change", S::Acceptable, S::Invalid},
        {"no c", S::Acceptable, S::Invalid},
        {"+1 hours", S::Acceptable, S::Invalid},
        {"2h", S::Acceptable, S::Invalid},
        {"-3 ho", S::Acceptable, S::Invalid},
        {"12", S::Acceptable, S::Acceptable},
        {"-20 minutes", S::Invalid, S::Acceptable},
        {"5m", S::Invalid, S::Acceptable},
        {"+30 min", S::Invalid, S::Acceptable},
        {"123", S::Invalid, S::Invalid},
        {"1  h", S::Invalid, S::Invalid},
        {"1 2", S::Invalid, S::Invalid},
        {"\u22121", S::Invalid, S::Invalid},
        {"1 hour 5", S::Invalid, S::Invalid},
        {"\u0661", S::Invalid, S::Invalid},  // a digit, but not an ASCII one
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hours_state(L(c.text)), c.hours) << c.text;
        EXPECT_EQ(minutes_state(L(c.text)), c.minutes) << c.text;
    }
}

// ---- the boxes themselves ----

void type(QWidget* w, const QString& text) {
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QCoreApplication::sendEvent(w, &press);
    }
}
void key(QWidget* w, Qt::Key k) {
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
}

struct Box {
    kronoframe::HourShiftBox box;
    int changes = 0;
    Box() {
        box.setRange(-23, 23);
        box.setKeyboardTracking(false);
        QObject::connect(&box, &QSpinBox::valueChanged, &box, [this](int) { ++changes; });
    }
    QLineEdit* edit() { return box.findChild<QLineEdit*>(); }
    void retype(const QString& text) {
        edit()->selectAll();
        key(&box, Qt::Key_Backspace);
        type(&box, text);
    }
};

TEST(ShiftBoxes, TypedTextCountsOnlyWhenCommitted) {
    kf_test::gui_app();
    Box b;
    b.retype(L("12 hours"));
    EXPECT_EQ(b.changes, 0) << "no change while typing";
    key(&b.box, Qt::Key_Return);
    EXPECT_EQ(b.box.value(), 12);
    EXPECT_EQ(b.changes, 1);
    EXPECT_EQ(b.box.text(), L("+12 hours"));

    // A third digit cannot be typed.
    b.retype(L("123"));
    EXPECT_EQ(b.edit()->text(), L("12"));

    // Beyond the range, the box holds the value to it.
    b.retype(L("-99"));
    key(&b.box, Qt::Key_Return);
    EXPECT_EQ(b.box.value(), -23);

    // A lone sign is dropped at the commit and the value stays.
    b.retype(L("+"));
    key(&b.box, Qt::Key_Return);
    EXPECT_EQ(b.box.value(), -23);

    // A pasted U+2212 is refused.
    b.edit()->selectAll();
    key(&b.box, Qt::Key_Backspace);
    b.edit()->insert(QString(QChar(0x2212)) + L("2"));
    EXPECT_NE(b.edit()->text(), QString(QChar(0x2212)) + L("2"));
}

}  // namespace
