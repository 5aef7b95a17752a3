// test-labels: gui
#include "app/widgets/form_widgets.h"

#include "app/gui_app.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace {

using kronoframe::card;
using kronoframe::labeled;
using kronoframe::make_box;

// Checks the pieces that forms are put together from: card returns a frame and its layout, labeled
// a row of caption and control, make_box a message box. The card tests walk the layout item by
// item, so they fix the order of title row, hint and the caller's own widgets. Widths are compared
// only after show(), since a layout places its children then. The message box is followed down to
// the label that draws its text.
TEST(Card, WithoutHintHoldsOnlyTheTitleRow) {
    kf_test::gui_app();
    auto [frame, lay] = card(QStringLiteral("Save"));
    // The frame comes back without a parent, so the test owns it. Deleting it also deletes its
    // layout and child widgets, so lay must not be deleted separately.
    std::unique_ptr<QFrame> owner(frame);
    EXPECT_EQ(frame->objectName(), QStringLiteral("card"));
    EXPECT_EQ(frame->layout(), lay);
    ASSERT_EQ(lay->count(), 1);
    auto* head = qobject_cast<QHBoxLayout*>(lay->itemAt(0)->layout());
    ASSERT_NE(head, nullptr);
    ASSERT_EQ(head->count(), 3);
    auto* bar = qobject_cast<QLabel*>(head->itemAt(0)->widget());
    auto* title = qobject_cast<QLabel*>(head->itemAt(1)->widget());
    ASSERT_TRUE(bar && title);
    EXPECT_EQ(bar->size(), QSize(4, 16));
    // Equal minimum and maximum sizes mean the size is fixed, so the row cannot stretch the bar.
    EXPECT_EQ(bar->minimumSize(), bar->maximumSize());
    EXPECT_TRUE(bar->styleSheet().contains(QStringLiteral("#c8a24c")));
    EXPECT_EQ(title->text(), QStringLiteral("Save"));
    EXPECT_EQ(title->objectName(), QStringLiteral("cardTitle"));
    EXPECT_NE(head->itemAt(2)->spacerItem(), nullptr);

    // The caller's contents follow the title row.
    auto* edit = new QLineEdit;
    lay->addWidget(edit);
    EXPECT_EQ(lay->indexOf(edit), 1);
}

TEST(Card, HintFollowsTheTitleRowAndWrapsInsteadOfWidening) {
    kf_test::gui_app();
    QString long_hint;
    // Sixty repeats make a line far wider than a window, so a label that did not wrap would be
    // plain to see in the widths below.
    for (int i = 0; i < 60; ++i) long_hint += QStringLiteral("the stamp follows the recording clock ");
    auto [frame, lay] = card(QStringLiteral("Look"), long_hint);
    std::unique_ptr<QFrame> owner(frame);
    ASSERT_EQ(lay->count(), 2);
    auto* hint = qobject_cast<QLabel*>(lay->itemAt(1)->widget());
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->objectName(), QStringLiteral("hint"));
    EXPECT_TRUE(hint->wordWrap());
    EXPECT_EQ(hint->text(), long_hint);
    const int one_line = hint->fontMetrics().horizontalAdvance(long_hint);
    // A quarter of the unwrapped line is a loose bound that holds whatever font the platform
    // supplies.
    EXPECT_LT(frame->minimumSizeHint().width(), one_line / 4);
    frame->resize(320, 400);
    frame->show();
    EXPECT_LE(hint->width(), 320);
}

TEST(Labeled, ShortCaptionsLineUpAndALongOneWidensOnlyItsRow) {
    kf_test::gui_app();
    QWidget page;
    auto* col = new QVBoxLayout(&page);
    auto* a = new QLineEdit;
    auto* b = new QLineEdit;
    auto* c = new QLineEdit;
    col->addLayout(labeled(QStringLiteral("Font"), a));
    col->addLayout(labeled(QStringLiteral("Size"), b));
    col->addLayout(labeled(QStringLiteral("A caption much longer than the others"), c));
    page.resize(600, 200);
    page.show();
    // Short captions share a minimum width of 78, so their controls start at the same x. A caption
    // that needs more pushes only its own control to the right.
    EXPECT_EQ(a->x(), b->x());
    EXPECT_GT(c->x(), a->x());
    // The control takes the rest of the row.
    EXPECT_EQ(a->geometry().right(), b->geometry().right());
    // Of the 600 pixels the caption takes 78, which leaves well over 400 for the control after
    // margins and spacing.
    EXPECT_GT(a->width(), 400);

    auto* row = qobject_cast<QHBoxLayout*>(col->itemAt(0)->layout());
    ASSERT_NE(row, nullptr);
    auto* caption = qobject_cast<QLabel*>(row->itemAt(0)->widget());
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->minimumWidth(), 78);
    EXPECT_EQ(caption->styleSheet(), QStringLiteral("color:#4a576b;"));
    EXPECT_EQ(row->stretch(1), 1);
}

// Received text (file names, a server's notes, an error text) must show as
// typed: no bold, no entity decoding, no clickable link.
TEST(MakeBox, ShowsMarkupLiterally) {
    kf_test::gui_app();
    const QString texts[] = {
        QStringLiteral("<b>x</b>.jpg"),
        QStringLiteral("Tom &amp; Jerry & friends"),
        QStringLiteral("<a href=\"https://example.invalid/\">update here</a>"),
        QStringLiteral("<img src=\"/etc/passwd\">"),
    };
    for (const QString& text : texts) {
        std::unique_ptr<QMessageBox> box(make_box(nullptr, QMessageBox::Warning, QStringLiteral("Update"), text));
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->text(), text);
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Update"));
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        // This is the object name Qt gives the text label inside a QMessageBox. The label is
        // checked as well as the box, because it does the drawing and would otherwise guess the
        // format from the text.
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << text.toStdString();
        EXPECT_EQ(label->text(), text);
    }
}

}  // namespace
