// test-labels: gui
// The position grid on Qt's offscreen platform: where a press lands (edges,
// gaps, the margin, a fraction of a pixel), which signals it sends and in
// what order, set_value's rules, the hover, and the colour each cell is
// painted in for every state.
#include "app/widgets/position_grid.h"

#include "app/gui_app.h"
#include "app/widgets/theme.h"

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QMouseEvent>
#include <QPixmap>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using kronoframe::PositionGrid;

// Sends mouse events straight to a PositionGrid and checks its value, hover, signals and painted
// pixels. press and move build the events, and a Recorder notes what the grid sends. The
// coordinates rest on one geometry: cells 34 pixels wide start at 8, 50 and 92 in a square of 134,
// which leaves gaps and margins of 8 pixels. A change to those sizes therefore means new
// coordinates in nearly every test here.
QString L(const char* s) { return QString::fromUtf8(s); }

// What the grid sent, in order: "picked:tl", "changed:tl"; with the value
// the grid held when picked came.
struct Recorder {
    // Both signals go into one list, so comparing it checks their order as well as their number.
    std::vector<std::string> seen;
    QString value_at_pick;
    explicit Recorder(PositionGrid& g) {
        QObject::connect(&g, &PositionGrid::picked, &g, [this, &g](const QString& k) {
            seen.push_back("picked:" + k.toStdString());
            // Has to be read inside the handler: by the time press() returns, the grid already
            // holds the new value.
            value_at_pick = g.value();
        });
        QObject::connect(&g, &PositionGrid::changed, &g,
                         [this](const QString& k) { seen.push_back("changed:" + k.toStdString()); });
    }
};

// sendEvent delivers the event before it returns, so callers can check the result on the next
// line. The button is passed twice, as the one that caused the event and as the ones held down.
void press(PositionGrid& g, QPointF at, Qt::MouseButton button = Qt::LeftButton) {
    QMouseEvent e(QEvent::MouseButtonPress, at, g.mapToGlobal(at), button, button, Qt::NoModifier);
    QApplication::sendEvent(&g, &e);
}

// With no button held, Qt passes a move on only to a widget with mouse tracking, so the hover
// checks also depend on the grid having it switched on.
void move(PositionGrid& g, QPointF at) {
    QMouseEvent e(QEvent::MouseMove, at, g.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&g, &e);
}

TEST(PositionGrid, ANewGrid) {
    kf_test::gui_app();
    PositionGrid g;
    Recorder r(g);
    EXPECT_EQ(g.value(), L("bl"));
    EXPECT_FALSE(g.hover());
    EXPECT_FALSE(g.dimmed());
    EXPECT_EQ(g.size(), QSize(134, 134));
    EXPECT_EQ(g.objectName(), L("posgrid"));
    EXPECT_EQ(g.toolTip(), L("Click a square to place the stamp in that corner, edge or centre."));
    EXPECT_EQ(g._cell_rect(L("tl")), QRect(8, 8, 34, 34));
    EXPECT_EQ(g._cell_rect(L("br")), QRect(92, 92, 34, 34));
    EXPECT_EQ(g.cell_center(L("tl")), QRect(8, 8, 34, 34).center());
    // An unknown key throws here, whereas set_value turns one into "bl".
    EXPECT_THROW((void)g._cell_rect(L("zz")), std::out_of_range);
    EXPECT_TRUE(r.seen.empty());
}

TEST(PositionGrid, WhereAPressLands) {
    kf_test::gui_app();
    struct Case {
        const char* name;
        QPointF at;
        Qt::MouseButton button;
        bool enabled, dimmed;
        const char* before;
        std::vector<std::string> seen;
        const char* after;
    };
    // A cell's far edge is exclusive: tl covers 8 to 41, so 41 hits and 42 is already the gap.
    // Positions are rounded, not cut off, before the lookup, so 41.6 becomes 42 and misses.
    // Pressing the selected cell, as at (60, 100) in bc, still sends picked but not changed.
    const std::vector<Case> cases = {
        {"last pixel of tl", {41, 41}, Qt::LeftButton, true, false, "bl", {"picked:tl", "changed:tl"}, "tl"},
        {"first pixel of the gap", {42, 41}, Qt::LeftButton, true, false, "bl", {}, "bl"},
        {"41.6 rounds into the gap", {41.6, 20}, Qt::LeftButton, true, false, "bl", {}, "bl"},
        {"gap in the top row", {45, 20}, Qt::LeftButton, true, false, "bl", {}, "bl"},
        {"the margin", {3, 3}, Qt::LeftButton, true, false, "bl", {}, "bl"},
        {"just outside tl", {7, 8}, Qt::LeftButton, true, false, "bl", {}, "bl"},
        {"first pixel of c", {50, 50}, Qt::LeftButton, true, false, "bl", {"picked:c", "changed:c"}, "c"},
        {"last pixel of br", {125, 125}, Qt::LeftButton, true, false, "bl", {"picked:br", "changed:br"}, "br"},
        {"past br", {126, 126}, Qt::LeftButton, true, false, "bl", {}, "bl"},
        {"the selected cell", {60, 100}, Qt::LeftButton, true, false, "bc", {"picked:bc"}, "bc"},
        {"right button", {60, 60}, Qt::RightButton, true, false, "bl", {}, "bl"},
        {"middle button", {60, 60}, Qt::MiddleButton, true, false, "bl", {}, "bl"},
        {"disabled", {60, 60}, Qt::LeftButton, false, false, "bl", {}, "bl"},
        {"dimmed still selects", {100, 20}, Qt::LeftButton, true, true, "bl", {"picked:tr", "changed:tr"}, "tr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PositionGrid g;
        g.set_value(L(c.before));
        g.set_dimmed(c.dimmed);
        g.setEnabled(c.enabled);
        // Connected after the setup, so the list holds only what the press causes.
        Recorder r(g);
        press(g, c.at, c.button);
        EXPECT_EQ(r.seen, c.seen);
        EXPECT_EQ(g.value(), L(c.after));
        // Without a picked signal value_at_pick stays null, and there is nothing to compare.
        if (!c.seen.empty()) {
            EXPECT_EQ(r.value_at_pick, L(c.before)) << "picked comes before the value changes";
        }
    }
}

TEST(PositionGrid, SetValue) {
    kf_test::gui_app();
    struct Case {
        const char* before;
        const char* key;
        bool emit;
        const char* after;
        std::vector<std::string> seen;
    };
    // An unknown key is replaced by "bl" before the comparison with the current value: from "tr"
    // that is a change and is reported, from "bl" it is not. No row expects picked, which belongs
    // to presses.
    for (const Case& c : std::vector<Case>{
             {"tr", "zz", true, "bl", {"changed:bl"}},
             {"bl", "zz", true, "bl", {}},
             {"bl", "c", false, "c", {}},
             {"bl", "c", true, "c", {"changed:c"}},
             {"c", "c", true, "c", {}},
         }) {
        SCOPED_TRACE(std::string(c.before) + " -> " + c.key);
        PositionGrid g;
        g.set_value(L(c.before));
        Recorder r(g);
        g.set_value(L(c.key), c.emit);
        EXPECT_EQ(g.value(), L(c.after));
        EXPECT_EQ(r.seen, c.seen);
    }
}

TEST(PositionGrid, HoverFollowsThePointer) {
    kf_test::gui_app();
    PositionGrid g;
    struct Step {
        std::optional<QPointF> at;  // none: the pointer leaves
        std::optional<QString> hover;
    };
    // The steps share one grid and build on each other: the gap at (45, 20) has to clear the hover
    // left by tl, and leaving has to clear the one left by c. At the end, 125.4 rounds to 125, the
    // last pixel of br.
    for (const Step& s : std::vector<Step>{{QPointF(20, 20), L("tl")},
                                           {QPointF(45, 20), std::nullopt},
                                           {QPointF(60, 60), L("c")},
                                           {std::nullopt, std::nullopt},
                                           {QPointF(125.4, 125.4), L("br")}}) {
        if (s.at) {
            move(g, *s.at);
        } else {
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(&g, &leave);
        }
        EXPECT_EQ(g.hover(), s.hover);
    }
}

TEST(PositionGrid, WhatEachCellIsPaintedIn) {
    kf_test::gui_app();
    const QColor navy(kronoframe::NAVY);
    struct Case {
        const char* name;
        bool enabled, dimmed;
        const char* hover;  // "" none
        const char* cell;   // the cell looked at; the value is "bl"
        QColor fill;
    };
    // The rows fix which state wins. Disabled beats everything, and both of its rows expect the
    // same fill. In a normal grid the selection beats the hover, while in a dimmed one the hover
    // beats the selection.
    const std::vector<Case> cases = {
        {"selected", true, false, "", "bl", navy},
        {"selected under the pointer stays navy", true, false, "bl", "bl", navy},
        {"hovered", true, false, "c", "c", QColor(0xffffff)},
        {"any other", true, false, "c", "tr", QColor(0xffffff)},
        {"dimmed selected", true, true, "", "bl", QColor(0xaab6c8)},
        {"dimmed selected under the pointer", true, true, "bl", "bl", QColor(0xffffff)},
        {"dimmed other", true, true, "", "tr", QColor(0xf4f6f9)},
        {"disabled hides the selection", false, false, "", "bl", QColor(0xe9edf3)},
        {"disabled and dimmed", false, true, "bl", "tr", QColor(0xe9edf3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PositionGrid g;
        g.set_dimmed(c.dimmed);
        // The pointer is moved before setEnabled, because a disabled widget does not handle mouse
        // events.
        if (*c.hover) move(g, g.cell_center(L(c.hover)));
        g.setEnabled(c.enabled);
        // grab() renders the widget without it being shown.
        const QImage img = g.grab().toImage();
        // Pixel positions below are widget coordinates, which match the image only at a scale of
        // one; at any other scale this stops the test.
        ASSERT_EQ(img.size(), QSize(134, 134));
        EXPECT_EQ(img.pixelColor(g.cell_center(L(c.cell))).rgb(), c.fill.rgb());
        // The frame between the cells depends on enabled alone.
        EXPECT_EQ(img.pixelColor(46, 60).rgb(), QColor(c.enabled ? 0xeef2f8 : 0xf1f3f6).rgb());
    }
    // The border of a hovered cell in a dimmed grid is gold, where the
    // others' are grey.
    PositionGrid g;
    g.set_dimmed(true);
    move(g, g.cell_center(L("c")));
    const QImage img = g.grab().toImage();
    // Column 50 is the left edge of c and column 92 that of the cell to its right, both taken at
    // about half height, away from the corners.
    const QColor hovered_edge = img.pixelColor(50, 67), other_edge = img.pixelColor(92, 67);
    // Gold has far more red than blue, while in grey the two are close. A difference is tested
    // instead of an exact colour, because the thin border is blended with what lies behind it.
    EXPECT_GT(hovered_edge.red() - hovered_edge.blue(), 30) << "gold, blended with the frame";
    EXPECT_LT(std::abs(other_edge.red() - other_edge.blue()), 30) << "grey";
}

}  // namespace
