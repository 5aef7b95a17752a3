// test-labels: gui
#include "app/widgets/fit_scroll.h"

#include "app/gui_app.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QSplitter>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace {

using kronoframe::FitScrollArea;

// A side panel as the window builds one: a content widget whose layout
// holds rows of a given minimum width.
struct AppFirst {
    AppFirst() { kf_test::gui_app(); }
};

struct Panel : AppFirst {
    FitScrollArea area;
    QWidget* content = new QWidget;
    QVBoxLayout* col = new QVBoxLayout(content);
    QWidget* row = new QWidget;

    explicit Panel(int base, int row_width) {
        area.setWidgetResizable(true);
        area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        if (base >= 0) area.setMinimumWidth(base);
        row->setMinimumWidth(row_width);
        col->setContentsMargins(0, 0, 0, 0);
        col->addWidget(row);
        area.setWidget(content);
        settle();
    }
    // The area follows the content's layout requests, which are posted.
    static void settle() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    int extra() const { return area.verticalScrollBar()->sizeHint().width() + 2 * area.frameWidth(); }
};

TEST(FitScroll, AreaWithoutContentHasItsBase) {
    kf_test::gui_app();
    FitScrollArea bare;
    EXPECT_EQ(bare._need(), 0);
    EXPECT_EQ(bare.minimumWidth(), 0);
    FitScrollArea based;
    based.setMinimumWidth(270);
    EXPECT_EQ(based.minimumWidth(), 270);
    EXPECT_GE(based.minimumSizeHint().width(), 270);
}

TEST(FitScroll, MinimumIsTheLargerOfBaseAndNeed) {
    struct Case {
        int base;  // -1: no base set
        int row;
    };
    const Case cases[] = {{270, 500}, {400, 100}, {0, 350}, {-1, 350}};
    for (const Case& c : cases) {
        Panel p(c.base, c.row);
        const int need = c.row + p.extra();
        EXPECT_EQ(p.area._need(), need);
        const int expected = std::max(std::max(c.base, 0), need);
        EXPECT_EQ(p.area.minimumWidth(), expected) << "base " << c.base << " row " << c.row;
        EXPECT_EQ(p.area.minimumSizeHint().width(), std::max(expected, p.area.QScrollArea::minimumSizeHint().width()));
    }
}

TEST(FitScroll, FollowsTheContentUpAndDownButNeverBelowTheBase) {
    Panel p(270, 500);
    p.area.show();
    p.settle();
    const int extra = p.extra();
    ASSERT_EQ(p.area.minimumWidth(), 500 + extra);

    // A wider row widens the area by the same amount.
    auto* wide = new QWidget;
    wide->setMinimumWidth(620);
    p.col->addWidget(wide);
    p.settle();
    EXPECT_EQ(p.area.minimumWidth(), 620 + extra);

    // The contents shrink: back to the larger of base and the new need.
    delete wide;
    p.row->setMinimumWidth(300);
    p.settle();
    EXPECT_EQ(p.area.minimumWidth(), 300 + extra);
    p.row->setMinimumWidth(50);
    p.settle();
    EXPECT_EQ(p.area.minimumWidth(), 270);
}

TEST(FitScroll, ContentChangedWhileHiddenIsFollowedWhenShown) {
    Panel p(270, 300);
    p.row->setMinimumWidth(520);
    p.settle();
    p.area.show();
    p.settle();
    EXPECT_EQ(p.area.minimumWidth(), 520 + p.extra());
}

TEST(FitScroll, ContentIsNeverCutInASqueezedWindow) {
    Panel p(270, 480);
    QWidget window;
    auto* lay = new QHBoxLayout(&window);
    auto* splitter = new QSplitter;
    splitter->setChildrenCollapsible(false);
    auto* middle = new QWidget;
    splitter->addWidget(&p.area);
    splitter->addWidget(middle);
    lay->addWidget(splitter);
    window.resize(300, 300);  // far too narrow: the layout must give way, not the panel
    window.show();
    Panel::settle();
    splitter->setSizes({10, 1000});
    Panel::settle();
    EXPECT_GE(p.area.width(), 480 + p.extra());
    EXPECT_GE(p.content->width(), 480);
    EXPECT_FALSE(p.area.horizontalScrollBar()->isVisible());
    splitter->setParent(nullptr);
    p.area.setParent(nullptr);
    delete splitter;
}

TEST(FitScroll, OtherEventsPassThroughUntouched) {
    Panel p(270, 100);
    ASSERT_EQ(p.area.minimumWidth(), 270);
    p.row->setMinimumWidth(500);  // content now needs more, but nothing told the area yet
    QWidget stranger;
    QEvent layout(QEvent::LayoutRequest);
    QEvent resize(QEvent::Resize);
    EXPECT_FALSE(p.area.eventFilter(&stranger, &layout));
    EXPECT_FALSE(p.area.eventFilter(p.content, &resize));
    EXPECT_EQ(p.area.minimumWidth(), 270);
    EXPECT_FALSE(p.area.eventFilter(p.content, &layout));
    EXPECT_EQ(p.area.minimumWidth(), 500 + p.extra());
}

// Rows that show and hide later (also inside an area in the contents) are
// measured once, shown, and never widen the area afterwards; each keeps
// the visibility it had.
TEST(FitScroll, HeldWidthCoversRowsShownLater) {
    Panel p(270, 200);
    auto* wide = new QWidget;
    wide->setMinimumWidth(450);
    wide->hide();
    p.col->addWidget(wide);
    FitScrollArea* inner = kronoframe::side_pane(0, QStringLiteral("inner")).area;
    auto* deep = new QWidget;
    deep->setMinimumWidth(520);
    deep->hide();
    inner->widget()->layout()->addWidget(deep);
    p.col->addWidget(inner);
    p.settle();
    p.area.show();
    p.settle();
    const int before = p.area.minimumWidth();
    ASSERT_LT(before, 450);

    p.area.hold_width_with({wide, deep});
    EXPECT_TRUE(wide->isHidden());
    EXPECT_TRUE(deep->isHidden());
    const int held = p.area.minimumWidth();
    EXPECT_GE(held, 520 + p.extra());
    for (QWidget* row : {wide, deep}) {
        row->show();
        p.settle();
        EXPECT_EQ(p.area.minimumWidth(), held);
        row->hide();
        p.settle();
        EXPECT_EQ(p.area.minimumWidth(), held) << "it narrowed again";
    }
}

}  // namespace
