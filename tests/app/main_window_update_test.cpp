// test-labels: gui
// The window's part in the update flow on Qt's offscreen platform, with a
// loopback update server and a fake installer starter in place of the
// system's: the quiet check after the window has started, a close during a
// check that the server never answers, the hand-over that quits the
// program without asking about a running stamp, and the close that cancels
// an installer that already waits (also when the cancel fails).
#include "app/shell/main_window.h"
#include "app/update/update_fixture.h"
#include "update/installer_start.h"
#include "update/pending_marker.h"
#include "update/start_thread.h"
#include "window_fixture.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

namespace {

using kf_test::Boxes;
using kf_test::BoxWatcher;
using kf_test::EnvGuard;
using kf_test::FakeStarter;
using kf_test::g_server;
using kf_test::offer_json;
using kf_test::serve_installer;
using kf_test::serve_manifest;
using kf_test::spin_until;
using kronoframe::MainWindow;
using nlohmann::json;

QString L(const char* s) { return QString::fromUtf8(s); }

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new kf_test::UpdateServerEnvironment);

class UpdateWindowTest : public kf_test::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        env_.push_back(std::make_unique<kf_test::EnvGuard>("KRONOFRAME_NO_UPDATE_CHECK", "1"));
        serve_manifest(signer_.sign(offer_json("1.2.8")));
        serve_installer();
        ASSERT_TRUE(QDir().mkpath(pending_));
        make_window();
        kf_test::confirm_on_third_look(starter_, exits_);
        swap_ = std::make_unique<update::detail::PlatformSwap>(sys_);
    }
    // A window whose update flow trusts the test's signer and starts
    // installers with the fake starter.
    void make_window() {
        w = std::make_unique<MainWindow>();
        kf_test::trust_test_installers(upd(), signer_, starter_, pending_);
    }
    // The window made again, under the environment as it is now.
    void remake_window() {
        w.reset();
        make_window();
    }
    kronoframe::UpdateFlowTestAccess upd() { return kronoframe::view(*view(w)._update); }
    void TearDown() override {
        if (w) {
            upd()._update_quitting = false;
            w->close();
            w.reset();
        }
        swap_.reset();
        WindowTest::TearDown();
    }

    update::VerifiedManifest install_offer() const { return kf_test::installer_offer(signer_); }
    static QString attempt() { return kf_test::last_attempt(); }
    static std::size_t requests() { return g_server->requests().size(); }
    QStringList log_lines() const { return kf_test::read_lines(update::update_log_path()); }
    QStringList launch_lines() const { return kf_test::read_lines(attempt() + L("/launch.txt")); }
    // Runs events until the download and any start have ended and their
    // threads are gone.
    void settle() {
        ASSERT_TRUE(spin_until([&] { return !upd()._upd_dl_thread && !upd()._upd_start_thread; }, 30000));
        spin_until([] { return false; }, 50);
    }

    kf_test::Signer signer_;
    FakeStarter starter_;
    kf_test::FakePlatform sys_;
    std::unique_ptr<update::detail::PlatformSwap> swap_;
    QString pending_ = dir_.file(QStringLiteral("pending"));
    bool exits_ = false;  // never here: every installer waits
    std::unique_ptr<MainWindow> w;
};

TEST_F(UpdateWindowTest, QuietCheckRunsOnceAfterStart) {
    EnvGuard allow("KRONOFRAME_NO_UPDATE_CHECK", std::nullopt);
    const std::size_t before = requests();
    BoxWatcher boxes;
    remake_window();
    ASSERT_TRUE(upd()._startup_timer);
    EXPECT_TRUE(upd()._startup_timer->isSingleShot());
    EXPECT_EQ(upd()._startup_timer->interval(), 2500);
    spin_until([] { return false; }, 500);
    EXPECT_EQ(requests(), before);
    ASSERT_TRUE(spin_until([&] { return requests() > before && !upd()._upd_check_thread; }, 10000));
    spin_until([] { return false; }, 3000);
    EXPECT_EQ(requests(), before + 1);
    EXPECT_TRUE(boxes.boxes.empty());  // nothing newer: a quiet check says nothing
    EXPECT_EQ(view(w).status->text(), L("Ready."));
}

// Regression: Check for Updates put "Ready." over the last run's summary.
// The check's sentence goes with its answer, and the summary is back.
TEST_F(UpdateWindowTest, ACheckForUpdatesLeavesTheRunsSummary) {
    view(w)._on_all_done(2, 0, false);
    const QString summary = view(w).status->text();
    ASSERT_TRUE(summary.startsWith(L("All done"))) << summary.toStdString();
    for (const char* answer : {"up to date", "newer"}) {
        SCOPED_TRACE(answer);
        serve_manifest(signer_.sign(offer_json(answer == std::string("newer") ? "1.3.0" : "1.2.8")));
        BoxWatcher boxes(L("Later"));
        view(w)._update->check_for_updates(false);
        EXPECT_EQ(view(w).status->text(), L("Checking for updates..."));
        QPointer<QThread> check = upd()._upd_check_thread;
        ASSERT_TRUE(spin_until([&] { return check.isNull(); }, 20000));
        ASSERT_TRUE(spin_until([&] { return !boxes.boxes.empty(); }, 5000));
        EXPECT_EQ(view(w).status->text(), summary);
    }
}

TEST_F(UpdateWindowTest, CloseDoesNotWaitForASilentServer) {
    serve_manifest(signer_.sign(offer_json("1.3.0")), std::chrono::seconds(30));
    BoxWatcher boxes;
    w->show();
    const std::size_t before = requests();
    view(w)._update->check_for_updates(false);
    QPointer<QThread> check = upd()._upd_check_thread;
    ASSERT_TRUE(spin_until([&] { return requests() > before; }, 10000));
    QElapsedTimer closing;
    closing.start();
    EXPECT_TRUE(w->close());
    // Far inside the 8 s network time-out; the benchmark measures the stop.
    EXPECT_LT(closing.elapsed(), 4000);
    EXPECT_TRUE(!check || !check->isRunning());
    spin_until([] { return false; }, 200);
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(UpdateWindowTest, HandOverQuitsWithoutAsking) {
    Boxes boxes;
    // A run that begins while the installer starts: the quit for the
    // installer does not ask about it.
    QTimer busy;
    QPointer<kf_test::StoppableRun> run;
    bool made = false;
    busy.setInterval(5);
    QObject::connect(&busy, &QTimer::timeout, &busy, [&] {
        if (!upd()._upd_start_thread || made) return;
        made = true;
        run = new kf_test::StoppableRun;
        run->launch();
        view(w)._worker = run.data();
    });
    busy.start();
    w->show();
    upd()._download_and_install(install_offer());
    QTimer give_up;  // a hand-over that never quits fails the test, not the program
    give_up.setSingleShot(true);
    QObject::connect(&give_up, &QTimer::timeout, &give_up, [] { QApplication::exit(7); });
    give_up.start(30000);
    EXPECT_EQ(QApplication::exec(), 0);
    busy.stop();
    // The last window's close posts one more request to quit; left queued,
    // it would end the event loops of the tests that follow.
    QCoreApplication::removePostedEvents(qApp, QEvent::Quit);

    EXPECT_TRUE(made);
    EXPECT_TRUE(upd()._update_quitting);
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_TRUE(QFileInfo::exists(update::_pending_path(pending_)));
    EXPECT_FALSE(QFileInfo::exists(attempt() + L("/cancel")));
    const QStringList launch = launch_lines();
    ASSERT_GE(launch.size(), 3);
    EXPECT_TRUE(launch.first().startsWith(L("=== launch attempt ")));
    EXPECT_TRUE(launch.contains(L("installer confirmed running")));
    EXPECT_EQ(launch.last(), L("installer running (log ") + attempt() + L("/kronoframe_iss.log) - quitting so it can install"));
    ASSERT_TRUE(spin_until([&] { return !run; }, 10000));
    w.reset();
}

TEST_F(UpdateWindowTest, CloseAfterTheInstallerConfirmed) {
    // The installer waits, and the window closes instead of handing over:
    // the close cancels it, and so does the result when it arrives during
    // the close.
    for (const bool result_during_close : {false, true}) {
        SCOPED_TRACE(result_during_close);
        QFile::remove(update::update_log_path());
        upd()._download_and_install(install_offer());
        ASSERT_TRUE(spin_until([&] { return bool(upd()._upd_start); }, 20000));
        // Events wait here: the confirmation is queued, not yet handled.
        const auto start = upd()._upd_start;
        ASSERT_TRUE(kf_test::wait_until([&] { return start->confirmed.load(); }, 10000));
        if (result_during_close) {
            view(w)._closing = true;
            settle();
            EXPECT_EQ(launch_lines().last(),
                      L("result arrived while closing - update cancelled instead of handed over"));
        }
        w->close();
        EXPECT_FALSE(upd()._update_quitting);

        QFile f(start->cancel_file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(f.readAll()),
                  L("cancelled: the window was closed before the update was handed over\n"));
        EXPECT_FALSE(QFileInfo::exists(update::_pending_path(pending_)));
        const QStringList log = log_lines();
        EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                [](const QString& l) {
                                    return l.endsWith(L("  launch: window closed before hand-over - update CANCELLED "
                                                        "(cancel file written)"));
                                }),
                  result_during_close ? 2 : 1);
        settle();
        make_window();
    }
}

TEST_F(UpdateWindowTest, CloseTimeCancelThatFails) {
    // The attempt folder has gone: the close says so in the log, keeps the
    // marker (the next start reports the update that did not arrive) and
    // closes all the same.
    auto record = std::make_shared<update::StartRecord>();
    record->confirmed = true;
    record->cancel_file = dir_.file(L("gone/cancel"));
    record->pending_dir = pending_;
    kf_test::write_file(update::_pending_path(pending_), "{}");
    upd()._upd_start = record;
    w->close();
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(QFileInfo::exists(update::_pending_path(pending_)));
    const QStringList log = log_lines();
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].mid(21).startsWith(
        L("launch: could not cancel the started installer on close: FileNotFoundError: [Errno 2] ")))
        << log[0].toStdString();
}

}  // namespace
