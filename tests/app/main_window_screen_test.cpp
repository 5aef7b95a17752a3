// test-labels: gui
// The main window's geometry on a small screen, in the program's own look:
// Qt's offscreen platform given one 1366 x 768 screen, whose windows know
// their frame before they show. The first size and a geometry saved on a
// larger screen open inside it, Start included; a stored geometry that fits
// keeps its place, and one that cannot be read is passed over for the first
// start's size. On X11, where the frame comes later,
// main_window_frame_test.cpp checks the same.
#include "app/shell/main_window.h"

#include "rect_print.h"
#include "window_fixture.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using kronoframe::view;

QString L(const char* s) { return QString::fromUtf8(s); }

class SmallScreenTest : public kf_test::ListWindowTest {
protected:
    void SetUp() override {
        // The screen is the platform's, chosen when the application is
        // made: before the first test of this program makes it.
        const QString config = kf_test::write_file(
            dir_.file(L("screen.json")),
            R"({"screens": [{"name": "laptop", "x": 0, "y": 0, "width": 1366, "height": 768,
                "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
        ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config.toStdString()).c_str(), 1);
        kf_test::themed_gui_app();
        ASSERT_EQ(area().size(), QSize(1366, 768)) << "the test's screen was not taken";
        ListWindowTest::SetUp();
    }

    static QRect area() { return QGuiApplication::primaryScreen()->availableGeometry(); }
    void show() {
        w->show();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    // Where Start is on the screen.
    QRect start_button() const {
        const QPushButton* go = view(w).btn_go;
        return {go->mapToGlobal(QPoint(0, 0)), go->size()};
    }
};

// Regression: on a 1366 x 768 screen the window opened 1488 x 860, its
// right side and the footer with Start off the screen.
TEST_F(SmallScreenTest, TheFirstSizeFitsAndShowsStart) {
    show();
    EXPECT_TRUE(area().contains(w->frameGeometry())) << ::testing::PrintToString(w->frameGeometry());
    EXPECT_TRUE(area().contains(start_button())) << ::testing::PrintToString(start_button());
    EXPECT_TRUE(view(w).btn_go->isVisible());
}

TEST_F(SmallScreenTest, AGeometrySavedOnALargerScreenIsBroughtIn) {
    saved_as(QRect(300, 200, 1900, 1100));
    show();
    EXPECT_TRUE(area().contains(w->frameGeometry())) << ::testing::PrintToString(w->frameGeometry());
    EXPECT_TRUE(area().contains(start_button())) << ::testing::PrintToString(start_button());
}

// The first start, a stored geometry that fits, and one that cannot be
// read.
TEST_F(SmallScreenTest, GeometryAbsentStoredOrInvalid) {
    show();
    const QSize first = w->size();
    EXPECT_EQ(first.width(), 1360) << "absent: the first-start width";
    EXPECT_EQ(w->frameGeometry().height(), area().height()) << "and as tall as the screen allows";

    const QRect fits(40, 30, 1250, 650);
    saved_as(fits);
    show();
    EXPECT_EQ(w->geometry(), fits) << "stored, and fitting: kept as it is, in its place";

    view(w).settings->setValue(L("geometry"), QByteArray("not a geometry"));
    reopen();
    show();
    // Regression: the window came back at its layout's own size, smaller
    // than it first opened. It opens as at the first start.
    EXPECT_EQ(w->size(), first) << "invalid";
    EXPECT_TRUE(area().contains(w->frameGeometry())) << ::testing::PrintToString(w->frameGeometry());
}

}  // namespace
