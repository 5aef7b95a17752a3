// What the tests of the update flow and the window's update tests share:
// one loopback https server that every update check and download of the
// test program asks (its address is fixed once per process, so the program
// registers UpdateServerEnvironment before any test runs), the manifests
// and the installer it serves, a fake installer that waits, two watchers of
// the message boxes shown, a stand-in for a stamping run, and a flow made
// over a private home and settings file with a window as its dialog
// parent and stand-ins for "a run is busy" and "the window is closing".
//
// GUI thread (the test's main thread) only.
#pragma once

#include "app/gui_app.h"
#include "app/run/footer.h"
#include "app/update/update_flow.h"
#include "app/widgets/worker_thread.h"
#include "app/window_env.h"
#include "stamp_engine/foundation/file_digest.h"
#include "support/fake_tools.h"
#include "support/modal_watch.h"
#include "support/test_support.h"
#include "support/tls_server.h"
#include "update/fake_platform.h"
#include "update/manifest.h"
#include "update/opener.h"
#include "update/update_folder.h"
#include "update/update_log.h"
#include "update/update_test_util.h"
#include "update_flow_access.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QSettings>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kf_test {

// The server every check and download of this program asks.
inline TlsServer* g_server = nullptr;
inline const std::string MANIFEST = "/kronoframe/update_linux.json";

class UpdateServerEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        g_server = new TlsServer(std::chrono::minutes(10));
        g_server->start();
        ::setenv("KRONOFRAME_UPDATE_URL_TEST", g_server->url(MANIFEST).c_str(), 1);
        ::setenv("KRONOFRAME_UPDATE_CA_TEST", g_server->ca_file().toStdString().c_str(), 1);
    }
    void TearDown() override { delete g_server; }
};

// A manifest that offers the Linux package of this version (unsigned).
inline nlohmann::json offer_json(const char* version, const char* notes = "Sharper stamps.") {
    return {{"version", version},
            {"url", g_server->url("/kronoframe/KronoFrame.deb")},
            {"sha256", std::string(64, 'c')},
            {"size", 4096},
            {"notes", notes}};
}

// The manifest every check gets, after a pause between the answer's head
// and its body.
inline void serve_manifest(const nlohmann::json& m, std::chrono::milliseconds stall = {}) {
    HttpReply r = reply(200, "OK", m.dump());
    r.stall = stall;
    g_server->route(MANIFEST, r);
}

inline const std::string INSTALLER = "MZ the new installer, version 1.3.0";

// The installer, after a pause between the answer's head and its body.
inline void serve_installer(std::chrono::milliseconds stall = {}) {
    HttpReply r = reply(200, "OK", INSTALLER);
    r.stall = stall;
    g_server->route("/kronoframe/setup.exe", r);
}

// The verified offer of installer 1.3.0 with the digest of bytes, signed
// by signer.
inline update::VerifiedManifest installer_offer(const Signer& signer, const std::string& bytes = INSTALLER) {
    stamp_engine::Sha256 d;
    d.update(bytes.data(), bytes.size());
    const nlohmann::json m = signer.sign({{"version", "1.3.0"},
                                          {"url", g_server->url("/kronoframe/setup.exe")},
                                          {"sha256", d.hex().toStdString()},
                                          {"size", bytes.size()},
                                          {"notes", "Faster."}});
    return update::verify_manifest(m, signer.pub(), update::UPDATE_URL());
}

// The attempt folder of the last download.
inline QString last_attempt() {
    const QString base = update::update_dir();
    QFileInfoList folders = QDir(base).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Time);
    return folders.isEmpty() ? QString() : folders.first().filePath();
}

// Makes the update flow behind v trust signer's offers and start installers
// with the fake starter, their records in pending.
inline void trust_test_installers(kronoframe::UpdateFlowTestAccess v, const Signer& signer, FakeStarter& starter,
                                  const QString& pending) {
    v._upd_pubkey = signer.pub();
    v._upd_start_kw.wait = 10;
    v._upd_start_kw.popen = starter.popen();
    v._upd_start_kw.pending_dir = pending;
    v._upd_start_kw.hold_lock = false;
}

// The installers the starter starts confirm on their third look, so a test
// can act while the start is under way; while exits is set they exit at
// once instead.
inline void confirm_on_third_look(FakeStarter& starter, const bool& exits) {
    starter.configure = [&starter, &exits](FakeInstaller& p) {
        p.on_poll = [&starter, &exits, &p](int n) {
            if (exits && n >= 3) p.exit_with(0);
            if (!exits && n == 3) {
                const QStringList args = starter.requests().back().args;
                write_file(args.value(5).mid(5),
                           "Waiting for the application (process " + args.value(6).mid(11).toStdString() +
                               ") to close.\n");
            }
        };
    };
}

// What one shown box held.
struct Box {
    QString title;
    QString text;
    QMessageBox::Icon icon;
    Qt::TextFormat format;
    QStringList buttons;
};

// Records every message box that becomes the active modal widget and
// closes it with the button of the given text (Escape when there is none).
class BoxWatcher {
public:
    explicit BoxWatcher(QString press = {}) : press_(std::move(press)) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !seen_.insert(box).second) return;
            Box b{box->windowTitle(), box->text(), box->icon(), box->textFormat(), {}};
            QAbstractButton* chosen = nullptr;
            for (QAbstractButton* button : box->buttons()) {
                b.buttons << button->text();
                if (button->text() == press_) chosen = button;
            }
            boxes.push_back(b);
            if (chosen)
                chosen->click();
            else
                box->reject();
        });
        timer_.start();
    }
    std::vector<Box> boxes;

private:
    QString press_;
    QTimer timer_;
    std::set<QMessageBox*> seen_;
};

// Every message box shown, answered with its first button; other modal
// windows (the progress dialogs) are left alone.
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
    std::vector<SeenBox> seen;

private:
    ModalWatch watch_;
};

// A stamping run that ends when it is told to stop.
class StoppableRun : public kronoframe::WorkerThread {
protected:
    void work() override {
        while (!cancel.is_set()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
};

// An update flow on its own: its dialogs' parent is a window with a
// central widget (the part an installer's start locks), its status line
// the window's footer (status_: the last text it said, or the footer's
// text once a withdrawal changed it), "closing" a plain flag of the test
// and "busy" one too, or a stand-in run that is still running.
class FlowTest : public ToolsTest {
protected:
    void SetUp() override {
        gui_app();
        env_ = private_window_env(dir_);
        window_ = std::make_unique<QMainWindow>();
        window_->setCentralWidget(new QWidget);
        line_ = std::make_unique<kronoframe::Footer>();
    }
    void TearDown() override {
        window_.reset();
        line_.reset();
        settings_.reset();
        EXPECT_TRUE(spin_until([] { return kronoframe::WorkerThread::running_workers() == 0; }, 60000));
        env_.clear();
        ToolsTest::TearDown();
    }

    // A new flow over the settings file as it is now (the last one goes).
    kronoframe::UpdateFlow& make_flow() {
        delete flow_.data();
        settings_ = std::make_unique<QSettings>(ini(), QSettings::IniFormat);
        flow_ = new kronoframe::UpdateFlow(*settings_, window_.get(),
                                           [this] { return busy_ || (run_ && run_->isRunning()); });
        flow_->set_closing([this] { return closing_; });
        QObject::connect(flow_, &kronoframe::UpdateFlow::status, flow_, [this](const QString& text) {
            line_->set_status(text);
            status_ = text;
        });
        QObject::connect(flow_, &kronoframe::UpdateFlow::status_withdrawn, flow_, [this](const QString& text) {
            const QString shown = line_->status_label()->text();
            line_->withdraw_status(text);
            if (line_->status_label()->text() != shown) status_ = line_->status_label()->text();
        });
        return *flow_;
    }
    kronoframe::UpdateFlowTestAccess view() { return kronoframe::view(*flow_); }

    QString ini() const { return dir_.file(QStringLiteral("settings.ini")); }
    QStringList log_lines() const { return read_lines(update::update_log_path()); }

    std::vector<std::unique_ptr<EnvGuard>> env_;
    std::unique_ptr<QMainWindow> window_;
    std::unique_ptr<kronoframe::Footer> line_;
    std::unique_ptr<QSettings> settings_;
    QPointer<kronoframe::UpdateFlow> flow_;  // owned by window_
    // A run is busy while busy_ is set or the stand-in run_ runs.
    bool busy_ = false;
    QPointer<kronoframe::WorkerThread> run_;
    bool closing_ = false;
    QString status_;
};

}  // namespace kf_test
