// test-labels: integration
// The main window on a 1366 x 768 X screen with a window manager (openbox
// on a private Xvfb), which frames a window only once it is shown: the
// whole frame, title bar and borders included, opens inside the screen at
// the first start, and from a geometry saved too large or far off the
// screen; a saved geometry that fits keeps its place. Skipped where Xvfb
// or openbox is not installed.
#include "app/shell/main_window.h"

#include "rect_print.h"
#include "support/x_server.h"
#include "window_fixture.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

using kronoframe::view;

QString L(const char* s) { return QString::fromUtf8(s); }

class FramedScreenTest : public kf_test::ListWindowTest {
protected:
    void SetUp() override {
        if (!kf_test::XServer::available() || !kf_test::XServer::window_manager_available())
            GTEST_SKIP() << "Xvfb or openbox is not installed";
        ASSERT_TRUE(kf_test::framed_small_screen().problem().isEmpty())
            << kf_test::framed_small_screen().problem().toStdString();
        kf_test::themed_gui_app();
        ASSERT_EQ(QGuiApplication::platformName(), L("xcb"));
        ListWindowTest::SetUp();
    }

    static QRect area() { return QGuiApplication::primaryScreen()->availableGeometry(); }
    // The window with the frame the window manager gave it, as the X
    // server has it now.
    QRect frame() const { return w->windowHandle() ? w->windowHandle()->frameGeometry() : w->frameGeometry(); }
    bool framed() const { return w->windowHandle() && !w->windowHandle()->frameMargins().isNull(); }
    // Shows the window and waits until it is framed and inside the screen,
    // or until it had time enough to get there.
    void show() {
        w->show();
        kf_test::spin_until([&] { return framed() && area().contains(frame()); }, 5000);
        // Anything still to come from the window manager arrives now.
        kf_test::spin_until([] { return false; }, 300);
    }
};

// Regression: the client area was fitted, not the frame: the window opened
// with 768 px of client height under a 20 px title bar, its bottom edge
// off the screen.
TEST_F(FramedScreenTest, TheFirstStartFitsWithItsFrame) {
    ASSERT_EQ(area(), QRect(0, 0, 1366, 768));
    show();
    ASSERT_TRUE(framed()) << "the window manager gave the window no frame";
    EXPECT_TRUE(area().contains(frame())) << ::testing::PrintToString(frame());
    EXPECT_LT(frame().top(), w->geometry().top()) << "the title bar is part of the frame";
}

// Regression: a geometry saved as large as the screen came back with its
// title bar above the screen, where it cannot be dragged; one saved far off
// the screen came back past its right edge.
TEST_F(FramedScreenTest, ASavedGeometryComesBackWithItsTitleBarOnTheScreen) {
    for (const QRect saved : {QRect(0, 0, 1366, 900), QRect(300, 200, 1900, 1100), QRect(5000, 3000, 1360, 860),
                              QRect(-3000, -2000, 1200, 700)}) {
        SCOPED_TRACE(::testing::PrintToString(saved));
        saved_as(saved);
        show();
        ASSERT_TRUE(framed());
        EXPECT_TRUE(area().contains(frame())) << ::testing::PrintToString(frame());
    }
}

TEST_F(FramedScreenTest, ASavedGeometryThatFitsKeepsItsPlace) {
    const QRect fits(40, 30, 1250, 650);
    saved_as(fits);
    show();
    EXPECT_EQ(w->geometry(), fits);
    EXPECT_TRUE(area().contains(frame())) << ::testing::PrintToString(frame());
}

}  // namespace
