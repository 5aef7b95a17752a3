// What the tests of the update flow and the window's update tests share:
// one loopback https server that every update check and download of the
// test program asks (its address is fixed once per process, so the program
// registers UpdateServerEnvironment before any test runs), two watchers of
// the message boxes shown, a stand-in for a stamping run, and a flow made
// over a private home and settings file with a window as its dialog
// parent and stand-ins for "a run is busy" and "the window is closing".
//
// GUI thread (the test's main thread) only.
#pragma once

#include "app/gui_app.h"
#include "app/update/update_flow.h"
#include "app/widgets/worker_thread.h"
#include "app/window_env.h"
#include "support/fake_tools.h"
#include "support/modal_watch.h"
#include "support/test_support.h"
#include "support/tls_server.h"
#include "update/update_log.h"
#include "update_flow_access.h"

#include <QAbstractButton>
#include <QApplication>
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
// the last text it said, "closing" a plain flag of the test and "busy" one
// too, or a stand-in run that is still running.
class FlowTest : public ToolsTest {
protected:
    void SetUp() override {
        gui_app();
        env_ = private_window_env(dir_);
        window_ = std::make_unique<QMainWindow>();
        window_->setCentralWidget(new QWidget);
    }
    void TearDown() override {
        window_.reset();
        settings_.reset();
        EXPECT_TRUE(spin_until([] { return kronoframe::WorkerThread::running_workers() == 0; }, 60000));
        env_.clear();
        ToolsTest::TearDown();
    }

    // A new flow over the settings file as it is now (the last one goes).
    kronoframe::UpdateFlow& make_flow() {
        delete flow_.data();
        settings_ = std::make_unique<QSettings>(ini(), QSettings::IniFormat);
        flow_ = new kronoframe::UpdateFlow(*settings_, window_.get(), [this] { return busy_ || (run_ && run_->isRunning()); });
        flow_->set_closing([this] { return closing_; });
        QObject::connect(flow_, &kronoframe::UpdateFlow::status, flow_,
                         [this](const QString& text) { status_ = text; });
        return *flow_;
    }
    kronoframe::UpdateFlowTestAccess view() { return kronoframe::view(*flow_); }

    QString ini() const { return dir_.file(QStringLiteral("settings.ini")); }
    QStringList log_lines() const { return read_lines(update::update_log_path()); }

    std::vector<std::unique_ptr<EnvGuard>> env_;
    std::unique_ptr<QMainWindow> window_;
    std::unique_ptr<QSettings> settings_;
    QPointer<kronoframe::UpdateFlow> flow_;  // owned by window_
    // A run is busy while busy_ is set or the stand-in run_ runs.
    bool busy_ = false;
    QPointer<kronoframe::WorkerThread> run_;
    bool closing_ = false;
    QString status_;
};

}  // namespace kf_test
