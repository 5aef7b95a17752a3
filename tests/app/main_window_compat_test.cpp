// test-labels: gui
// The window's part in the compatibility check on Qt's offscreen platform:
// only a successful encoder test schedules it, an attempt gives up without
// a word while the window closes or the update check at start has been
// turned off, and a close leaves a started check running, with a script in
// place of the program that notes it was started.
#include "app/update/update_flow_access.h"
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

using kf_test::spin_until;
using kronoframe::CompatScheduler;
using kronoframe::MainWindow;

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
        w.reset();
        WindowTest::TearDown();
    }

    void setting(bool on) { view(w)._update->set_startup_check(on); }
    kronoframe::CompatSchedulerTestAccess compat() const { return kronoframe::view(*view(w)._compat); }
    bool timer_pending(int interval) const {
        QTimer* timer = compat()._compat_timer;
        return timer && timer->isActive() && timer->interval() == interval;
    }
    bool timer_idle() const {
        QTimer* timer = compat()._compat_timer;
        return !timer || !timer->isActive();
    }
    // The lines the stand-in program wrote, once one start has had time.
    QStringList starts(int expect) const {
        spin_until([&] { return kf_test::read_lines(started_).size() >= expect; }, expect ? 10000 : 300);
        return kf_test::read_lines(started_);
    }
    QString data_file(const char* name) const { return dir_.file(L("home/.local/share/KronoFrame/")) + L(name); }

    std::unique_ptr<MainWindow> w;
    QString started_, program_;
};

TEST_F(CompatWindowTest, OnlyASuccessfulEncoderTestSchedulesAndOnlyOnce) {
    view(w).codec._on_encoder(QString(), L("No H.264 encoder works."));
    EXPECT_FALSE(compat()._compat_scheduled);
    EXPECT_TRUE(timer_idle());

    // The codec arrives, the test runs again and works.
    view(w).codec._on_encoder(L("libopenh264"), QString());
    EXPECT_TRUE(compat()._compat_scheduled);
    EXPECT_EQ(compat()._compat_waits, 0);
    EXPECT_TRUE(timer_pending(CompatScheduler::COMPAT_DELAY_MS));
    EXPECT_EQ(CompatScheduler::COMPAT_DELAY_MS, 20000);

    EXPECT_FALSE(view(w)._compat->schedule_compat_check());
    EXPECT_TRUE(timer_pending(CompatScheduler::COMPAT_DELAY_MS));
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

    view(w).codec._start_encoder_check();
    ASSERT_TRUE(spin_until([&] { return !view(w).codec._enc_running; }, 30000));
    EXPECT_TRUE(view(w).encoder.isEmpty());
    EXPECT_TRUE(view(w).settings_panel.lbl_encoder->text().startsWith(L("FFmpeg was not found."))) << view(w).settings_panel.lbl_encoder->text().toStdString();
    EXPECT_FALSE(view(w).settings_panel.lbl_encoder->text().contains(L("tested OK")));
    EXPECT_EQ(view(w).settings_panel.lbl_encoder->styleSheet(), L("color:#a12a2a;font-weight:600;"));
    EXPECT_FALSE(compat()._compat_scheduled);
    EXPECT_TRUE(timer_idle());

    // Nor is a run offered: without FFmpeg no file can be read.
    w->add_paths({kf_test::write_file(dir_.file(L("clip.mp4")), "not read without FFmpeg")});
    ASSERT_TRUE(spin_until([&] { return view(w).file_pane()._probers.empty(); }, 30000));
    ASSERT_EQ(view(w).items.size(), 1u);
    EXPECT_FALSE(view(w).items[0]->ready());
    EXPECT_FALSE(view(w).btn_go->isEnabled());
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
        EXPECT_FALSE(compat()._start_compat_check());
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
    ASSERT_TRUE(compat()._start_compat_check());
    w->close();
    EXPECT_FALSE(QFileInfo::exists(done));
    EXPECT_TRUE(spin_until([&] { return QFileInfo::exists(done); }, 10000));
}

}  // namespace
