// test-labels: gui
// The time-zone watch within the main window, offscreen, with a fake
// FFprobe: when this PC moves from America/Chicago to Europe/Berlin
// (through the test hook, which the watch fingerprints), the start-time
// card and the status line show the new zone. The watch's own behaviour is
// tested in files/zone_watch_test.cpp.
#include "app/shell/main_window.h"

#include "fake_engine.h"
#include "stamp_engine/stamp/stamp_text.h"
#include "stamp_engine/start_time/local_zone.h"
#include "support/pc_zone.h"
#include "window_fixture.h"

#include <QLabel>
#include <QListWidget>

#include <gtest/gtest.h>

namespace {

using kronoframe::MainWindow;

QString L(const char* s) { return QString::fromUtf8(s); }


class ZoneWindowTest : public kf_test::ListWindowTest {
protected:
    void answers(kf_test::FakeEngine& fake) override {
        // A camera clock without a zone: read in this PC's zone.
        fake.on(L("a.mp4"), [](const QString& p, const stamp_engine::UserFps&) {
            return kf_test::video_info(p, {{L("creation_time"), L("2024-05-01T15:04:05")}});
        });
    }
    // This PC's zone setting changes; the watch sees it at its next tick.
    void move_pc_to(const char* key) { ::setenv("KRONOFRAME_TZ", key, 1); }
    void tick() {
        view(w).zone().z.check_zone();
        settle();
    }
};

TEST_F(ZoneWindowTest, AChangeWithAnEmptyList) {
    move_pc_to("Europe/Berlin");
    tick();
    EXPECT_EQ(view(w).status->text(), L("This PC's time zone changed to Europe/Berlin - start times were updated."));
    EXPECT_EQ(view(w).card.zone_lbl->text(), L("Time zone: Europe/Berlin (this PC)"));
    EXPECT_EQ(view(w).card.start_label->text(), L("Add a video or photo to see its start time."));
}

// The card shows the selected file in its new zone.
TEST_F(ZoneWindowTest, TheCardShowsTheSelectedFileInTheNewZone) {
    add({"a.mp4"});
    move_pc_to("Europe/Berlin");
    tick();
    EXPECT_EQ(view(w).card.zone_lbl->text(), L("Time zone: Europe/Berlin (this PC)"));
    EXPECT_TRUE(view(w).card.start_label->text().contains(L("CEST")));
}

}  // namespace
