// test-labels: gui
// The window's start of the compatibility check on Qt's offscreen platform:
// when a successful encoder test schedules it, how the start attempts go
// while a stamping job runs, and the detached start itself, with a script in
// place of the program that notes it was started.
#include "window_fixture.h"

#include "kf_compat/compat_marker.h"
#include "stamp_engine/foundation/discovery.h"
#include "stamp_engine/foundation/state.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>

namespace {

using kf_test::HeldRun;
using kf_test::spin_until;
using kronoframe::MainWindow;
using kronoframe::MainWindowTestAccess;

QString L(const char* s) { return QString::fromUtf8(s); }

class CompatWindowTest : public kf_test::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        w = std::make_unique<MainWindow>();
        // Made with the update check off (no request at start); the check
        // itself goes by the setting from here on.
        env_.push_back(std::make_unique<kf_test::EnvGuard>("KRONOFRAME_NO_UPDATE_CHECK", std::nullopt));
        env_.push_back(std::make_unique<kf_test::EnvGuard>("KRONOFRAME_NO_COMPAT_CHECK", std::nullopt));
        started_ = dir_.file(L("started"));
        program_ = kf_test::write_script(dir_.file(L("kronoframe")), "echo \"$@\" >> '" + started_.toStdString() + "'\n");
        env_.push_back(std::make_unique<kf_test::EnvGuard>("KRONOFRAME_COMPAT_PROGRAM", program_.toStdString()));
    }
    void TearDown() override {
        release_run();
        w.reset();
        WindowTest::TearDown();
    }

    void setting(bool on) {
        view(w).set_startup_check(on);
    }
    void hold_run() {
        run_ = new HeldRun;
        run_->launch();
        view(w)._worker = run_;
    }
    void release_run() {
        if (run_) run_->release = true;
        ASSERT_TRUE(spin_until([&] { return !w || !view(w)._busy(); }, 20000));
        run_ = nullptr;
    }
    bool timer_pending(int interval) const {
        return view(w)._compat_timer && view(w)._compat_timer->isActive() && view(w)._compat_timer->interval() == interval;
    }
    // The pending timer's moment has come: a single-shot timer is idle
    // again when it calls its slot.
    bool fire() {
        if (view(w)._compat_timer) view(w)._compat_timer->stop();
        return view(w)._start_compat_check();
    }
    bool timer_idle() const { return !view(w)._compat_timer || !view(w)._compat_timer->isActive(); }
    // The lines the stand-in program wrote, once one start has had time.
    QStringList starts(int expect) const {
        spin_until([&] { return kf_test::read_lines(started_).size() >= expect; }, expect ? 10000 : 300);
        return kf_test::read_lines(started_);
    }
    QString data_file(const char* name) const { return dir_.file(L("home/.local/share/KronoFrame/")) + L(name); }

    std::unique_ptr<MainWindow> w;
    QPointer<HeldRun> run_;
    QString started_, program_;
};

TEST_F(CompatWindowTest, OnlyASuccessfulEncoderTestSchedulesAndOnlyOnce) {
    view(w)._on_encoder(QString(), L("No H.264 encoder works."));
    EXPECT_FALSE(view(w)._compat_scheduled);
    EXPECT_TRUE(timer_idle());

    // The codec arrives, the test runs again and works.
    view(w)._on_encoder(L("libopenh264"), QString());
    EXPECT_TRUE(view(w)._compat_scheduled);
    EXPECT_EQ(view(w)._compat_waits, 0);
    EXPECT_TRUE(timer_pending(MainWindowTestAccess::COMPAT_DELAY_MS));
    EXPECT_EQ(MainWindowTestAccess::COMPAT_DELAY_MS, 20000);

    EXPECT_FALSE(view(w)._schedule_compat_check());
    EXPECT_TRUE(timer_pending(MainWindowTestAccess::COMPAT_DELAY_MS));
}

// The real encoder test on a computer without FFmpeg: the engine's search
// fails, which must read as a failed test, never as the CPU encoder tested
// OK, and must not lead to the compatibility check.
TEST_F(CompatWindowTest, AnEncoderTestWithoutFFmpegFailsAndSchedulesNothing) {
    setting(true);
    // The codec is in place, so the search gets as far as looking for FFmpeg.
    env_.push_back(std::make_unique<kf_test::EnvGuard>("KRONOFRAME_OPENH264_SHA256", kf_test::dev_codec_sha256()));
    ASSERT_TRUE(kf_test::install_dev_codec());
    kf_test::TempDir nothing;
    env_.push_back(std::make_unique<kf_test::EnvGuard>("PATH", nothing.path().toStdString()));
    stamp_engine::detail::set_app_dir_for_test(nothing.path());
    struct Restore {
        ~Restore() { stamp_engine::detail::set_app_dir_for_test(std::nullopt); }
    } restore;
    stamp_engine::reset_tool_caches();

    view(w)._start_encoder_check();
    ASSERT_TRUE(spin_until([&] { return !view(w)._enc_running; }, 30000));
    EXPECT_TRUE(view(w).encoder.isEmpty());
    EXPECT_TRUE(view(w).lbl_encoder->text().startsWith(L("FFmpeg was not found."))) << view(w).lbl_encoder->text().toStdString();
    EXPECT_FALSE(view(w).lbl_encoder->text().contains(L("tested OK")));
    EXPECT_EQ(view(w).lbl_encoder->styleSheet(), L("color:#a12a2a;font-weight:600;"));
    EXPECT_FALSE(view(w)._compat_scheduled);
    EXPECT_TRUE(timer_idle());

    // Nor is a run offered: without FFmpeg no file can be read.
    w->add_paths({kf_test::write_file(dir_.file(L("clip.mp4")), "not read without FFmpeg")});
    ASSERT_TRUE(spin_until([&] { return view(w).file_pane()._probers.empty(); }, 30000));
    ASSERT_EQ(view(w).items.size(), 1u);
    EXPECT_FALSE(view(w).items[0]->ready());
    EXPECT_FALSE(view(w).btn_go->isEnabled());
}

TEST_F(CompatWindowTest, RefusalsLeaveItUnscheduled) {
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
        EXPECT_FALSE(view(w)._schedule_compat_check());
        EXPECT_FALSE(view(w)._compat_scheduled);
        EXPECT_TRUE(timer_idle());
        setting(true);
        QFile::remove(data_file("compat_check.json"));
        QFile::remove(data_file("no_compat_check"));
    }
    // A later successful test in the same run asks again.
    EXPECT_TRUE(view(w)._schedule_compat_check());
}

TEST_F(CompatWindowTest, TheTimerStartsTheDetachedChild) {
    ASSERT_TRUE(view(w)._schedule_compat_check());
    view(w)._compat_timer->start(0);  // the 20 s have passed
    EXPECT_EQ(starts(1), QStringList{L("--compat-check")});
    EXPECT_TRUE(timer_idle());
}

TEST_F(CompatWindowTest, AStampingJobPutsTheStartOffMinuteByMinute) {
    ASSERT_TRUE(view(w)._schedule_compat_check());
    hold_run();
    // Attempts at 20, 80, 140, 200 and 260 s find the job running.
    for (int n = 1; n <= 5; ++n) {
        EXPECT_FALSE(fire());
        EXPECT_EQ(view(w)._compat_waits, n);
        EXPECT_TRUE(timer_pending(MainWindowTestAccess::COMPAT_RETRY_MS));
    }
    release_run();
    EXPECT_TRUE(fire());  // the one at 320 s
    EXPECT_EQ(view(w)._compat_waits, 5);
    EXPECT_EQ(starts(1), QStringList{L("--compat-check")});
}

TEST_F(CompatWindowTest, AJobForHalfAnHourMeansNoCheckInThisRun) {
    ASSERT_TRUE(view(w)._schedule_compat_check());
    hold_run();
    for (int n = 1; n <= 30; ++n) {
        ASSERT_FALSE(fire());
        ASSERT_TRUE(timer_pending(MainWindowTestAccess::COMPAT_RETRY_MS)) << n;
    }
    EXPECT_FALSE(fire());  // the attempt at 1820 s
    EXPECT_EQ(view(w)._compat_waits, 31);
    EXPECT_TRUE(timer_idle());
    EXPECT_TRUE(starts(0).isEmpty());
}

TEST_F(CompatWindowTest, AttemptsGiveUpSilently) {
    struct Case {
        const char* name;
        std::function<void()> setup;
    };
    const std::vector<Case> cases = {
        {"window closing", [&] { view(w)._closing = true; }},
        {"setting turned off during the delay", [&] { setting(false); }},
        {"another child finished this version", [&] {
             kf_test::write_file(data_file("compat_check.json"), R"({"version": "1.2.8", "sent": true, "tries": 2, "ok": false})");
         }},
        {"the program cannot be started", [&] {
             env_.push_back(std::make_unique<kf_test::EnvGuard>("KRONOFRAME_COMPAT_PROGRAM", "/nonexistent/kronoframe"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString before = view(w).status->text();
        c.setup();
        EXPECT_FALSE(view(w)._start_compat_check());
        EXPECT_TRUE(timer_idle());
        EXPECT_EQ(view(w).status->text(), before);
        view(w)._closing = false;
        setting(true);
        QFile::remove(data_file("compat_check.json"));
    }
    EXPECT_TRUE(starts(0).isEmpty());
}

TEST_F(CompatWindowTest, ClosingTheWindowLeavesTheChildRunning) {
    const QString done = dir_.file(L("done"));
    const QString slow = kf_test::write_script(dir_.file(L("slow")), "sleep 2\necho ran > '" + done.toStdString() + "'\n");
    kf_test::EnvGuard program("KRONOFRAME_COMPAT_PROGRAM", slow.toStdString());
    ASSERT_TRUE(view(w)._start_compat_check());
    w->close();
    EXPECT_FALSE(QFileInfo::exists(done));
    EXPECT_TRUE(spin_until([&] { return QFileInfo::exists(done); }, 10000));
}

}  // namespace
