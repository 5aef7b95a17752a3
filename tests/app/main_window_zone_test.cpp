// test-labels: gui
// The time-zone watch of the main window, offscreen, with a fake FFprobe:
// this PC moves from America/Chicago to Europe/Berlin (through the test
// hook, which the watch fingerprints), with files outside and inside a
// running batch, files still being read, stale files of an earlier run, a
// custom time that stops existing and a start that can no longer be found.
#include "app/shell/main_window.h"

#include "fake_engine.h"
#include "stamp_engine/stamp/stamp_text.h"
#include "stamp_engine/start_time/local_zone.h"
#include "support/pc_zone.h"
#include "support/time_helpers.h"
#include "window_fixture.h"

#include <QLabel>
#include <QListWidget>

#include <gtest/gtest.h>

#include <thread>

namespace {

using kf_test::HeldRun;
using kf_test::spin_until;
using kf_test::utc;
using kf_test::wall;
using kronoframe::MainWindow;

QString L(const char* s) { return QString::fromUtf8(s); }


class ZoneWatchTest : public kf_test::ListWindowTest {
protected:
    void answers(kf_test::FakeEngine& fake) override {
        // Camera clocks without a zone: read in this PC's zone.
        for (const char* n : {"a.mp4", "b.mp4", "c.mp4", "d.mp4"})
            fake.on(L(n), [](const QString& p, const stamp_engine::UserFps&) {
                return kf_test::video_info(p, {{L("creation_time"), L("2024-05-01T15:04:05")}});
            });
    }
    void SetUp() override {
        ListWindowTest::SetUp();
        // Every re-derivation notes the thread it ran on.
        const auto detect = view(w)._engine.detect;
        view(w)._engine.detect = [this, detect](const stamp_engine::MediaInfo& info) {
            if (std::this_thread::get_id() == gui_thread_) on_gui_thread_ = true;
            if (fail_detect_) throw stamp_engine::ValueError(L("gone"));
            return detect(info);
        };
    }
    void TearDown() override {
        if (run_) run_->release = true;
        ListWindowTest::TearDown();
    }

    void add(std::initializer_list<const char*> names) { add_named(names); }
    // This PC's zone setting changes; the watch sees it at its next tick.
    void move_pc_to(const char* key) { ::setenv("KRONOFRAME_TZ", key, 1); }
    void tick() {
        view(w)._check_zone();
        settle();
    }
    // A run holding these rows.
    void run_with(std::initializer_list<int> rows) {
        run_ = new HeldRun;
        run_->launch();
        view(w)._worker = run_;
        std::vector<std::shared_ptr<kronoframe::FileItem>> job;
        for (int r : rows) job.push_back(view(w).items[std::size_t(r)]);
        view(w)._job_items = job;
    }
    QString zone_of(int row) const { return view(w).items[std::size_t(row)]->detected->zone().name(); }

    HeldRun* run_ = nullptr;
    const std::thread::id gui_thread_ = std::this_thread::get_id();
    std::atomic<bool> on_gui_thread_{false};
    std::atomic<bool> fail_detect_{false};
};

TEST_F(ZoneWatchTest, NoChangeChangesNothing) {
    add({"a.mp4"});
    settle();
    view(w).status->setText(L("as before"));
    const QString row = view(w).list->item(0)->toolTip();
    tick();
    tick();
    EXPECT_EQ(view(w).status->text(), L("as before"));
    EXPECT_EQ(view(w).list->item(0)->toolTip(), row);
    EXPECT_TRUE(view(w)._zone_workers.empty());
}

TEST_F(ZoneWatchTest, AChangeWithAnEmptyList) {
    move_pc_to("Europe/Berlin");
    tick();
    EXPECT_EQ(view(w).status->text(), L("This PC's time zone changed to Europe/Berlin - start times were updated."));
    EXPECT_EQ(view(w).card.zone_lbl->text(), L("Time zone: Europe/Berlin (this PC)"));
    EXPECT_EQ(view(w).card.start_label->text(), L("Add a video or photo to see its start time."));
}

TEST_F(ZoneWatchTest, ReadFilesMoveToTheNewZoneOffTheGuiThread) {
    fake.hold(L("c.mp4"));
    fake.fails(L("d.mp4"), stamp_engine::ValueError(L("unreadable")));
    add({"a.mp4", "b.mp4", "d.mp4"});
    settle();
    add({"c.mp4"});
    ASSERT_TRUE(spin_until([&] { return fake.waiting(); }, 10000));
    view(w).items[1]->mode = L("custom");
    view(w).items[1]->custom_naive = wall(2024, 3, 31, 2, 30, 0);  // fine in Chicago, skipped in Berlin
    ASSERT_TRUE(view(w).items[1]->start());
    EXPECT_EQ(zone_of(0), L("America/Chicago"));

    move_pc_to("Europe/Berlin");
    view(w)._check_zone();
    ASSERT_TRUE(spin_until([&] { return view(w)._zone_workers.empty(); }, 10000));
    EXPECT_FALSE(on_gui_thread_);
    EXPECT_EQ(zone_of(0), L("Europe/Berlin"));
    EXPECT_EQ(view(w).items[0]->detected->start.local(), wall(2024, 5, 1, 15, 4, 5)) << "the camera clock's face value";
    EXPECT_EQ(view(w).list->item(1)->text(), L("b.mp4\nInvalid custom start time"));
    EXPECT_EQ(view(w).status->text(), L("This PC's time zone changed to Europe/Berlin - start times were updated."));
    // The card shows the selected file in its new zone.
    EXPECT_EQ(view(w).card.zone_lbl->text(), L("Time zone: Europe/Berlin (this PC)"));
    EXPECT_TRUE(view(w).card.start_label->text().contains(L("CEST")));

    // The file still being read gets its start from its own reading.
    fake.release();
    settle();
    EXPECT_EQ(zone_of(3), L("Europe/Berlin"));
    EXPECT_EQ(view(w).items[2]->status, L("Can't read: unreadable"));
}

TEST_F(ZoneWatchTest, AStartThatCanNoLongerBeFoundStays) {
    add({"a.mp4"});
    settle();
    const auto before = view(w).items[0]->detected;
    fail_detect_ = true;
    move_pc_to("Europe/Berlin");
    view(w).list->item(0)->setToolTip(QString());
    tick();
    EXPECT_EQ(view(w).items[0]->detected, before);
    EXPECT_EQ(zone_of(0), L("America/Chicago"));
    EXPECT_FALSE(view(w).list->item(0)->toolTip().isEmpty()) << "the row is drawn again";
    EXPECT_EQ(view(w).status->text(), L("This PC's time zone changed to Europe/Berlin - start times were updated."));
}

TEST_F(ZoneWatchTest, TheFilesOfARunningBatchKeepTheirStart) {
    add({"a.mp4", "b.mp4"});
    settle();
    run_with({0, 1});
    move_pc_to("Europe/Berlin");
    tick();
    EXPECT_EQ(zone_of(0), L("America/Chicago"));
    EXPECT_EQ(zone_of(1), L("America/Chicago"));
    EXPECT_EQ(view(w)._zone_pending.size(), 2u);
    EXPECT_EQ(view(w).status->text(),
              L("This PC's time zone changed to Europe/Berlin. The videos being stamped keep the start times they "
                "started with; the list is updated when the batch ends."));
    // A second change while the same batch runs adds nobody twice.
    move_pc_to("Asia/Tokyo");
    tick();
    EXPECT_EQ(view(w)._zone_pending.size(), 2u);
}

TEST_F(ZoneWatchTest, FilesOutsideTheBatchAreUpdated) {
    add({"a.mp4", "b.mp4", "c.mp4"});
    settle();
    view(w)._zone_stale = {view(w).items[2], view(w).items[0]};
    run_with({0});
    move_pc_to("Europe/Berlin");
    tick();
    EXPECT_EQ(zone_of(0), L("America/Chicago"));
    EXPECT_EQ(zone_of(1), L("Europe/Berlin"));
    EXPECT_EQ(zone_of(2), L("Europe/Berlin"));
    EXPECT_EQ(view(w)._zone_pending, std::vector<std::shared_ptr<kronoframe::FileItem>>{view(w).items[0]});
    // A stale file met outside the batch is no longer stale; one in it stays.
    EXPECT_EQ(view(w)._zone_stale, std::vector<std::shared_ptr<kronoframe::FileItem>>{view(w).items[0]});
    EXPECT_EQ(view(w).status->text(),
              L("This PC's time zone changed to Europe/Berlin. Start times were updated, except for the videos being "
                "stamped (they keep the start they started with)."));
}

TEST_F(ZoneWatchTest, AFileReadAgainMeanwhileKeepsItsNewReading) {
    add({"a.mp4"});
    settle();
    // The answer of a pass that began before the file was read again.
    const auto old_info = view(w).items[0]->info;
    auto fresh = std::make_shared<const stamp_engine::MediaInfo>(*old_info);
    view(w).items[0]->info = fresh;
    stamp_engine::StartInfo elsewhere = *view(w).items[0]->detected;
    elsewhere.source = L("stale answer");
    view(w)._zone_gen = 7;
    view(w)._on_rederived(7, {{view(w).items[0], old_info, elsewhere}});
    EXPECT_NE(view(w).items[0]->detected->source, L("stale answer"));
    // An answer of an older pass is dropped too.
    view(w)._on_rederived(6, {{view(w).items[0], fresh, elsewhere}});
    EXPECT_NE(view(w).items[0]->detected->source, L("stale answer"));
    view(w)._on_rederived(7, {{view(w).items[0], fresh, elsewhere}});
    EXPECT_EQ(view(w).items[0]->detected->source, L("stale answer"));
}

}  // namespace
