// test-labels: gui
// The time-zone watch on its own, offscreen, over the list model with a
// file-list pane that reads the files through a fake FFprobe: this PC moves
// from America/Chicago to Europe/Berlin (through the test hook, which the
// watch fingerprints), with files outside and inside a running batch, files
// still being read, stale files of an earlier run, a custom time that stops
// existing and a start that can no longer be found.
#include "app/files/zone_watch.h"

#include "app/files/pane_fixture.h"
#include "app/files/zone_watch_access.h"
#include "stamp_engine/foundation/errors.h"
#include "support/time_helpers.h"

#include <QListWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

using kf_test::spin_until;
using kf_test::wall;
using kronoframe::view;

class ZoneWatchTest : public kf_test::FilePaneTest {
protected:
    void answers(kf_test::FakeEngine& fake) override {
        // Camera clocks without a zone: read in this PC's zone.
        for (const char* n : {"a.mp4", "b.mp4", "c.mp4", "d.mp4"})
            fake.on(L(n), [](const QString& p, const stamp_engine::UserFps&) {
                return kf_test::video_info(p, {{L("creation_time"), L("2024-05-01T15:04:05")}});
            });
    }
    void SetUp() override {
        FilePaneTest::SetUp();
        // Every re-derivation notes the thread it ran on.
        kronoframe::StartEngine engine = fake.engine();
        const auto detect = engine.detect;
        engine.detect = [this, detect](const stamp_engine::MediaInfo& info) {
            if (std::this_thread::get_id() == gui_thread_) on_gui_thread_ = true;
            if (fail_detect_) throw stamp_engine::ValueError(L("gone"));
            return detect(info);
        };
        view(*pane)._engine = engine;
        watch = std::make_unique<kronoframe::ZoneWatch>(files, engine);
        watch->set_held_by_run([this](const kronoframe::FileItem* it) {
            return std::any_of(run_.begin(), run_.end(),
                               [it](const std::shared_ptr<kronoframe::FileItem>& held) { return held.get() == it; });
        });
        hear(watch.get(), &kronoframe::ZoneWatch::status);
    }
    void TearDown() override {
        watch.reset();
        FilePaneTest::TearDown();
    }

    void add(std::initializer_list<const char*> names) { add_named(names); }
    void settle() override {
        ASSERT_TRUE(spin_until([&] { return view(*pane)._probers.empty() && view(*watch)._zone_workers.empty(); },
                               20000));
    }
    // This PC's zone setting changes; the watch sees it at its next tick.
    void move_pc_to(const char* key) { ::setenv("KRONOFRAME_TZ", key, 1); }
    void tick() {
        watch->check_zone();
        settle();
    }
    // A run holding these rows.
    void run_with(std::initializer_list<int> rows) {
        for (int r : rows) run_.push_back(items()[std::size_t(r)]);
    }
    QString zone_of(int row) const { return items()[std::size_t(row)]->detected->zone().name(); }

    std::unique_ptr<kronoframe::ZoneWatch> watch;
    std::vector<std::shared_ptr<kronoframe::FileItem>> run_;
    const std::thread::id gui_thread_ = std::this_thread::get_id();
    std::atomic<bool> on_gui_thread_{false};
    std::atomic<bool> fail_detect_{false};
};

TEST_F(ZoneWatchTest, NoChangeChangesNothing) {
    add({"a.mp4"});
    settle();
    status_line = L("as before");
    const QString row = list()->item(0)->toolTip();
    tick();
    tick();
    EXPECT_EQ(status_line, L("as before"));
    EXPECT_EQ(list()->item(0)->toolTip(), row);
    EXPECT_TRUE(view(*watch)._zone_workers.empty());
}

TEST_F(ZoneWatchTest, ReadFilesMoveToTheNewZoneOffTheGuiThread) {
    fake.hold(L("c.mp4"));
    fake.fails(L("d.mp4"), stamp_engine::ValueError(L("unreadable")));
    add({"a.mp4", "b.mp4", "d.mp4"});
    settle();
    add({"c.mp4"});
    ASSERT_TRUE(spin_until([&] { return fake.waiting(); }, 10000));
    items()[1]->mode = L("custom");
    items()[1]->custom_naive = wall(2024, 3, 31, 2, 30, 0);  // fine in Chicago, skipped in Berlin
    ASSERT_TRUE(items()[1]->start());
    EXPECT_EQ(zone_of(0), L("America/Chicago"));

    move_pc_to("Europe/Berlin");
    watch->check_zone();
    EXPECT_TRUE(watch->rederiving()) << "Start waits for the pass";
    ASSERT_TRUE(spin_until([&] { return view(*watch)._zone_workers.empty(); }, 10000));
    EXPECT_FALSE(watch->rederiving());
    EXPECT_FALSE(on_gui_thread_);
    EXPECT_EQ(zone_of(0), L("Europe/Berlin"));
    EXPECT_EQ(items()[0]->detected->start.local(), wall(2024, 5, 1, 15, 4, 5)) << "the camera clock's face value";
    EXPECT_EQ(list()->item(1)->text(), L("\u2068b.mp4\u2069\nInvalid custom start time"));
    EXPECT_EQ(status_line, L("This PC's time zone changed to Europe/Berlin - start times were updated."));

    // The file still being read gets its start from its own reading.
    fake.release();
    settle();
    EXPECT_EQ(zone_of(3), L("Europe/Berlin"));
    EXPECT_EQ(items()[2]->status, L("Can't read: unreadable"));
}

TEST_F(ZoneWatchTest, AStartThatCanNoLongerBeFoundStays) {
    add({"a.mp4"});
    settle();
    const auto before = items()[0]->detected;
    fail_detect_ = true;
    move_pc_to("Europe/Berlin");
    list()->item(0)->setToolTip(QString());
    tick();
    EXPECT_EQ(items()[0]->detected, before);
    EXPECT_EQ(zone_of(0), L("America/Chicago"));
    EXPECT_FALSE(list()->item(0)->toolTip().isEmpty()) << "the row is drawn again";
    EXPECT_EQ(status_line, L("This PC's time zone changed to Europe/Berlin - start times were updated."));
}

TEST_F(ZoneWatchTest, TheFilesOfARunningBatchKeepTheirStart) {
    add({"a.mp4", "b.mp4"});
    settle();
    run_with({0, 1});
    move_pc_to("Europe/Berlin");
    tick();
    EXPECT_EQ(zone_of(0), L("America/Chicago"));
    EXPECT_EQ(zone_of(1), L("America/Chicago"));
    EXPECT_EQ(view(*watch)._zone_pending.size(), 2u);
    EXPECT_EQ(status_line,
              L("This PC's time zone changed to Europe/Berlin. The videos being stamped keep the start times they "
                "started with; the list is updated when the batch ends."));
    // A second change while the same batch runs adds nobody twice.
    move_pc_to("Asia/Tokyo");
    tick();
    EXPECT_EQ(view(*watch)._zone_pending.size(), 2u);
}

TEST_F(ZoneWatchTest, FilesOutsideTheBatchAreUpdated) {
    add({"a.mp4", "b.mp4", "c.mp4"});
    settle();
    view(*watch)._zone_stale = {items()[2], items()[0]};
    run_with({0});
    move_pc_to("Europe/Berlin");
    tick();
    EXPECT_EQ(zone_of(0), L("America/Chicago"));
    EXPECT_EQ(zone_of(1), L("Europe/Berlin"));
    EXPECT_EQ(zone_of(2), L("Europe/Berlin"));
    EXPECT_EQ(view(*watch)._zone_pending, std::vector<std::shared_ptr<kronoframe::FileItem>>{items()[0]});
    // A stale file met outside the batch is no longer stale; one in it stays.
    EXPECT_EQ(view(*watch)._zone_stale, std::vector<std::shared_ptr<kronoframe::FileItem>>{items()[0]});
    EXPECT_EQ(status_line,
              L("This PC's time zone changed to Europe/Berlin. Start times were updated, except for the videos being "
                "stamped (they keep the start they started with)."));
}

TEST_F(ZoneWatchTest, AFileReadAgainMeanwhileKeepsItsNewReading) {
    add({"a.mp4"});
    settle();
    // The answer of a pass that began before the file was read again.
    const auto old_info = items()[0]->info;
    auto fresh = std::make_shared<const stamp_engine::MediaInfo>(*old_info);
    items()[0]->info = fresh;
    stamp_engine::StartInfo elsewhere = *items()[0]->detected;
    elsewhere.source = L("stale answer");
    view(*watch)._zone_gen = 7;
    view(*watch)._on_rederived(7, {{items()[0], old_info, elsewhere}});
    EXPECT_NE(items()[0]->detected->source, L("stale answer"));
    // An answer of an older pass is dropped too.
    view(*watch)._on_rederived(6, {{items()[0], fresh, elsewhere}});
    EXPECT_NE(items()[0]->detected->source, L("stale answer"));
    view(*watch)._on_rederived(7, {{items()[0], fresh, elsewhere}});
    EXPECT_EQ(items()[0]->detected->source, L("stale answer"));
}

// At a batch's end its files that could not follow a zone change settle:
// a stamped one is out of date until the next Start works it out again;
// one that was not stamped is worked out at once.
TEST_F(ZoneWatchTest, AtABatchEndStampedFilesGoStaleAndTheOthersFollow) {
    add({"a.mp4", "b.mp4", "c.mp4"});
    settle();
    run_with({0, 1});
    move_pc_to("Europe/Berlin");
    tick();
    items()[0]->status = L("Done (CPU (OpenH264), 2s)");
    items()[1]->status = L("Not started (cancelled)");
    run_.clear();
    watch->after_run();
    EXPECT_TRUE(view(*watch)._zone_pending.empty());
    EXPECT_EQ(view(*watch)._zone_stale, std::vector<std::shared_ptr<kronoframe::FileItem>>{items()[0]});
    EXPECT_EQ(zone_of(0), L("America/Chicago"));
    EXPECT_EQ(zone_of(1), L("Europe/Berlin"));

    EXPECT_EQ(watch->stale_among({items()[1], items()[2]}).size(), 0u);
    EXPECT_EQ(watch->refresh_stale({items()[1], items()[2]}), 0u) << "only the files being started count";
    EXPECT_EQ(watch->refresh_stale(files.ready()), 1u);
    EXPECT_EQ(zone_of(0), L("Europe/Berlin"));
    EXPECT_TRUE(view(*watch)._zone_stale.empty());
    EXPECT_EQ(watch->refresh_stale(files.ready()), 0u) << "the next press goes on";
}

}  // namespace
