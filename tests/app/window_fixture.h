// What the main window's tests share: a private home, temporary folder and
// settings file per test; no update check; the shipped Linux edition whose
// OpenH264 is still to be downloaded, so no encoder test starts on its own;
// a stand-in for a running
// batch; and a check at the end that every worker a window started has
// ended.
//
// GUI thread (the test's main thread) only.
#pragma once

#include "app/run/held_run.h"
#include "app/shell/main_window.h"
#include "app/widgets/theme.h"
#include "app/widgets/worker_thread.h"
#include "fake_engine.h"
#include "fake_renderer.h"
#include "gui_app.h"
#include "stamp_engine/stamp/stamp_text.h"
#include "support/fake_tools.h"
#include "support/pc_zone.h"
#include "support/test_support.h"
#include "themed_app.h"
#include "window_access.h"
#include "window_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMainWindow>
#include <QElapsedTimer>
#include <QSettings>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <thread>
#include <vector>

namespace kf_test {

class WindowTest : public ToolsTest {
protected:
    void SetUp() override {
        gui_app();
        env_ = private_window_env(dir_);
        env_.push_back(std::make_unique<EnvGuard>("KRONOFRAME_OPENH264_SHA256", std::string(64, '0')));
    }
    void TearDown() override {
        // A window destroyed without a close leaves its workers running, as
        // it should; they must end before the test program does.
        EXPECT_TRUE(spin_until([] { return kronoframe::WorkerThread::running_workers() == 0; }, 60000));
        env_.clear();
        ToolsTest::TearDown();
    }

    // The built FFmpeg and FFprobe, with the codec downloaded (the
    // development one stands in), for the tests that read or stamp real
    // files; false when the set-up has not built them.
    bool use_built_tools() {
        if (!QFileInfo(built_ffmpeg()).isExecutable() || !QFileInfo(built_ffprobe()).isExecutable()) return false;
        env_.push_back(std::make_unique<EnvGuard>("KRONOFRAME_OPENH264_SHA256", dev_codec_sha256()));
        if (!install_dev_codec()) return false;
        use_tools(built_ffmpeg(), built_ffprobe());
        return true;
    }

    // A file in the test's folder made by the built FFmpeg (output last).
    QString make(const QString& name, const QStringList& args) {
        return make_with_built_ffmpeg(dir_, name, args);
    }

    QString ini() const { return dir_.file(QStringLiteral("settings.ini")); }
    // The settings file as another process would read it.
    std::unique_ptr<QSettings> stored() const { return std::make_unique<QSettings>(ini(), QSettings::IniFormat); }

    std::vector<std::unique_ptr<EnvGuard>> env_;
};

// A window whose files are read by a fake FFprobe and previewed by a fake
// renderer, on a PC in America/Chicago. Fill the fake's answers in
// answers(); the window is made after it.
class ListWindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        stamp_engine::pin_time_locale();
        answers(fake);
        w = std::make_unique<kronoframe::MainWindow>();
        view(w).set_engine(fake.engine());
        view(w).pv._pv_render = renderer.fn();
    }
    void TearDown() override {
        fake.release();
        renderer.release();
        w.reset();
        WindowTest::TearDown();
    }
    virtual void answers(FakeEngine&) {}

    // Empty files of these names in the test's folder, added to the list.
    void add_named(std::initializer_list<const char*> names) {
        QStringList paths;
        for (const char* n : names) paths << write_file(dir_.file(QString::fromUtf8(n)), "");
        w->add_paths(paths);
    }
    // Every reader has reported (a worker's outcomes come before its end).
    void settle() {
        ASSERT_TRUE(spin_until([&] { return view(w).file_pane()._probers.empty() && view(w).zone()._zone_workers.empty(); }, 20000));
    }
    // Adds files of these names and waits until they are read.
    void add(std::initializer_list<const char*> names) {
        add_named(names);
        settle();
    }
    // The window made again, over what the settings store holds now.
    void reopen() {
        w.reset();
        w = std::make_unique<kronoframe::MainWindow>();
        view(w).set_engine(fake.engine());
        view(w).pv._pv_render = renderer.fn();
    }
    // The settings store holds this window geometry (saved on the screen
    // the test has), and the window is made again over it.
    void saved_as(const QRect& geometry) {
        QMainWindow other;
        other.setGeometry(geometry);
        view(w).settings->setValue(QStringLiteral("geometry"), other.saveGeometry());
        reopen();
    }

    PcZone pc_{"America/Chicago"};
    FakeEngine fake;
    FakeRenderer renderer;
    std::unique_ptr<kronoframe::MainWindow> w;
};

}  // namespace kf_test
