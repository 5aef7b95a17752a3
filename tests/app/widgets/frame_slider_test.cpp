// test-labels: gui
// The preview's slider on Qt's offscreen platform, driven with keys and the
// mouse: a click on the groove puts the handle there (also when the slider
// runs right to left) and a drag goes on from there; the arrow keys take
// the step their owner gives, and keep the slider's own single step where
// it gives none or fails.
#include "app/widgets/frame_slider.h"

#include "app/gui_app.h"

#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

namespace {

using kronoframe::FrameSlider;

// The point on the groove at `share` of its length from its left end.
QPoint on_groove(const FrameSlider& s, double share) {
    QStyleOptionSlider opt;
    opt.initFrom(&s);
    opt.orientation = s.orientation();
    opt.minimum = s.minimum();
    opt.maximum = s.maximum();
    const QRect groove = s.style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, &s);
    return {groove.left() + int(share * groove.width()), s.height() / 2};
}

TEST(FrameSlider, AClickOnTheGroovePutsTheHandleThere) {
    kf_test::gui_app();
    struct Case {
        const char* name;
        bool right_to_left;
        double share;   // of the groove from its left end
        double value;   // share of the range
    };
    const Case cases[] = {
        {"near the right end", false, 0.9, 0.9},
        {"a quarter in", false, 0.25, 0.25},
        {"right to left, near the right end", true, 0.9, 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameSlider s;
        s.setLayoutDirection(c.right_to_left ? Qt::RightToLeft : Qt::LeftToRight);
        s.setRange(0, 60000);
        s.resize(800, 30);
        s.show();
        s.setValue(30000);
        QTest::mouseClick(&s, Qt::LeftButton, {}, on_groove(s, c.share));
        EXPECT_NEAR(s.value(), c.value * 60000, 0.03 * 60000);
    }

    FrameSlider s;
    s.setRange(0, 60000);
    s.resize(800, 30);
    s.show();
    QTest::mousePress(&s, Qt::LeftButton, {}, on_groove(s, 0.25));
    QTest::mouseMove(&s, on_groove(s, 0.6));
    QTest::mouseRelease(&s, Qt::LeftButton, {}, on_groove(s, 0.6));
    EXPECT_NEAR(s.value(), 0.6 * 60000, 0.03 * 60000) << "the drag goes on from where the click put the handle";
}

TEST(FrameSlider, TheArrowKeysTakeTheOwnersStep) {
    kf_test::gui_app();
    struct Case {
        const char* name;
        FrameSlider::FrameStep step;
        Qt::Key key;
        int to;
    };
    const Case cases[] = {
        {"the owner's next frame", [](int v, int n) { return std::optional<int>(v + 33 * n); }, Qt::Key_Right, 1033},
        {"the owner's frame before", [](int v, int n) { return std::optional<int>(v + 33 * n); }, Qt::Key_Left, 967},
        {"kept inside the range", [](int, int) { return std::optional<int>(99999); }, Qt::Key_Right, 2000},
        {"no answer: the single step", [](int, int) { return std::optional<int>(); }, Qt::Key_Right, 1040},
        {"a failure: the single step",
         [](int, int) -> std::optional<int> { throw std::runtime_error("no frames"); }, Qt::Key_Left, 960},
        {"Page Up: a second", [](int, int) { return std::optional<int>(5); }, Qt::Key_PageUp, 2000},
        {"Page Down: a second", [](int, int) { return std::optional<int>(5); }, Qt::Key_PageDown, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameSlider s;
        s.setRange(0, 2000);
        s.setSingleStep(40);
        s.setValue(1000);
        s.set_frame_step(c.step);
        QTest::keyClick(&s, c.key);
        EXPECT_EQ(s.value(), c.to);
    }
}

}  // namespace
