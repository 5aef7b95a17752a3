// test-labels: gui
#include "app/widgets/wheel_guard.h"

#include "app/gui_app.h"
#include "app/model/file_item.h"
#include "app/wheel_notch.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using kf_test::wheel_notch;

// What a box shows, whatever its kind.
QString shown(QWidget* box) {
    // Date, whole-number and decimal boxes share QAbstractSpinBox, so one cast covers all three.
    // The box must be one of these or a combo, as the second cast's result is used unchecked.
    if (auto* cb = qobject_cast<QComboBox*>(box)) return cb->currentText();
    return qobject_cast<QAbstractSpinBox*>(box)->text();
}

// Each case sends the same box one notch twice, first while a line edit holds the focus and then
// with its own, so only the focus differs between the two.
TEST(WheelNeedsFocus, ABoxTakesTheWheelOnlyWithTheFocus) {
    kf_test::gui_app();
    struct Case {
        const char* name;
        std::function<QWidget*()> make;
    };
    const std::vector<Case> cases = {
        {"list",
         [] {
             // The first item is current after filling an empty list, so only a notch down the
             // list can change it.
             auto* cb = new QComboBox;
             cb->addItems({QStringLiteral("Bold"), QStringLiteral("Normal"), QStringLiteral("Italic")});
             return cb;
         }},
        {"editable list",
         [] {
             auto* cb = new QComboBox;
             cb->setEditable(true);
             cb->addItems({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
             cb->setCurrentIndex(1);
             return cb;
         }},
        {"whole numbers",
         [] {
             auto* sp = new QSpinBox;
             sp->setRange(0, 100);
             // Mid-range, so that a step either way shows.
             sp->setValue(50);
             return sp;
         }},
        {"decimals",
         [] {
             auto* sp = new QDoubleSpinBox;
             sp->setRange(0, 100);
             sp->setValue(50);
             return sp;
         }},
        {"date and time",
         [] {
             auto* dt = new QDateTimeEdit;
             kronoframe::make_wallclock_editor(dt);
             dt->setDisplayFormat(QStringLiteral("MM/dd/yyyy  h:mm:ss AP"));
             dt->setDateTime(QDateTime(QDate(2024, 5, 1), QTime(15, 4, 5), Qt::UTC));
             return dt;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget panel;
        auto* lay = new QVBoxLayout(&panel);
        auto* other = new QLineEdit;
        QWidget* box = c.make();
        // The layout hands both widgets to the panel, which deletes them at the end of each round.
        lay->addWidget(other);
        lay->addWidget(box);
        kronoframe::wheel_needs_focus(&panel);
        kronoframe::wheel_needs_focus(&panel);  // again: no harm
        panel.show();
        // hasFocus() is true only in an active window, hence the activation and the event round
        // before it is read.
        panel.activateWindow();
        other->setFocus();
        QCoreApplication::processEvents();
        ASSERT_TRUE(other->hasFocus());

        const QString before = shown(box);
        EXPECT_FALSE(wheel_notch(box)) << "left to the panel";
        EXPECT_EQ(shown(box), before);
        EXPECT_TRUE(other->hasFocus()) << "the wheel gives no focus";
        // WheelFocus contains all the bits of StrongFocus, so a nonzero test would not tell them
        // apart: 11 & 15 is 11, not 15.
        EXPECT_NE(box->focusPolicy() & Qt::WheelFocus, Qt::WheelFocus);
        EXPECT_EQ(box->focusPolicy() & Qt::StrongFocus, Qt::StrongFocus) << "a click and Tab still give it";

        box->setFocus();
        QCoreApplication::processEvents();
        ASSERT_TRUE(box->hasFocus());
        EXPECT_TRUE(wheel_notch(box));
        EXPECT_NE(shown(box), before) << "with the focus the wheel changes it";
    }
}

}  // namespace
