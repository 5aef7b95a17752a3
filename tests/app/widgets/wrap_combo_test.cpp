// test-labels: gui
// The combo box whose shown choice wraps, in the program's own look on
// Qt's offscreen platform: a choice wider than the box is drawn whole on
// two lines, broken at a word, each line within the box's text field; one
// longer still ends cut with "…"; the box is as tall as its two lines
// whatever it holds, and a layout short of room does not squeeze it to the
// one line the style sheet's minimum allows.
#include "app/widgets/wrap_combo.h"

#include "app/themed_app.h"
#include "app/widgets/fit_label.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using kronoframe::WrapComboBox;

QString L(const char* s) { return QString::fromUtf8(s); }

// The box's text field, as the style lays it out.
QRect field(const QComboBox& box) {
    QStyleOptionComboBox opt;
    opt.initFrom(&box);
    return box.style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, &box);
}

TEST(WrapComboBox, DrawsItsChoiceOnTheLinesItKeeps) {
    kf_test::themed_gui_app();
    const QString sentence = L("Second 1:30:00 AM (CST, after the clocks went back)");
    struct Case {
        const char* name;
        QString text;
        QStringList lines;  // empty: broken at words, whole, in two lines
    };
    const Case cases[] = {
        {"a choice that fits", L("No change"), {L("No change")}},
        {"a sentence wider than the box", sentence, {}},
        {"longer than two lines", sentence + L(" ") + sentence, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WrapComboBox box;
        box.addItem(c.text);
        box.resize(240, box.sizeHint().height());
        const QStringList lines = box.shown_lines();
        const int width = field(box).width();
        for (const QString& line : lines) EXPECT_LE(box.fontMetrics().horizontalAdvance(line), width) << line.toStdString();
        if (!c.lines.isEmpty()) {
            EXPECT_EQ(lines, c.lines);
        } else if (c.text == sentence) {
            ASSERT_EQ(lines.size(), 2);
            EXPECT_EQ(lines.join(L(" ")), c.text);
        } else {
            ASSERT_EQ(lines.size(), 2);
            EXPECT_TRUE(c.text.startsWith(lines.at(0)));
            EXPECT_TRUE(lines.at(1).endsWith(QChar(0x2026))) << lines.at(1).toStdString();
        }
    }
}

TEST(WrapComboBox, AsTallAsItsTwoLinesWhateverItHolds) {
    kf_test::themed_gui_app();
    WrapComboBox box;
    const int empty = box.sizeHint().height();
    box.addItem(L("No change"));
    EXPECT_EQ(box.sizeHint().height(), empty);
    box.addItem(L("Second 1:30:00 AM (CST, after the clocks went back)"));
    box.setCurrentIndex(1);
    EXPECT_EQ(box.sizeHint().height(), empty);
    box.resize(240, empty);
    EXPECT_GE(field(box).height(), kronoframe::lines_height(box.font(), 2)) << "no room for a second line";
}

TEST(WrapComboBox, ALayoutShortOfRoomKeepsItsTwoLines) {
    kf_test::themed_gui_app();
    QWidget host;
    auto* lay = new QVBoxLayout(&host);
    auto* box = new WrapComboBox;
    box->addItem(L("Second 1:30:00 AM (CST, after the clocks went back)"));
    auto* other = new QWidget;
    other->setMinimumHeight(10);
    lay->addWidget(box);
    lay->addWidget(other, 1);
    host.resize(240, 20);
    host.show();
    lay->activate();
    EXPECT_EQ(box->height(), box->sizeHint().height());
}

}  // namespace
