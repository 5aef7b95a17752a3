// test-labels: gui
// The update flow's in-app install on Qt's offscreen platform, without the
// window, with a loopback update server and a fake installer starter in
// place of the system's: the guards (closing, a download already running, a
// video being stamped), the download dialog's Cancel, a failed download, a
// download that completes while a video is being stamped, a start that
// fails (the window's content locked behind a dialog that cannot be
// dismissed meanwhile), and the close-time cancel that has nothing to do.
#include "app/widgets/no_dismiss_progress.h"
#include "update/installer_start.h"
#include "update/pending_marker.h"
#include "update/start_thread.h"
#include "update_fixture.h"

#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QProgressDialog>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace {

using kf_test::Boxes;
using kf_test::FakeStarter;
using kf_test::g_server;
using kf_test::serve_installer;
using kf_test::spin_until;
using nlohmann::json;

QString L(const char* s) { return QString::fromUtf8(s); }

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new kf_test::UpdateServerEnvironment);

class InstallFlowTest : public kf_test::FlowTest {
protected:
    void SetUp() override {
        FlowTest::SetUp();
        serve_installer();
        ASSERT_TRUE(QDir().mkpath(pending_));
        make();
        kf_test::confirm_on_third_look(starter_, exits_);
        swap_ = std::make_unique<update::detail::PlatformSwap>(sys_);
    }
    // A flow that trusts the test's signer and starts installers with the
    // fake starter.
    void make() {
        make_flow();
        kf_test::trust_test_installers(view(), signer_, starter_, pending_);
    }
    // As the window's close does: the update threads asked to stop and
    // waited for, then an installer that waits cancelled.
    void TearDown() override {
        if (flow_) {
            closing_ = true;
            for (const QPointer<QThread>& t : flow_->stop())
                spin_until([&] { return !t || !t->isRunning(); }, 30000);
            flow_->cancel_unhanded_update();
        }
        swap_.reset();
        FlowTest::TearDown();
    }

    update::VerifiedManifest offer() const { return kf_test::installer_offer(signer_); }
    static QString attempt() { return kf_test::last_attempt(); }
    QString installer_path() const { return attempt() + L("/Krono_Frame_Setup_1.3.0.exe"); }
    QStringList launch_lines() const { return kf_test::read_lines(attempt() + L("/launch.txt")); }
    bool downloading() { return view()._upd_dl_thread; }
    // Runs events until the download and any start have ended and their
    // threads are gone.
    void settle() {
        ASSERT_TRUE(spin_until([&] { return !view()._upd_dl_thread && !view()._upd_start_thread; }, 30000));
        spin_until([] { return false; }, 50);
    }

    kf_test::Signer signer_;
    FakeStarter starter_;
    kf_test::FakePlatform sys_;
    std::unique_ptr<update::detail::PlatformSwap> swap_;
    QString pending_ = dir_.file(QStringLiteral("pending"));
    bool exits_ = false;  // the installer exits at once instead of confirming
};

TEST_F(InstallFlowTest, Guards) {
    Boxes boxes;
    closing_ = true;
    view()._download_and_install(offer());
    EXPECT_FALSE(downloading());
    closing_ = false;

    auto* run = new kf_test::StoppableRun;
    run->launch();
    run_ = run;
    view()._download_and_install(offer());
    EXPECT_FALSE(downloading());
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].title, L("Update"));
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Information);
    EXPECT_EQ(boxes.seen[0].format, Qt::PlainText);
    EXPECT_EQ(boxes.seen[0].text, L("A video is being stamped, so the update was not installed now (installing "
                                    "closes Krono Frame).\n\nWhen the stamping has finished, use Check for Updates "
                                    "again."));
    EXPECT_EQ(status_, L("Update postponed - a video is being stamped."));
    run->cancel.set();
    ASSERT_TRUE(spin_until([&] { return !run_; }, 10000));
}

TEST_F(InstallFlowTest, CancelInTheDownloadDialog) {
    serve_installer(std::chrono::seconds(20));
    Boxes boxes;
    view()._download_and_install(offer());
    ASSERT_TRUE(downloading());
    const QPointer<QThread> first = view()._upd_dl_thread;
    // A second request while the first runs: no second dialog, no second
    // thread.
    view()._download_and_install(offer());
    EXPECT_EQ(view()._upd_dl_thread, first);
    const auto dialogs = window_->findChildren<QProgressDialog*>();
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_EQ(dialogs[0]->windowTitle(), L("Krono Frame Update"));
    EXPECT_EQ(dialogs[0]->labelText(), L("Downloading update..."));
    QPushButton* cancel = dialogs[0]->findChild<QPushButton*>();
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->text(), L("Cancel"));
    cancel->click();
    settle();
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_TRUE(window_->findChildren<QProgressDialog*>().isEmpty());
}

TEST_F(InstallFlowTest, FailedDownloadIsShown) {
    for (const bool closing : {false, true}) {
        SCOPED_TRACE(closing);
        g_server->route("/kronoframe/setup.exe", kf_test::reply(404, "Not Found"));
        Boxes boxes;
        view()._download_and_install(offer());
        ASSERT_TRUE(downloading());
        // A failure is news to the user, also while the window closes.
        closing_ = closing;
        settle();
        closing_ = false;
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].title, L("Update failed"));
        EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
        EXPECT_EQ(boxes.seen[0].format, Qt::PlainText);
        EXPECT_EQ(boxes.seen[0].text, L("The update was not installed:\n\nThe update server answered with an error "
                                        "(HTTP 404). Try again later."));
        EXPECT_EQ(status_, L("Update not installed - see the message."));
    }
}

TEST_F(InstallFlowTest, StampingWhenTheDownloadCompletes) {
    serve_installer(std::chrono::milliseconds(300));
    Boxes boxes;
    view()._download_and_install(offer());
    auto* run = new kf_test::StoppableRun;
    run->launch();
    run_ = run;
    settle();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].title, L("Update"));
    EXPECT_EQ(status_, L("Update postponed - a video is being stamped."));
    EXPECT_FALSE(QFileInfo::exists(installer_path()));
    EXPECT_FALSE(view()._upd_start_dlg);
    EXPECT_TRUE(starter_.requests().empty());
    // Raised as soon as the download was verified.
    EXPECT_EQ(view()._highest_seen(), L("1.3.0"));
    run->cancel.set();
    ASSERT_TRUE(spin_until([&] { return !run_; }, 10000));
}

TEST_F(InstallFlowTest, FailedStartBehindALockedWindow) {
    exits_ = true;
    Boxes boxes;
    view()._download_and_install(offer());
    // While the start runs: the window is locked, and its dialog stays
    // whatever the user does.
    ASSERT_TRUE(spin_until([&] { return bool(view()._upd_start_dlg); }, 20000));
    QPointer<kronoframe::NoDismissProgress> dlg = view()._upd_start_dlg;
    EXPECT_FALSE(window_->centralWidget()->isEnabled());
    EXPECT_EQ(status_, L("Starting the installer..."));
    EXPECT_EQ(dlg->windowTitle(), L("Krono Frame Update"));
    EXPECT_EQ(dlg->labelText(), L("Starting the installer..."));
    EXPECT_TRUE(dlg->findChildren<QPushButton*>().isEmpty());
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(dlg, &esc);
    dlg->close();
    dlg->reject();
    EXPECT_TRUE(dlg->isVisible());

    settle();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].title, L("Update"));
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
    EXPECT_EQ(boxes.seen[0].format, Qt::PlainText);
    EXPECT_EQ(boxes.seen[0].text,
              L("The update was downloaded and verified, but it could not be started (the installer stopped at "
                "once (exit code 0)). Nothing was installed and nothing was changed.\n\nPlease install the update "
                "manually from:\n") +
                  update::UPDATE_STABLE_URL);
    EXPECT_TRUE(window_->centralWidget()->isEnabled());
    EXPECT_TRUE(!dlg || !dlg->isVisible());
    EXPECT_EQ(status_, L("Update not installed - see the message."));
    EXPECT_FALSE(QFileInfo::exists(installer_path()));
    EXPECT_FALSE(view()._update_quitting);
    EXPECT_EQ(view()._highest_seen(), L("1.3.0"));

    const QStringList launch = launch_lines();
    ASSERT_GE(launch.size(), 3);
    EXPECT_TRUE(launch.first().startsWith(L("=== launch attempt ")));
    EXPECT_TRUE(launch.first().endsWith(L(" ===")));
    EXPECT_TRUE(launch.contains(L("installer locked and SHA-256 re-checked OK")));
    EXPECT_EQ(launch.last(), L("installer NOT started: the installer stopped at once (exit code 0)"));
    // Every line also in the update log.
    const QStringList log = log_lines();
    for (const QString& line : launch)
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const QString& l) { return l.endsWith(L("  launch: ") + line); }))
            << line.toStdString();
}

TEST_F(InstallFlowTest, CloseTimeCancelWithNothingToDo) {
    const QString cancel_file = dir_.file(L("u_abcdefgh/cancel"));
    ASSERT_TRUE(QDir().mkpath(dir_.file(L("u_abcdefgh"))));
    struct Case {
        const char* name;
        bool started;
        bool confirmed;
        bool quitting;
    };
    for (const Case& c : {Case{"no start", false, false, false}, Case{"not confirmed", true, false, false},
                          Case{"handed over", true, true, true}}) {
        SCOPED_TRACE(c.name);
        auto record = std::make_shared<update::StartRecord>();
        record->confirmed = c.confirmed;
        record->cancel_file = cancel_file;
        record->pending_dir = pending_;
        kf_test::write_file(update::_pending_path(pending_), "{}");
        view()._upd_start = c.started ? record : nullptr;
        view()._update_quitting = c.quitting;
        flow_->cancel_unhanded_update();
        EXPECT_FALSE(QFileInfo::exists(cancel_file));
        EXPECT_TRUE(QFileInfo::exists(update::_pending_path(pending_)));
    }
    view()._update_quitting = false;
    view()._upd_start = nullptr;
    EXPECT_TRUE(log_lines().isEmpty());
}

}  // namespace
