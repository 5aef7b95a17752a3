// test-labels: gui
// The window's in-app install on Qt's offscreen platform, with a loopback
// update server and a fake installer starter in place of the system's: the
// guards (closing, a download already running, a video being stamped), the
// download dialog's Cancel, a failed download, a download that completes
// while a video is being stamped, a start that fails (the window locked
// behind a dialog that cannot be dismissed meanwhile), the hand-over that
// quits the program, a close after the installer has confirmed, and the
// close-time cancel that has nothing to do.
#include "app/shell/main_window.h"
#include "app/widgets/no_dismiss_progress.h"
#include "gui_app.h"
#include "stamp_engine/foundation/file_digest.h"
#include "support/modal_watch.h"
#include "update/fake_platform.h"
#include "update/installer_start.h"
#include "update/manifest.h"
#include "update/opener.h"
#include "update/pending_marker.h"
#include "update/start_thread.h"
#include "update/update_folder.h"
#include "update/update_log.h"
#include "update/update_test_util.h"
#include "window_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

using kf_test::FakeInstaller;
using kf_test::FakeStarter;
using kf_test::spin_until;
using kronoframe::MainWindow;
using nlohmann::json;

QString L(const char* s) { return QString::fromUtf8(s); }

// The server every download of this program asks: the manifest address in
// force is fixed once per process.
kf_test::TlsServer* g_server = nullptr;

class ServerEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        g_server = new kf_test::TlsServer(std::chrono::minutes(10));
        g_server->start();
        ::setenv("KRONOFRAME_UPDATE_URL_TEST", g_server->url("/kronoframe/update_linux.json").c_str(), 1);
        ::setenv("KRONOFRAME_UPDATE_CA_TEST", g_server->ca_file().toStdString().c_str(), 1);
    }
    void TearDown() override { delete g_server; }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

const std::string INSTALLER = "MZ the new installer, version 1.3.0";

// A stamping run that ends when it is told to stop.
class StoppableRun : public kronoframe::WorkerThread {
protected:
    void work() override {
        while (!cancel.is_set()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
};

// Every message box shown, answered with its first button.
class Boxes {
public:
    Boxes()
        : watch_([this](QWidget* w) {
              auto* box = qobject_cast<QMessageBox*>(w);
              if (!box) return;
              seen.push_back({box->windowTitle(), box->text(), box->textFormat(), box->icon()});
              if (!box->buttons().isEmpty())
                  box->buttons().first()->click();
              else
                  box->reject();
          }) {}
    std::vector<kf_test::SeenBox> seen;

private:
    kf_test::ModalWatch watch_;
};

class InstallWindowTest : public kf_test::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        env_.push_back(std::make_unique<kf_test::EnvGuard>("KRONOFRAME_NO_UPDATE_CHECK", "1"));
        serve_installer();
        ASSERT_TRUE(QDir().mkpath(pending_));
        make_window();
        // The installer confirms on its third look, so a test can act while
        // the start is under way.
        starter_.configure = [this](FakeInstaller& p) {
            p.on_poll = [this, &p](int n) {
                if (exits_ && n >= 3) p.exit_with(0);
                if (!exits_ && n == 3) {
                    const QStringList args = starter_.requests().back().args;
                    kf_test::write_file(args.value(5).mid(5),
                                        "Waiting for the application (process " +
                                            args.value(6).mid(11).toStdString() + ") to close.\n");
                }
            };
        };
        swap_ = std::make_unique<update::detail::PlatformSwap>(sys_);
    }
    // The installer, after a pause between the answer's head and its body.
    static void serve_installer(std::chrono::milliseconds stall = {}) {
        kf_test::HttpReply r = kf_test::reply(200, "OK", INSTALLER);
        r.stall = stall;
        g_server->route("/kronoframe/setup.exe", r);
    }
    // A window that trusts the test's signer and starts installers with the
    // fake starter.
    void make_window() {
        w = std::make_unique<MainWindow>();
        view(w)._upd_pubkey = signer_.pub();
        view(w)._upd_start_kw.wait = 10;
        view(w)._upd_start_kw.popen = starter_.popen();
        view(w)._upd_start_kw.pending_dir = pending_;
        view(w)._upd_start_kw.hold_lock = false;
    }
    void TearDown() override {
        if (w) {
            view(w)._update_quitting = false;
            w->close();
            w.reset();
        }
        swap_.reset();
        WindowTest::TearDown();
    }

    update::VerifiedManifest offer(const std::string& bytes = INSTALLER) const {
        stamp_engine::Sha256 d;
        d.update(bytes.data(), bytes.size());
        const json m = signer_.sign({{"version", "1.3.0"},
                                     {"url", g_server->url("/kronoframe/setup.exe")},
                                     {"sha256", d.hex().toStdString()},
                                     {"size", bytes.size()},
                                     {"notes", "Faster."}});
        return update::verify_manifest(m, signer_.pub(), update::UPDATE_URL());
    }
    // The attempt folder of the last download.
    QString attempt() const {
        const QString base = update::update_dir();
        QFileInfoList folders = QDir(base).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Time);
        return folders.isEmpty() ? QString() : folders.first().filePath();
    }
    QString installer_path() const { return attempt() + L("/Krono_Frame_Setup_1.3.0.exe"); }
    QStringList log_lines() const { return kf_test::read_lines(update::update_log_path()); }
    QStringList launch_lines() const { return kf_test::read_lines(attempt() + L("/launch.txt")); }
    bool downloading() const { return view(w)._upd_dl_thread; }
    // Runs events until the download and any start have ended and their
    // threads are gone.
    void settle() {
        ASSERT_TRUE(spin_until([&] { return !view(w)._upd_dl_thread && !view(w)._upd_start_thread; }, 30000));
        spin_until([] { return false; }, 50);
    }

    kf_test::Signer signer_;
    FakeStarter starter_;
    kf_test::FakePlatform sys_;
    std::unique_ptr<update::detail::PlatformSwap> swap_;
    QString pending_ = dir_.file(QStringLiteral("pending"));
    bool exits_ = false;  // the installer exits at once instead of confirming
    std::unique_ptr<MainWindow> w;
};

TEST_F(InstallWindowTest, Guards) {
    Boxes boxes;
    view(w)._closing = true;
    view(w)._download_and_install(offer());
    EXPECT_FALSE(downloading());
    view(w)._closing = false;

    auto* run = new StoppableRun;
    run->launch();
    view(w)._worker = run;
    view(w)._download_and_install(offer());
    EXPECT_FALSE(downloading());
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].title, L("Update"));
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Information);
    EXPECT_EQ(boxes.seen[0].format, Qt::PlainText);
    EXPECT_EQ(boxes.seen[0].text, L("A video is being stamped, so the update was not installed now (installing "
                                    "closes Krono Frame).\n\nWhen the stamping has finished, use Check for Updates "
                                    "again."));
    EXPECT_EQ(view(w).status->text(), L("Update postponed - a video is being stamped."));
    run->cancel.set();
    ASSERT_TRUE(spin_until([&] { return !view(w)._worker; }, 10000));
}

TEST_F(InstallWindowTest, CancelInTheDownloadDialog) {
    serve_installer(std::chrono::seconds(20));
    Boxes boxes;
    view(w)._download_and_install(offer());
    ASSERT_TRUE(downloading());
    const QPointer<QThread> first = view(w)._upd_dl_thread;
    // A second request while the first runs: no second dialog, no second
    // thread.
    view(w)._download_and_install(offer());
    EXPECT_EQ(view(w)._upd_dl_thread, first);
    const auto dialogs = w->findChildren<QProgressDialog*>();
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_EQ(dialogs[0]->windowTitle(), L("Krono Frame Update"));
    EXPECT_EQ(dialogs[0]->labelText(), L("Downloading update..."));
    QPushButton* cancel = dialogs[0]->findChild<QPushButton*>();
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->text(), L("Cancel"));
    cancel->click();
    settle();
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_TRUE(w->findChildren<QProgressDialog*>().isEmpty());
}

TEST_F(InstallWindowTest, FailedDownloadIsShown) {
    for (const bool closing : {false, true}) {
        SCOPED_TRACE(closing);
        g_server->route("/kronoframe/setup.exe", kf_test::reply(404, "Not Found"));
        Boxes boxes;
        view(w)._download_and_install(offer());
        ASSERT_TRUE(downloading());
        // A failure is news to the user, also while the window closes.
        view(w)._closing = closing;
        settle();
        view(w)._closing = false;
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].title, L("Update failed"));
        EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
        EXPECT_EQ(boxes.seen[0].format, Qt::PlainText);
        EXPECT_EQ(boxes.seen[0].text, L("The update was not installed:\n\nHTTP Error 404: Not Found"));
        EXPECT_EQ(view(w).status->text(), L("Update not installed - see the message."));
    }
}

TEST_F(InstallWindowTest, StampingWhenTheDownloadCompletes) {
    serve_installer(std::chrono::milliseconds(300));
    Boxes boxes;
    view(w)._download_and_install(offer());
    auto* run = new StoppableRun;
    run->launch();
    view(w)._worker = run;
    settle();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].title, L("Update"));
    EXPECT_EQ(view(w).status->text(), L("Update postponed - a video is being stamped."));
    EXPECT_FALSE(QFileInfo::exists(installer_path()));
    EXPECT_FALSE(view(w)._upd_start_dlg);
    EXPECT_TRUE(starter_.requests().empty());
    // Raised as soon as the download was verified.
    EXPECT_EQ(view(w)._highest_seen(), L("1.3.0"));
    run->cancel.set();
    ASSERT_TRUE(spin_until([&] { return !view(w)._worker; }, 10000));
}

TEST_F(InstallWindowTest, FailedStartBehindALockedWindow) {
    exits_ = true;
    Boxes boxes;
    view(w)._download_and_install(offer());
    // While the start runs: the window is locked, and its dialog stays
    // whatever the user does.
    ASSERT_TRUE(spin_until([&] { return bool(view(w)._upd_start_dlg); }, 20000));
    QPointer<kronoframe::NoDismissProgress> dlg = view(w)._upd_start_dlg;
    EXPECT_FALSE(w->centralWidget()->isEnabled());
    EXPECT_EQ(view(w).status->text(), L("Starting the installer..."));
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
    EXPECT_TRUE(w->centralWidget()->isEnabled());
    EXPECT_TRUE(!dlg || !dlg->isVisible());
    EXPECT_EQ(view(w).status->text(), L("Update not installed - see the message."));
    EXPECT_FALSE(QFileInfo::exists(installer_path()));
    EXPECT_FALSE(view(w)._update_quitting);
    EXPECT_EQ(view(w)._highest_seen(), L("1.3.0"));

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

TEST_F(InstallWindowTest, HandOverQuitsWithoutAsking) {
    Boxes boxes;
    // A run that begins while the installer starts: the quit for the
    // installer does not ask about it.
    QTimer busy;
    QPointer<StoppableRun> run;
    bool made = false;
    busy.setInterval(5);
    QObject::connect(&busy, &QTimer::timeout, &busy, [&] {
        if (!view(w)._upd_start_thread || made) return;
        made = true;
        run = new StoppableRun;
        run->launch();
        view(w)._worker = run.data();
    });
    busy.start();
    w->show();
    view(w)._download_and_install(offer());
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
    EXPECT_TRUE(view(w)._update_quitting);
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

TEST_F(InstallWindowTest, CloseAfterTheInstallerConfirmed) {
    // The installer waits, and the window closes instead of handing over:
    // the close cancels it, and so does the result when it arrives during
    // the close.
    for (const bool result_during_close : {false, true}) {
        SCOPED_TRACE(result_during_close);
        QFile::remove(update::update_log_path());
        view(w)._download_and_install(offer());
        ASSERT_TRUE(spin_until([&] { return bool(view(w)._upd_start); }, 20000));
        // Events wait here: the confirmation is queued, not yet handled.
        const auto start = view(w)._upd_start;
        ASSERT_TRUE(kf_test::wait_until([&] { return start->confirmed.load(); }, 10000));
        if (result_during_close) {
            view(w)._closing = true;
            settle();
            EXPECT_EQ(launch_lines().last(),
                      L("result arrived while closing - update cancelled instead of handed over"));
        }
        w->close();
        EXPECT_FALSE(view(w)._update_quitting);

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

TEST_F(InstallWindowTest, CloseTimeCancelWithNothingToDo) {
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
        view(w)._upd_start = c.started ? record : nullptr;
        view(w)._update_quitting = c.quitting;
        view(w)._cancel_unhanded_update();
        EXPECT_FALSE(QFileInfo::exists(cancel_file));
        EXPECT_TRUE(QFileInfo::exists(update::_pending_path(pending_)));
    }
    view(w)._update_quitting = false;
    view(w)._upd_start = nullptr;
    EXPECT_TRUE(log_lines().isEmpty());
}

TEST_F(InstallWindowTest, CloseTimeCancelThatFails) {
    // The attempt folder has gone: the close says so in the log, keeps the
    // marker (the next start reports the update that did not arrive) and
    // closes all the same.
    auto record = std::make_shared<update::StartRecord>();
    record->confirmed = true;
    record->cancel_file = dir_.file(L("gone/cancel"));
    record->pending_dir = pending_;
    kf_test::write_file(update::_pending_path(pending_), "{}");
    view(w)._upd_start = record;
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
