// test-labels: gui
// The start of the compatibility check on Qt's offscreen platform, without
// the window: what keeps it unscheduled, the detached start when the delay
// has passed, and how the start attempts go while a stamping job runs,
// with a script in place of the program that notes it was started.
#include "update_fixture.h"

#include <QFile>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace {

using kf_test::spin_until;
using kronoframe::CompatScheduler;

QString L(const char* s) { return QString::fromUtf8(s); }

class CompatSchedulerTest : public kf_test::ToolsTest {
protected:
    void SetUp() override {
        kf_test::gui_app();
        env_ = kf_test::private_window_env(dir_);
        // The check goes by the setting here, not by the test hooks that
        // keep it off.
        env_.push_back(std::make_unique<kf_test::EnvGuard>("KRONOFRAME_NO_UPDATE_CHECK", std::nullopt));
        env_.push_back(std::make_unique<kf_test::EnvGuard>("KRONOFRAME_NO_COMPAT_CHECK", std::nullopt));
        started_ = dir_.file(L("started"));
        program_ = kf_test::write_script(dir_.file(L("kronoframe")), "echo \"$@\" >> '" + started_.toStdString() + "'\n");
        env_.push_back(std::make_unique<kf_test::EnvGuard>("KRONOFRAME_COMPAT_PROGRAM", program_.toStdString()));
        sched_ = std::make_unique<CompatScheduler>([this] { return run_ && run_->isRunning(); },
                                                   [this] { return check_on_; });
        sched_->set_closing([this] { return closing_; });
    }
    void TearDown() override {
        release_run();
        sched_.reset();
        EXPECT_TRUE(spin_until([] { return kronoframe::WorkerThread::running_workers() == 0; }, 60000));
        env_.clear();
        ToolsTest::TearDown();
    }

    kronoframe::CompatSchedulerTestAccess view() { return kronoframe::view(*sched_); }
    // The update check at start, which the compatibility check goes by.
    void setting(bool on) { check_on_ = on; }
    void hold_run() {
        run_ = new kf_test::StoppableRun;
        run_->launch();
    }
    void release_run() {
        if (run_) run_->cancel.set();
        ASSERT_TRUE(spin_until([&] { return !run_ || !run_->isRunning(); }, 20000));
        run_ = nullptr;
    }
    bool timer_pending(int interval) {
        return view()._compat_timer && view()._compat_timer->isActive() && view()._compat_timer->interval() == interval;
    }
    // The pending timer's moment has come: a single-shot timer is idle
    // again when it calls its slot.
    bool fire() {
        if (view()._compat_timer) view()._compat_timer->stop();
        return view()._start_compat_check();
    }
    bool timer_idle() { return !view()._compat_timer || !view()._compat_timer->isActive(); }
    // The lines the stand-in program wrote, once one start has had time.
    QStringList starts(int expect) const {
        spin_until([&] { return kf_test::read_lines(started_).size() >= expect; }, expect ? 10000 : 300);
        return kf_test::read_lines(started_);
    }
    QString data_file(const char* name) const { return dir_.file(L("home/.local/share/KronoFrame/")) + L(name); }

    std::vector<std::unique_ptr<kf_test::EnvGuard>> env_;
    std::unique_ptr<CompatScheduler> sched_;
    QPointer<kf_test::StoppableRun> run_;
    bool check_on_ = true;
    bool closing_ = false;
    QString started_, program_;
};

TEST_F(CompatSchedulerTest, RefusalsLeaveItUnscheduled) {
    struct Case {
        const char* name;
        std::function<void()> setup;
    };
    const std::vector<Case> cases = {
        {"update check at start off", [&] { setting(false); }},
        {"this version is done", [&] {
             kf_test::write_file(data_file("compat_check.json"), R"({"version": "1.2.8", "sent": true, "tries": 1, "ok": true})");
         }},
        {"switched off for good", [&] { kf_test::write_file(data_file("no_compat_check"), ""); }},
        {"a hand-edited count", [&] {
             kf_test::write_file(data_file("compat_check.json"), R"({"version": "1.2.8", "tries": "lots"})");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.setup();
        EXPECT_FALSE(sched_->schedule_compat_check());
        EXPECT_FALSE(view()._compat_scheduled);
        EXPECT_TRUE(timer_idle());
        setting(true);
        QFile::remove(data_file("compat_check.json"));
        QFile::remove(data_file("no_compat_check"));
    }
    // A later successful test in the same run asks again.
    EXPECT_TRUE(sched_->schedule_compat_check());
}

TEST_F(CompatSchedulerTest, TheTimerStartsTheDetachedChild) {
    ASSERT_TRUE(sched_->schedule_compat_check());
    view()._compat_timer->start(0);  // the 20 s have passed
    EXPECT_EQ(starts(1), QStringList{L("--compat-check")});
    EXPECT_TRUE(timer_idle());
}

TEST_F(CompatSchedulerTest, AStampingJobPutsTheStartOffMinuteByMinute) {
    ASSERT_TRUE(sched_->schedule_compat_check());
    hold_run();
    // Attempts at 20, 80, 140, 200 and 260 s find the job running.
    for (int n = 1; n <= 5; ++n) {
        EXPECT_FALSE(fire());
        EXPECT_EQ(view()._compat_waits, n);
        EXPECT_TRUE(timer_pending(CompatScheduler::COMPAT_RETRY_MS));
    }
    release_run();
    EXPECT_TRUE(fire());  // the one at 320 s
    EXPECT_EQ(view()._compat_waits, 5);
    EXPECT_EQ(starts(1), QStringList{L("--compat-check")});
}

TEST_F(CompatSchedulerTest, AJobForHalfAnHourMeansNoCheckInThisRun) {
    ASSERT_TRUE(sched_->schedule_compat_check());
    hold_run();
    for (int n = 1; n <= 30; ++n) {
        ASSERT_FALSE(fire());
        ASSERT_TRUE(timer_pending(CompatScheduler::COMPAT_RETRY_MS)) << n;
    }
    EXPECT_FALSE(fire());  // the attempt at 1820 s
    EXPECT_EQ(view()._compat_waits, 31);
    EXPECT_TRUE(timer_idle());
    EXPECT_TRUE(starts(0).isEmpty());
}

}  // namespace
