// test-labels: gui
#include "app/widgets/step_buttons.h"

#include "app/gui_app.h"

#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace {

using kronoframe::with_steppers;

// A number box wrapped with its buttons.
struct AppFirst {
    // As a base class this runs before the members of Stepped are initialised, so the application
    // exists by the time new Spin makes a widget; Qt allows no widget without one.
    AppFirst() { kf_test::gui_app(); }
};

template <class Spin>
struct Stepped : AppFirst {
    // Raw because the row becomes its parent and deletes it along with itself.
    Spin* spin = new Spin;
    std::unique_ptr<QWidget> row;
    QPushButton* minus = nullptr;
    QPushButton* plus = nullptr;

    // The limits are doubles so that one table of cases can feed both QSpinBox and QDoubleSpinBox.
    // The range goes in before the value, since setValue clamps to the current range: with the
    // default 0 to 99, a value of -12 would become 0. Both are set before wrapping, so the buttons
    // must read their first state from the box.
    Stepped(double lo, double hi, double value) {
        spin->setRange(lo, hi);
        spin->setValue(value);
        row.reset(with_steppers(spin));
        auto* lay = row->layout();
        // The layout order is minus, box, plus. The casts give null if an item is not a push
        // button.
        minus = qobject_cast<QPushButton*>(lay->itemAt(0)->widget());
        plus = qobject_cast<QPushButton*>(lay->itemAt(2)->widget());
    }
    // Minus first, then plus. isEnabled() is also false when an ancestor is disabled.
    std::pair<bool, bool> state() const { return {minus->isEnabled(), plus->isEnabled()}; }
};

// Runs the event loop for at least ms milliseconds. With 0 it still makes one pass, enough to
// handle events already queued; each pass is capped at 20 ms.
void pump(int ms = 0) {
    QElapsedTimer t;
    t.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    } while (t.elapsed() < ms);
}

void press(QWidget* w) {
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QMouseEvent ev(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &ev);
}
void release(QWidget* w) {
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    // The buttons argument is the state after the event, hence NoButton here but LeftButton in the
    // press.
    QMouseEvent ev(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &ev);
}
// Both events are delivered directly, without the event loop, so the auto-repeat timer cannot fire
// in between.
void click(QWidget* w) {
    press(w);
    release(w);
}

TEST(StepButtons, RowHoldsMinusBoxPlusAndTheBoxLosesItsArrows) {
    Stepped<QSpinBox> s(0, 10, 5);
    auto* lay = qobject_cast<QHBoxLayout*>(s.row->layout());
    ASSERT_NE(lay, nullptr);
    ASSERT_EQ(lay->count(), 3);
    EXPECT_EQ(lay->itemAt(1)->widget(), s.spin);
    EXPECT_EQ(lay->stretch(1), 1);
    EXPECT_EQ(lay->spacing(), 4);
    EXPECT_EQ(s.spin->parentWidget(), s.row.get());
    EXPECT_EQ(s.spin->buttonSymbols(), QAbstractSpinBox::NoButtons);
    // Stops the test before a null button is dereferenced below.
    ASSERT_TRUE(s.minus && s.plus);
    EXPECT_EQ(s.minus->text(), QString(QChar(0x2212)));  // the minus sign, not a hyphen
    EXPECT_EQ(s.plus->text(), QStringLiteral("+"));
    EXPECT_EQ(s.minus->accessibleName(), QStringLiteral("Less"));
    EXPECT_EQ(s.plus->toolTip(), QStringLiteral("More"));
    for (QPushButton* b : {s.minus, s.plus}) {
        EXPECT_EQ(b->objectName(), QStringLiteral("step"));
        EXPECT_EQ(b->focusPolicy(), Qt::NoFocus);
        EXPECT_TRUE(b->autoRepeat());
        EXPECT_EQ(b->autoRepeatDelay(), 400);
        EXPECT_EQ(b->autoRepeatInterval(), 70);
    }
}

TEST(StepButtons, EnabledExactlyWhenAStepIsPossible) {
    struct Case {
        double lo, hi, value;
        bool minus, plus;
    };
    const Case cases[] = {
        {0, 10, 0, false, true},   // at the minimum
        {0, 10, 10, true, false},  // at the maximum
        {0, 10, 4, true, true},
        {5, 5, 5, false, false},  // minimum equals maximum
        {-12, 12, -12, false, true},
    };
    for (const Case& c : cases) {
        Stepped<QSpinBox> whole(c.lo, c.hi, c.value);
        EXPECT_EQ(whole.state(), std::make_pair(c.minus, c.plus)) << "whole " << c.lo << ".." << c.hi << " @" << c.value;
        Stepped<QDoubleSpinBox> dec(c.lo, c.hi, c.value);
        EXPECT_EQ(dec.state(), std::make_pair(c.minus, c.plus)) << "decimal " << c.lo << ".." << c.hi << " @" << c.value;
    }
}

TEST(StepButtons, ClicksStepByTheBoxesOwnStepAndFollowTheValue) {
    Stepped<QDoubleSpinBox> s(0, 1, 0.5);
    // Set after wrapping, so the buttons must use the step the box has at the click, not the one
    // it had when wrapped.
    s.spin->setSingleStep(0.25);
    click(s.plus);
    EXPECT_DOUBLE_EQ(s.spin->value(), 0.75);
    click(s.plus);
    EXPECT_DOUBLE_EQ(s.spin->value(), 1.0);
    EXPECT_EQ(s.state(), std::make_pair(true, false));
    // Four steps of 0.25 lead from 1.0 exactly to 0.0, which then disables minus.
    for (int i = 0; i < 4; ++i) click(s.minus);
    EXPECT_DOUBLE_EQ(s.spin->value(), 0.0);
    EXPECT_EQ(s.state(), std::make_pair(false, true));
    // A value set by the program (or typed, or wheeled) is followed too.
    s.spin->setValue(0.5);
    EXPECT_EQ(s.state(), std::make_pair(true, true));
}

TEST(StepButtons, DisablingTheBoxOrItsContainerDisablesBoth) {
    // Starting at the minimum shows that enabling again restores the right state: plus alone, not
    // both buttons.
    Stepped<QSpinBox> s(0, 10, 0);
    s.spin->setEnabled(false);
    EXPECT_EQ(s.state(), std::make_pair(false, false));
    s.spin->setEnabled(true);
    EXPECT_EQ(s.state(), std::make_pair(false, true));

    QWidget outer;
    auto* lay = new QVBoxLayout(&outer);
    // The row is released as the layout hands it to outer. outer is declared after s and so is
    // destroyed first, taking the row and the box with it; a row still held by s would be deleted
    // twice.
    lay->addWidget(s.row.release());
    outer.setEnabled(false);
    EXPECT_EQ(s.state(), std::make_pair(false, false));
    outer.setEnabled(true);
    EXPECT_EQ(s.state(), std::make_pair(false, true));
    s.row.reset();  // owned by outer now
}

// A spin box reports no range change unless its value is clamped, so the
// buttons once kept the look of the old limits: "+" stayed greyed at a
// maximum that had just been raised.
TEST(StepButtons, ResyncAfterRangeChange) {
    struct Case {
        const char* name;
        int lo, hi, value;
        void (*change)(QSpinBox*);
        bool minus, plus;
    };
    // In the last case 8 is clamped to 6, the new maximum, so just minus stays enabled. In the
    // others the value stays put and its place within the limits changes.
    const Case cases[] = {
        {"maximum raised", 0, 10, 10, [](QSpinBox* s) { s->setMaximum(20); }, true, true},
        {"minimum lowered", 5, 10, 5, [](QSpinBox* s) { s->setMinimum(0); }, true, true},
        {"minimum raised to the value", 0, 10, 5, [](QSpinBox* s) { s->setMinimum(5); }, false, true},
        {"range narrowed to the value", 0, 10, 5, [](QSpinBox* s) { s->setRange(5, 5); }, false, false},
        {"range clamps the value", 0, 10, 8, [](QSpinBox* s) { s->setRange(0, 6); }, true, false},
    };
    for (const Case& c : cases) {
        for (bool shown : {true, false}) {
            Stepped<QSpinBox> s(c.lo, c.hi, c.value);
            if (shown) {
                s.row->show();
                pump();
            }
            c.change(s.spin);
            // In the hidden pass the range changes before the first show, and the state is read
            // once the row has been shown and its events handled.
            if (!shown) s.row->show();
            pump();
            EXPECT_EQ(s.state(), std::make_pair(c.minus, c.plus)) << c.name << (shown ? " (shown)" : " (hidden)");
        }
    }
}

TEST(StepButtons, HoldingPlusStopsAtTheMaximum) {
    Stepped<QSpinBox> s(0, 10, 7);
    s.row->show();
    pump();
    // No release follows yet, so the button stays down and its auto-repeat runs while pump turns
    // the event loop. From 7 the maximum is three steps away.
    press(s.plus);
    pump(400 + 70 * 10);  // long enough for ten more repeats than needed
    EXPECT_EQ(s.spin->value(), 10);
    EXPECT_FALSE(s.plus->isEnabled());
    release(s.plus);
    // Longer than two repeat intervals of 70 ms, so a repeat that outlived the release would have
    // time to show.
    pump(200);
    EXPECT_EQ(s.spin->value(), 10);
    EXPECT_TRUE(s.minus->isEnabled());
}

TEST(StepButtons, ClickingLeavesTheKeyboardFocusWhereItWas) {
    kf_test::gui_app();
    QWidget window;
    auto* lay = new QVBoxLayout(&window);
    auto* edit = new QLineEdit;
    auto* spin = new QSpinBox;
    spin->setRange(0, 10);
    lay->addWidget(edit);
    QWidget* row = with_steppers(spin);
    lay->addWidget(row);
    window.show();
    window.activateWindow();
    edit->setFocus();
    pump();
    // Without the focus here at the start, the check at the end would prove nothing.
    ASSERT_TRUE(edit->hasFocus());
    auto* plus = qobject_cast<QPushButton*>(row->layout()->itemAt(2)->widget());
    ASSERT_NE(plus, nullptr);
    click(plus);
    pump();
    // Shows that the click took effect, so the focus was kept through a real step.
    EXPECT_EQ(spin->value(), 1);
    EXPECT_TRUE(edit->hasFocus());
}

}  // namespace
