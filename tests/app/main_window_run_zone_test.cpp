// test-labels: gui
// Start and a change of this PC's time zone, offscreen, with a fake
// FFprobe and a stand-in for run_job: while the zone watch's worker works
// the starts out again (held open here), Start starts nothing and comes
// back when the new starts are in; a change the watch's timer has not seen
// yet is seen by the press itself; a change while a question is open stops
// that press. The run then stamps the new start.
#include "app/shell/main_window.h"

#include "app/run/run_texts.h"
#include "run_window_fixture.h"
#include "support/modal_watch.h"
#include "support/time_helpers.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using kf_test::spin_until;
using kronoframe::view;

QString L(const char* s) { return QString::fromUtf8(s); }

class StartAndZoneTest : public kf_test::RunWindowTest {
protected:
    void answers(kf_test::FakeEngine& fake) override {
        RunWindowTest::answers(fake);
        // A camera clock without a zone: read in this PC's zone.
        fake.on(L("local.mp4"), [](const QString& p, const stamp_engine::UserFps&) {
            return kf_test::video_info(p, {{L("creation_time"), L("2024-05-01T15:04:05")}});
        });
    }
    void SetUp() override {
        RunWindowTest::SetUp();
        // The zone watch's worker can be held inside its re-derivation.
        kronoframe::StartEngine engine = view(w).engine();
        const auto detect = engine.detect;
        engine.detect = [this, detect](const stamp_engine::MediaInfo& info) {
            if (std::this_thread::get_id() != gui_thread_ && hold_zone_) {
                ++held_;
                while (hold_zone_) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                --held_;
            }
            return detect(info);
        };
        view(w).set_engine(engine);
    }
    void TearDown() override {
        hold_zone_ = false;
        RunWindowTest::TearDown();
    }
    void move_pc_to(const char* key) { ::setenv("KRONOFRAME_TZ", key, 1); }
    // The start the single job of the last run was given.
    stamp_engine::SysTime stamped_start() {
        std::lock_guard g(jobs.mu);
        EXPECT_EQ(jobs.given.size(), 1u);
        return jobs.given.empty() ? stamp_engine::SysTime{} : jobs.given.back().second;
    }

    const std::thread::id gui_thread_ = std::this_thread::get_id();
    std::atomic<bool> hold_zone_{false};
    std::atomic<int> held_{0};
};

// 15:04:05 on the camera's clock, read in Berlin.
const stamp_engine::SysTime BERLIN = kf_test::utc(2024, 5, 1, 13, 4, 5);

TEST_F(StartAndZoneTest, StartNeverStampsAStartTheZoneWatchIsReplacing) {
    add({"local.mp4"});
    hold_zone_ = true;
    move_pc_to("Europe/Berlin");
    view(w).zone().z.check_zone();
    ASSERT_TRUE(spin_until([&] { return held_ > 0; }, 10000));
    EXPECT_FALSE(view(w).btn_go->isEnabled());

    {
        // The old start reads as from another zone now: no question about it.
        kf_test::BoxAnswers no({}, L("No"));
        view(w)._start();
        EXPECT_TRUE(no.seen.empty());
    }
    EXPECT_FALSE(view(w).busy());
    EXPECT_EQ(view(w).status->text(), kronoframe::zone_moved_refusal(true));
    EXPECT_TRUE(jobs.files().empty());

    // The new start arrives, and Start comes back by itself.
    hold_zone_ = false;
    ASSERT_TRUE(spin_until([&] { return view(w).btn_go->isEnabled(); }, 10000));
    EXPECT_EQ(view(w).status->text(), L("This PC's time zone changed to Europe/Berlin - start times were updated."));
    ASSERT_TRUE(run_to_end());
    EXPECT_EQ(stamped_start(), BERLIN);
}

TEST_F(StartAndZoneTest, StartSeesAZoneChangeTheWatchHasNotSeenYet) {
    add({"local.mp4"});
    move_pc_to("Europe/Berlin");
    view(w)._start();
    EXPECT_FALSE(view(w).busy());
    EXPECT_EQ(view(w).status->text(), kronoframe::zone_moved_refusal(true));
    ASSERT_TRUE(spin_until([&] { return view(w).btn_go->isEnabled(); }, 10000));
    ASSERT_TRUE(run_to_end());
    EXPECT_EQ(stamped_start(), BERLIN);
}

TEST_F(StartAndZoneTest, AZoneChangeWhileAQuestionIsOpenStartsNothing) {
    // A start guessed from the name is a wall time read in this PC's zone.
    add({"IMG_20240501_150405.mp4"});
    {
        kf_test::BoxAnswers yes({L("Yes")}, L("No"));
        yes.during = [&] {
            move_pc_to("Europe/Berlin");
            view(w).zone().z.check_zone();
        };
        view(w)._start();
        ASSERT_EQ(yes.seen.size(), 1u);
        EXPECT_EQ(yes.seen[0].title, L("Confirm start times"));
    }
    EXPECT_FALSE(view(w).busy());
    EXPECT_TRUE(view(w).status->text().startsWith(L("Not started - this PC's time zone ")))
        << view(w).status->text().toStdString();
    settle();
    EXPECT_TRUE(view(w).btn_go->isEnabled());

    kf_test::BoxAnswers yes({L("Yes")}, L("No"));
    ASSERT_TRUE(run_to_end());
    EXPECT_EQ(stamped_start(), BERLIN);
}

}  // namespace
