/*
 * Checks a table of window rectangles against one screen area, each with the frame margins to
 * allow for. The rectangles hold the window without its frame, so a result is right when the
 * rectangle grown by its margins still lies in the area. A last check uses an area narrower than
 * the minimum size, where the width can't fit.
 */
#include "app/shell/screen_fit.h"

#include "app/rect_print.h"

#include <gtest/gtest.h>

namespace {

using kronoframe::fit_in_area;

TEST(FitInArea, TheWindowAndItsFrameEndInsideTheArea) {
    // A 1366 x 768 screen with a 32 px panel at its top.
    const QRect area(0, 32, 1366, 736);
    const QMargins none;
    const QMargins frame(1, 28, 1, 1);
    const QSize minimum(1200, 420);
    struct Case {
        const char* name;
        QRect window;
        QMargins frame;
        QRect want;
    };
    // With the frame, 1364 x 707 is left from (1, 60). A 1250 x 600 window too far right and down
    // therefore ends at x = 1365 - 1250 = 115 and y = 767 - 600 = 167.
    const Case cases[] = {
        {"fits: left alone", QRect(100, 100, 1250, 600), frame, QRect(100, 100, 1250, 600)},
        {"the first size, too large", QRect(0, 0, 1360, 860), none, QRect(0, 32, 1360, 736)},
        {"its frame counts", QRect(0, 0, 1360, 860), frame, QRect(1, 60, 1360, 707)},
        {"saved on a larger screen", QRect(300, 200, 1900, 1100), frame, QRect(1, 60, 1364, 707)},
        {"off to the right and below", QRect(900, 600, 1250, 600), frame, QRect(115, 167, 1250, 600)},
        {"above and left of the area", QRect(-50, 0, 1250, 600), frame, QRect(1, 60, 1250, 600)},
        {"on a screen since removed", QRect(2000, 100, 1250, 600), none, QRect(116, 100, 1250, 600)},
        {"never below the minimum", QRect(0, 0, 1300, 860), none, QRect(0, 32, 1300, 736)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fit_in_area(c.window, c.frame, area, minimum), c.want);
    }
    // A screen smaller than the minimum: the top left corner stays inside.
    EXPECT_EQ(fit_in_area(QRect(0, 0, 1360, 860), none, QRect(0, 0, 1024, 600), minimum), QRect(0, 0, 1200, 600));
}

}  // namespace
