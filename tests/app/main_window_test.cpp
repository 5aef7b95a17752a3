// test-labels: gui integration
// The main window's construction and close on Qt's offscreen platform: the
// one-time settings migration, the footer's first state, the clean-up of an interrupted run, and every way a close can go
// (idle; busy and answered No or Yes, with a real FFmpeg encode killed;
// a second close during the shutdown; a worker that outlives the deadline;
// a preview folder that vanished or was replaced by a link).
//
// Each test has a private home, temporary folder and settings file. The
// codec hooks make this the shipped Linux edition, which needs the
// downloaded OpenH264, with its state "missing": no encoder test starts on
// its own, except where a test asks for one.
#include "app/shell/main_window.h"
#include "gui_app.h"
#include "stamp_engine/foundation/constants.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/foundation/zone_guard.h"
#include "stamp_engine/jobs/encoder_choice.h"
#include "stamp_engine/jobs/pending.h"
#include "stamp_engine/jobs/video_job.h"
#include "stamp_engine/probe/probe.h"
#include "stamp_engine/start_time/local_zone.h"
#include "support/dev_codec.h"
#include "support/fake_tools.h"
#include "support/modal_watch.h"
#include "support/test_support.h"
#include "window_fixture.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using kf_test::EnvGuard;
using kf_test::spin_until;
using kf_test::TempDir;
using kronoframe::MainWindow;

QString L(const char* s) { return QString::fromUtf8(s); }
std::string S(const QString& s) { return s.toStdString(); }

// Answers every message box that becomes the active modal widget with the
// given button, and counts the boxes it saw.
class BoxAnswerer {
public:
    explicit BoxAnswerer(QMessageBox::StandardButton answer) : answer_(answer) {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            seen_.insert(box);
            texts_ << box->text();
            if (QAbstractButton* b = box->button(answer_))
                b->click();
            else
                box->reject();
        });
        timer_.start();
    }
    std::size_t boxes() const { return seen_.size(); }
    const QStringList& texts() const { return texts_; }

private:
    QMessageBox::StandardButton answer_;
    QTimer timer_;
    std::set<QMessageBox*> seen_;
    QStringList texts_;
};

// A worker that runs until released; with obey_cancel it also ends when
// its cancel event is set.
class HoldingWorker : public kronoframe::WorkerThread {
public:
    explicit HoldingWorker(bool obey_cancel) : obey_cancel_(obey_cancel) {}
    std::atomic<bool> release{false};

protected:
    void work() override {
        while (!release && !(obey_cancel_ && cancel.is_set()))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

private:
    bool obey_cancel_;
};

// Waits (outside the window) for a worker the test released.
void finish(QPointer<kronoframe::WorkerThread> w) {
    if (!w) return;
    if (auto* h = dynamic_cast<HoldingWorker*>(w.data())) h->release = true;
    w->wait();
    // finished reaches deleteLater through the GUI thread's queue.
    spin_until(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return w.isNull();
        },
        2000);
}

class MainWindowTest : public kf_test::WindowTest {
protected:
    QStringList preview_folders() const {
        return QDir(dir_.file(L("tmp"))).entryList({L("kronoframe_ui_*")}, QDir::AllEntries | QDir::Hidden);
    }
};

// ---- construction ----

TEST_F(MainWindowTest, FooterStartsIdleAndFollowsReadyFiles) {
    MainWindow w;
    EXPECT_EQ(view(w).status->text(), L("Ready."));
    EXPECT_EQ(view(w).bar->value(), 0);
    EXPECT_EQ(view(w).bar->maximum(), 1000);
    EXPECT_TRUE(view(w).eta->text().isEmpty());
    EXPECT_TRUE(view(w).btn_open->isHidden());
    EXPECT_FALSE(view(w).btn_cancel->isEnabled());
    EXPECT_FALSE(view(w).btn_go->isEnabled());
    EXPECT_EQ(view(w).btn_go->text(), L("Start Stamping"));

    auto ready = [] {
        auto item = std::make_shared<kronoframe::FileItem>(L("/v/clip.mp4"));
        item->info = std::make_shared<const stamp_engine::MediaInfo>();
        return item;
    };
    struct Case {
        int ready, unread;
        bool enabled;
        const char* text;
    };
    for (const Case c : {Case{1, 0, true, "Start Stamping"}, Case{3, 1, true, "Start Stamping (3 files)"},
                         Case{0, 2, false, "Start Stamping"}}) {
        view(w).items.clear();
        for (int i = 0; i < c.ready; ++i) view(w).items.push_back(ready());
        for (int i = 0; i < c.unread; ++i)
            view(w).items.push_back(std::make_shared<kronoframe::FileItem>(L("/v/clip.mp4")));
        view(w).refresh_ui();
        EXPECT_EQ(view(w).btn_go->isEnabled(), c.enabled) << c.text;
        EXPECT_EQ(view(w).btn_go->text(), L(c.text));
        EXPECT_FALSE(view(w).btn_cancel->isEnabled());
    }

    // Cancel with no run changes nothing, not even the status line.
    view(w).status->setText(L("Something."));
    view(w)._cancel();
    EXPECT_EQ(view(w).status->text(), L("Something."));
}

TEST_F(MainWindowTest, StatusAndTimeLeftShowFileNamesLiterally) {
    MainWindow w;
    for (QLabel* label : {view(w).status, view(w).eta}) {
        label->setText(L("x.jpg"));
        const int plain = label->sizeHint().width();
        label->setText(L("<b>x</b>.jpg"));
        const int marked = label->sizeHint().width();
        // Shown as markup, the tags would take no room at all.
        EXPECT_GT(marked - plain, label->fontMetrics().horizontalAdvance(L("<b></b>")) / 2);
    }
}

TEST_F(MainWindowTest, StartRemovesPartialFilesOfAnInterruptedRun) {
    // The owner of the two partial files is a process that has ended.
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ASSERT_GT(dead, 0);
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
    QStringList parts;
    for (const char* name : {"a_stamped.mp4.part", "b_stamped.mp4.part"}) {
        const QString part = kf_test::write_file(dir_.file(L(name)), "partial");
        kf_test::write_file(stamp_engine::_pending_rec(part),
                            std::to_string(dead) + "\n" + S(part) + "\n");
        parts << part;
    }
    {
        MainWindow w;
        EXPECT_EQ(view(w).status->text(), L("Removed 2 unfinished file(s) left by an interrupted run."));
    }
    for (const QString& p : parts) EXPECT_FALSE(QFileInfo::exists(p)) << S(p);
    MainWindow again;
    EXPECT_EQ(view(again).status->text(), L("Ready."));
}

// A settings file that is no regular file is set aside at start, and the
// status line says so.
TEST_F(MainWindowTest, StartSaysASettingsFileThatIsNoRegularFileWasSetAside) {
    const QString ini = dir_.file(L("settings.ini"));
    ASSERT_TRUE(QDir().mkpath(ini));
    {
        MainWindow w;
        EXPECT_EQ(view(w).status->text(),
                  L("The settings file settings.ini was a folder, not a regular file: it was set aside as "
                    "settings.ini.set-aside and the default settings are used."));
    }
    EXPECT_TRUE(QFileInfo(ini + L(".set-aside")).isDir());
    MainWindow again;
    EXPECT_EQ(view(again).status->text(), L("Ready."));
}

// The start put UTC in place of a zone setting whose file would have held
// the program up (a FIFO): the status line says so at once.
TEST_F(MainWindowTest, StartSaysAZoneSettingThatCouldNotBeReadIsReplacedByUtc) {
    const EnvGuard hook("KRONOFRAME_TZ", std::nullopt);
    const EnvGuard tz("TZ", std::string("UTC"));
    stamp_engine::detail::set_replaced_zone_setting_for_test(L(":/tmp/zone.fifo"));
    stamp_engine::reset_local_zone();
    {
        MainWindow w;
        EXPECT_EQ(view(w).status->text(),
                  L("This computer's time zone setting could not be read, so Krono Frame uses UTC."));
    }
    stamp_engine::detail::set_replaced_zone_setting_for_test(std::nullopt);
    stamp_engine::reset_local_zone();
    MainWindow again;
    EXPECT_EQ(view(again).status->text(), L("Ready."));
}

// ---- close ----

TEST_F(MainWindowTest, CloseWhenIdle) {
    MainWindow w;
    w.show();
    const QString pv = view(w).pv._pv_dir;
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(w.close());
    EXPECT_LT(t.elapsed(), 1000);
    EXPECT_TRUE(view(w)._closing);
    EXPECT_FALSE(w.isEnabled());
    EXPECT_EQ(view(w).status->text(), L("Closing - stopping FFmpeg..."));
    EXPECT_FALSE(QFileInfo::exists(pv));
    auto s = stored();
    EXPECT_FALSE(s->value(L("geometry")).toByteArray().isEmpty());
    EXPECT_EQ(s->value(L("stamp")).toString(), view(w).settings_panel.st.to_json());
}

// Regression: the failed-update message of the start opens 600 ms after the
// window. A window closed by then (its close turns the event loop while it
// waits for the workers) got the box afterwards, which kept the program
// running with no window behind it.
TEST_F(MainWindowTest, TheStartsUpdateMessageIsShownOnlyWhileTheWindowIsOpen) {
    const QString text = L("The update could not be installed. The installer did not finish.");
    {
        MainWindow w;
        w.show();
        kf_test::BoxCloser boxes;
        w.show_update_message(text);
        ASSERT_TRUE(kf_test::spin_until([&] { return !boxes.seen.empty(); }, 10000)) << "the message is shown";
        EXPECT_EQ(boxes.seen.front().title, L("Update"));
        EXPECT_EQ(boxes.seen.front().text, text);
        EXPECT_EQ(boxes.seen.front().format, Qt::PlainText);
    }
    MainWindow w;
    w.show();
    kf_test::BoxCloser boxes;
    w.show_update_message(text);
    EXPECT_TRUE(w.close());
    kf_test::spin_until([] { return false; }, 1500);
    EXPECT_TRUE(boxes.seen.empty()) << "a box opened after the close began";
}

TEST_F(MainWindowTest, CloseWhileBusyAnsweredNoKeepsEverything) {
    auto* worker = new HoldingWorker(true);
    QPointer<kronoframe::WorkerThread> held = worker;
    {
        MainWindow w;
        w.show();
        view(w).settings->remove(L("geometry"));
        view(w).settings->sync();
        worker->launch();
        view(w)._worker = worker;
        view(w).refresh_ui();
        EXPECT_TRUE(view(w).btn_cancel->isEnabled());
        BoxAnswerer no(QMessageBox::No);
        EXPECT_FALSE(w.close());
        EXPECT_EQ(no.boxes(), 1u);
        ASSERT_FALSE(no.texts().isEmpty());
        EXPECT_EQ(no.texts().first(),
                  L("A video is still being stamped. Stop and quit?\n(The unfinished copy will be deleted.)"));
        EXPECT_TRUE(w.isVisible());
        EXPECT_TRUE(w.isEnabled());
        EXPECT_FALSE(view(w)._closing);
        EXPECT_FALSE(worker->cancel.is_set());
        EXPECT_TRUE(worker->isRunning());
        EXPECT_FALSE(stored()->contains(L("geometry")));
        EXPECT_TRUE(QFileInfo::exists(view(w).pv._pv_dir));
        finish(held);
    }
}

// Regression: with two videos being stamped the close asked about "A video"
// and "The unfinished copy".
TEST_F(MainWindowTest, TheCloseQuestionCountsTheVideosBeingStamped) {
    auto* worker = new HoldingWorker(true);
    QPointer<kronoframe::WorkerThread> held = worker;
    {
        MainWindow w;
        w.show();
        std::vector<std::shared_ptr<kronoframe::FileItem>> run;
        for (const char* state : {"Done (CPU (OpenH264), 3s)", "Working... Encoding with CPU (OpenH264)",
                                  "Fingerprinting the original (SHA-256)...", "Waiting..."}) {
            run.push_back(std::make_shared<kronoframe::FileItem>(L("/v/clip.mp4")));
            run.back()->status = L(state);
        }
        view(w)._job_items = run;
        worker->launch();
        view(w)._worker = worker;
        BoxAnswerer no(QMessageBox::No);
        EXPECT_FALSE(w.close());
        ASSERT_EQ(no.texts().size(), 1);
        EXPECT_EQ(no.texts().first(),
                  L("2 videos are still being stamped. Stop and quit?\n(The unfinished copies will be deleted.)"));
        finish(held);
    }
}

TEST_F(MainWindowTest, SecondCloseDuringTheShutdownDoesNothing) {
    // The worker ignores its cancel event for a while, so the close sits in
    // its wait loop, processing events, when the second close arrives.
    auto* worker = new HoldingWorker(false);
    QPointer<kronoframe::WorkerThread> held = worker;
    MainWindow w;
    w.show();
    const QString pv = view(w).pv._pv_dir;
    worker->launch();
    view(w)._worker = worker;
    BoxAnswerer yes(QMessageBox::Yes);
    bool second_ran = false;
    bool second_accepted = true;
    QTimer::singleShot(300, &w, [&] {
        second_ran = true;
        // A close event delivered straight to the window, as a platform or a
        // quit action may send one; QWidget::close() has its own guard.
        QCloseEvent again;
        QCoreApplication::sendEvent(&w, &again);
        second_accepted = again.isAccepted();
        // Let the first close finish now.
        QTimer::singleShot(200, &w, [worker] { worker->release = true; });
    });
    EXPECT_TRUE(w.close());
    EXPECT_TRUE(second_ran);
    EXPECT_FALSE(second_accepted);
    EXPECT_EQ(yes.boxes(), 1u) << "the question was asked again";
    EXPECT_TRUE(worker->cancel.is_set());
    EXPECT_FALSE(QFileInfo::exists(pv));
    finish(held);
}

TEST_F(MainWindowTest, AWorkerPastTheDeadlineIsLeftRunning) {
    auto* worker = new HoldingWorker(false);
    QPointer<kronoframe::WorkerThread> held = worker;
    {
        auto w = std::make_unique<MainWindow>();
        worker->launch();
        view(w).file_pane()._probers.emplace_back(worker);
        QElapsedTimer t;
        t.start();
        view(w)._stop_children(0.3);
        EXPECT_GE(t.elapsed(), 300);
        EXPECT_LT(t.elapsed(), 1500);
        EXPECT_TRUE(worker->stop);
        // The window goes; the thread it could not stop is not its to destroy.
        w.reset();
    }
    ASSERT_TRUE(held);
    EXPECT_TRUE(held->isRunning());
    EXPECT_GE(kronoframe::WorkerThread::running_workers(), 1);
    finish(held);
    EXPECT_FALSE(held) << "a finished worker frees itself";
}

TEST_F(MainWindowTest, CloseCompletesWhenThePreviewFolderWasDeleted) {
    MainWindow w;
    w.show();
    ASSERT_TRUE(QDir(view(w).pv._pv_dir).removeRecursively());
    BoxAnswerer any(QMessageBox::Ok);
    EXPECT_TRUE(w.close());
    EXPECT_EQ(any.boxes(), 0u);
    EXPECT_TRUE(preview_folders().isEmpty());
}

TEST_F(MainWindowTest, CloseNeverFollowsALinkPutInPlaceOfThePreviewFolder) {
    const QString victim = dir_.file(L("victim"));
    const QString keep = kf_test::write_file(victim + L("/keep.txt"), "mine");
    MainWindow w;
    const QString pv = view(w).pv._pv_dir;
    ASSERT_TRUE(QDir(pv).removeRecursively());
    ASSERT_EQ(::symlink(victim.toUtf8().constData(), pv.toUtf8().constData()), 0);
    EXPECT_TRUE(w.close());
    EXPECT_TRUE(QFileInfo::exists(keep));
    EXPECT_TRUE(QFileInfo(pv).isSymLink());
    QFile::remove(pv);
}

// ---- close during a real encode ----

class MainWindowEncodeTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        if (!use_built_tools()) GTEST_SKIP() << "the built FFmpeg or the development codec is missing";
    }
};

// Stamps one file the way the run control's encode worker does.
class JobWorker : public kronoframe::WorkerThread {
public:
    JobWorker(stamp_engine::MediaInfo info, stamp_engine::StartInfo start, stamp_engine::StampSettings st)
        : info_(std::move(info)), start_(std::move(start)), st_(std::move(st)) {}
    std::atomic<bool> cancelled{false};
    std::atomic<bool> saved{false};

protected:
    void work() override {
        try {
            stamp_engine::run_job(info_, start_, st_, {.cancel = &cancel});
            saved = true;
        } catch (const stamp_engine::Cancelled&) {
            cancelled = true;
        }
    }

private:
    stamp_engine::MediaInfo info_;
    stamp_engine::StartInfo start_;
    stamp_engine::StampSettings st_;
};

TEST_F(MainWindowEncodeTest, CloseWhileBusyAnsweredYesKillsTheEncode) {
    // Long enough that the encode is surely still running when the window
    // closes: 60 s of 640x360, made quickly with the MPEG-4 encoder.
    const QString folder = dir_.file(L("v"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString src = folder + L("/clip.mkv");
    const auto made = stamp_engine::_run({kf_test::built_ffmpeg(), L("-v"), L("error"), L("-nostdin"), L("-f"),
                                          L("lavfi"), L("-i"), L("testsrc2=s=640x360:r=25:d=60"), L("-c:v"),
                                          L("mpeg4"), L("-q:v"), L("8"), src},
                                         120);
    ASSERT_EQ(made.returncode, 0) << S(made.stderr);
    stamp_engine::StartInfo start;
    start.start = stamp_engine::ZonedTime{date::sys_days{date::year{2026} / 3 / 14} + std::chrono::hours{9},
                                          stamp_engine::Zone{}};
    start.source = L("test clock");
    start.key = L("meta");
    start.tz = stamp_engine::Zone{};
    stamp_engine::StampSettings st;
    st.encoder = L("cpu");
    st.font_size = 12;

    auto* job = new JobWorker(stamp_engine::probe(src), start, st);
    QPointer<kronoframe::WorkerThread> held = job;
    MainWindow w;
    w.show();
    job->launch();
    view(w)._worker = job;
    auto part_files = [&] { return QDir(folder).entryList({L("*.part")}, QDir::Files | QDir::Hidden); };
    ASSERT_TRUE(spin_until([&] { return !part_files().isEmpty() && !stamp_engine::live_processes().empty(); },
                           30000))
        << "the encode did not start";

    BoxAnswerer yes(QMessageBox::Yes);
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(w.close());
    EXPECT_LT(t.elapsed(), 10000);
    EXPECT_EQ(yes.boxes(), 1u);
    EXPECT_TRUE(!held || !held->isRunning());
    EXPECT_TRUE(stamp_engine::live_processes().empty());
    EXPECT_TRUE(part_files().isEmpty()) << S(part_files().join(L(", ")));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{L("clip.mkv")});
    EXPECT_TRUE(QDir(dir_.file(L("home/.local/share/KronoFrame/pending"))).isEmpty());
    if (held) {
        EXPECT_FALSE(static_cast<JobWorker*>(held.data())->saved);
        finish(held);
    }
}

}  // namespace
