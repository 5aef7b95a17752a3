// test-labels: gui
// Run control in the main window, offscreen, this PC in America/Chicago,
// files read by a fake FFprobe and stamped by a stand-in for the engine's
// run_job: the order of Start's checks and confirmations, the snapshot a
// run takes, the join decision, the footer's progress, results and summary,
// Cancel, the run state, and the files whose start went stale with a zone
// change during a run.
#include "app/shell/main_window.h"

#include "app/run/run_texts.h"
#include "fake_engine.h"
#include "run_window_fixture.h"
#include "stamp_engine/foundation/constants.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/jobs/encoder_choice.h"
#include "stamp_engine/start_time/corrections.h"
#include "support/modal_watch.h"
#include "support/pc_zone.h"
#include "support/time_helpers.h"
#include "window_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace {

using kf_test::HeldRun;
using kf_test::spin_until;
using kf_test::wall;
using kronoframe::FileItem;
using kronoframe::MainWindow;
using kronoframe::view;
using stamp_engine::JobResult;
using stamp_engine::MediaInfo;
using stamp_engine::UserFps;
using kf_test::RunWindowTest;

QString L(const char* s) { return QString::fromUtf8(s); }

// ---- Start's checks, in their order ----

TEST_F(RunWindowTest, StartRefusesInCheckOrderWithOneSentence) {
    struct Case {
        const char* name;
        std::vector<const char*> files;
        std::function<void()> set;
        QString status;  // "" : unchanged
        int questions;
    };
    const QString skipped = L(": the custom start time does not exist (clocks jumped forward). Enter a different time.");
    const auto nonexistent = [](FileItem& it) {
        it.mode = L("custom");
        it.custom_naive = wall(2024, 3, 10, 2, 30, 0);
    };
    const std::vector<Case> cases = {
        {"busy", {"a.mp4"}, [this] { busy(); }, QString(), 0},
        {"nothing ready", {"bad.mp4"}, {}, QString(), 0},
        {"This folder: without a folder",
         {"a.mp4"},
         [this] { view(w).rb_folder->setChecked(true); },
         L("Choose a folder to save into."),
         0},
        {"a folder that was deleted",
         {"a.mp4"},
         [this] {
             view(w).rb_folder->setChecked(true);
             view(w).ed_folder->setText(dir_.file(L("gone")));
         },
         L("Choose an existing folder to save into."),
         0},
        {"nothing to stamp comes before a skipped custom time",
         {"a.mp4"},
         [&] {
             view(w).cb_date->setCurrentIndex(view(w).cb_date->findData(L("none")));
             view(w).cb_time->setCurrentIndex(view(w).cb_time->findData(L("none")));
             nonexistent(item(0));
         },
         L("Nothing to stamp - choose a time, a date or both."),
         0},
        {"only the first skipped custom time is named",
         {"a.mp4", "b.mp4", "c.mp4"},
         [&] {
             nonexistent(item(1));
             nonexistent(item(2));
         },
         L("b.mp4") + skipped,
         0},
        {"a guessed start, answered No: the zone question never comes",
         {"IMG_20240501_150405.mp4", "tokyo.mp4"},
         {},
         L("Not started - correct the start times first."),
         1},
        {"the zone question, answered No",
         {"a.mp4", "tokyo.mp4"},
         {},
         L("Not started - check the time zones first."),
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        relist(c.files);
        view(w)._apply_settings(stamp_engine::StampSettings{});
        if (c.set) c.set();
        const QString before = L("before");
        view(w).status->setText(before);
        kf_test::BoxAnswers no({}, L("No"));
        view(w)._start();
        EXPECT_EQ(view(w).status->text(), c.status.isEmpty() ? before : c.status);
        EXPECT_EQ(int(no.seen.size()), c.questions);
        EXPECT_TRUE(jobs.files().empty());
        if (held_) {
            held_->release = true;
            ASSERT_TRUE(spin_until([&] { return !view(w)._busy(); }, 5000));
            held_ = nullptr;
        }
        // A refused press leaves every row as it was.
        for (const auto& it : view(w).items) EXPECT_FALSE(it->status.startsWith(L("Waiting"))) << it->status.toStdString();
        EXPECT_FALSE(view(w)._busy());
    }
}

TEST_F(RunWindowTest, TheTwoQuestionsAndTheirLists) {
    add({"IMG_20240501_150405.mp4", "tokyo.mp4", "a.mp4"});
    // A custom start never counts as guessed, but its zone is asked about.
    item(1).mode = L("custom");
    item(1).custom = item(1).detected->start;
    kf_test::BoxAnswers yes({L("Yes"), L("Yes")}, L("No"));
    view(w)._start();
    ASSERT_EQ(yes.seen.size(), 2u);
    EXPECT_EQ(yes.seen[0].title, L("Confirm start times"));
    EXPECT_EQ(yes.seen[0].text,
              kronoframe::guessed_question({.videos = 1}, L("  - IMG_20240501_150405.mp4   (05/01/2024 3:04:05 PM, from the file name)")));
    EXPECT_TRUE(yes.seen[0].text.startsWith(L("1 video has no recorded date.")));
    EXPECT_EQ(yes.seen[1].title, L("Confirm time zone"));
    EXPECT_EQ(yes.seen[1].text,
              kronoframe::foreign_question({.videos = 1}, L("America/Chicago"), L("  - tokyo.mp4   (UTC+09:00)")));
    EXPECT_TRUE(view(w)._busy());
    EXPECT_EQ(view(w).status->text(), L("Stamping 3 videos..."));
}

TEST_F(RunWindowTest, QuestionWordingAndTheFifteenNameLimit) {
    struct Case {
        qsizetype n;
        const char* start;
    };
    for (const Case c : {Case{1, "1 video has no recorded date."}, Case{2, "2 videos have no recorded date."}})
        EXPECT_TRUE(kronoframe::guessed_question({.videos = c.n}, L("x")).startsWith(L(c.start)));
    EXPECT_TRUE(kronoframe::foreign_question({.videos = 1}, L("Z"), L("x")).startsWith(L("1 video was recorded in")));
    EXPECT_TRUE(kronoframe::foreign_question({.videos = 3}, L("Z"), L("x")).startsWith(L("3 videos were recorded in")));
    QStringList fifteen;
    for (int k = 1; k <= 15; ++k) fifteen << L("  - f%1").arg(k);
    EXPECT_EQ(kronoframe::name_lines(fifteen), fifteen.join(L("\n")));
    EXPECT_EQ(kronoframe::name_lines(fifteen + QStringList{L("  - f16")}),
              fifteen.join(L("\n")) + L("\n  ... and 1 more"));
}

TEST_F(RunWindowTest, WhatABoxSawIsWhatIsStamped) {
    // While the question is open the zone watch re-reads a file and the
    // user's surroundings change its start; the run stamps the start that
    // was taken when Start was pressed.
    add({"IMG_20240501_150405.mp4", "a.mp4"});
    const stamp_engine::SysTime guessed = item(0).start()->start.utc;
    const stamp_engine::SysTime recorded = item(1).start()->start.utc;
    kf_test::BoxAnswers yes({L("Yes")}, L("No"));
    yes.during = [&] {
        item(0).mode = L("custom");
        item(0).custom_naive = wall(2024, 3, 10, 2, 30, 0);  // never happens
        item(1).shift_min = 90;
    };
    view(w)._start();
    ASSERT_EQ(yes.seen.size(), 1u);
    ASSERT_TRUE(wait_for_summary());
    std::lock_guard g(jobs.mu);
    ASSERT_EQ(jobs.given.size(), 2u);
    std::map<QString, stamp_engine::SysTime> got(jobs.given.begin(), jobs.given.end());
    EXPECT_EQ(got[L("IMG_20240501_150405.mp4")], guessed);
    EXPECT_EQ(got[L("a.mp4")], recorded);
}

TEST_F(RunWindowTest, AStartedRunResetsItsRowsAndNoOthers) {
    add({"a.mp4", "bad.mp4", "b.mp4"});
    item(0).output = L("/old/a_stamped.mp4");
    const QString bad_status = item(1).status;
    jobs.hold = true;
    view(w)._start();
    ASSERT_TRUE(view(w)._busy());
    EXPECT_EQ(item(1).status, bad_status);
    ASSERT_TRUE(view(w)._job_items);
    EXPECT_EQ(view(w)._job_items->size(), 2u);
    EXPECT_EQ(view(w).status->text(), L("Stamping 2 videos..."));
    EXPECT_TRUE(item(0).output.isEmpty());
    EXPECT_FALSE(view(w).btn_go->isEnabled());
    EXPECT_TRUE(view(w).btn_cancel->isEnabled());
    EXPECT_FALSE(view(w).btn_add->isEnabled());
    // A second press while it runs does nothing.
    view(w).status->setText(L("x"));
    view(w)._start();
    EXPECT_EQ(view(w).status->text(), L("x"));
    jobs.hold = false;
    ASSERT_TRUE(wait_for_summary());
    EXPECT_EQ(jobs.files().size(), 2u);
    EXPECT_TRUE(view(w).btn_go->isEnabled());
    EXPECT_FALSE(view(w).btn_cancel->isEnabled());
}

TEST_F(RunWindowTest, JoinIsAskedForTwoOrMoreVideos) {
    struct Case {
        const char* name;
        std::vector<const char*> files;
        bool tick;
        bool join;
    };
    for (const Case& c : {Case{"two videos, three photos", {"a.mp4", "p.jpg", "b.mp4", "q.jpg", "r.jpg"}, true, true},
                          Case{"one video and photos", {"a.mp4", "p.jpg", "q.jpg"}, true, false},
                          Case{"the box not ticked", {"a.mp4", "b.mp4"}, false, false}}) {
        SCOPED_TRACE(c.name);
        relist(c.files);
        if (c.tick) view(w).chk_join->setChecked(true);
        jobs.hold = true;
        view(w)._start();
        ASSERT_NE(worker(), nullptr);
        EXPECT_EQ(worker()->join, c.join);
        // The box is disabled while the run goes and keeps its tick.
        EXPECT_FALSE(view(w).chk_join->isEnabled());
        EXPECT_EQ(view(w).chk_join->isChecked(), c.join);
        jobs.hold = false;
        ASSERT_TRUE(wait_for_summary());
    }
}

// ---- progress, results and summary ----

TEST_F(RunWindowTest, ProgressShowsInTheRowTheBarAndTheFooter) {
    add({"a.mp4", "b.mp4", "c.mp4"});
    view(w)._job_items = view(w).items;
    item(0).status = L("Working... Encoding with CPU (OpenH264)");
    struct Case {
        int i;
        double frac;
        double eta;
        const char* msg;
        QString row;
        int bar;
        QString status;
        QString eta_line;
    };
    const QString enc = L("Encoding with CPU (OpenH264)");
    const QString fp = L("Fingerprinting the original (SHA-256)...");
    for (const Case& c : {
             Case{1, 0.4567, 75, "Encoding with CPU (OpenH264)", L("Working... ") + enc, 456,
                  L("Video 2 of 3: b.mp4  -  46% overall  (2 at a time)"), enc + L(".  About 1:15 left.")},
             Case{1, 0.4567, -1, "Encoding with CPU (OpenH264)", L("Working... ") + enc, 456,
                  L("Video 2 of 3: b.mp4  -  46% overall  (2 at a time)"), enc},
             // Half to even: 0.125 is 12 %, 0.135 is 14 %.
             Case{2, 0.125, 3725, "Fingerprinting the original (SHA-256)...", fp + L("..."), 125,
                  L("Video 3 of 3: c.mp4  -  12% overall  (2 at a time)"), fp + L(".  About 1:02:05 left.")},
         }) {
        SCOPED_TRACE(c.frac);
        view(w)._on_progress(c.i, c.frac, c.eta, L(c.msg));
        EXPECT_EQ(item(c.i).status, c.row);
        EXPECT_TRUE(view(w).list->item(c.i)->text().contains(c.row));
        EXPECT_EQ(view(w).bar->value(), c.bar);
        EXPECT_EQ(view(w).status->text(), c.status);
        EXPECT_EQ(view(w).eta->text(), c.eta_line);
    }
    // A fingerprinting row is not "working": alone with it, one at a time.
    item(0).status = L("Done (CPU (OpenH264), 3s)");
    item(1).status = L("Done (CPU (OpenH264), 3s)");
    view(w)._on_progress(2, 0.9, -1, fp);
    EXPECT_EQ(view(w).status->text(), L("Video 3 of 3: c.mp4  -  90% overall"));
    EXPECT_EQ(kronoframe::percent(0.135), L("14"));
    EXPECT_EQ(kronoframe::bar_value(1.7), 1000);

    view(w)._on_join_progress(0.5, 40, enc);
    EXPECT_EQ(view(w).bar->value(), 500);
    EXPECT_EQ(view(w).status->text(), L("Joining the stamped videos into one video  -  50%"));
    EXPECT_EQ(view(w).eta->text(), enc + L(".  About 0:40 left."));
}

TEST_F(RunWindowTest, SummaryOfEachKindOfRun) {
    struct Case {
        const char* name;
        std::vector<const char*> rows;  // status before the end; "out:" marks a stamped one
        int n_ok;
        int n_fail;
        bool cancelled;
        std::optional<kronoframe::MainWindowTestAccess::JoinOutcome> join;
        QString summary;
        int bar;  // -1: keeps its value
        std::vector<const char*> rows_after;
    };
    const std::vector<Case> cases = {
        {"one stamped", {"Done (CPU (OpenH264), 2s)"}, 1, 0, false, {}, L("All done - 1 stamped video saved."), 1000,
         {"Done (CPU (OpenH264), 2s)"}},
        {"three, one failed, not joined",
         {"Done (a)", "Failed: FFmpeg failed", "Done (b)"},
         2,
         1,
         false,
         kronoframe::MainWindowTestAccess::JoinOutcome{false, QString(), kronoframe::not_joined_text(1, 3)},
         L("Finished with problems: 2 done, 1 failed (see the list).  ") + kronoframe::not_joined_text(1, 3),
         -1,
         {"Done (a)", "Failed: FFmpeg failed", "Done (b)"}},
        {"cancelled with files still waiting",
         {"Done (a)", "Done (b)", "Cancelled - unfinished copy deleted", "Waiting...", "Waiting...", "Working... x"},
         2,
         0,
         true,
         {},
         L("Cancelled. 2 finished; unfinished copies were deleted."),
         -1,
         {"Done (a)", "Done (b)", "Cancelled - unfinished copy deleted", "Not started (cancelled)",
          "Not started (cancelled)", "Not started (cancelled)"}},
        {"stopped by a missing encoder: the rest say they never started",
         {"Failed: no H.264 encoder on this PC - see the message", "Waiting..."},
         0,
         1,
         false,
         {},
         L("Finished with problems: 0 done, 1 failed (see the list)."),
         -1,
         {"Failed: no H.264 encoder on this PC - see the message", "Not started (no H.264 encoder)"}},
        {"joined with warnings",
         {"Done (a)", "Done (b)", "Done (c)"},
         3,
         0,
         false,
         kronoframe::MainWindowTestAccess::JoinOutcome{true, L("/v/a_joined_stamped.mp4"), L("Saved a_joined_stamped.mp4 (3 clips joined) - CHECK: short")},
         L("All done - 3 stamped videos saved.  Joined into /v/a_joined_stamped.mp4. - CHECK: short"),
         1000,
         {"Done (a)", "Done (b)", "Done (c)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view(w).file_pane()._clear();
        QStringList paths;
        for (std::size_t k = 0; k < c.rows.size(); ++k)
            paths << kf_test::write_file(dir_.file(L("f%1.mp4").arg(k)), "");
        w->add_paths(paths);
        settle();
        for (std::size_t k = 0; k < c.rows.size(); ++k) {
            item(int(k)).status = L(c.rows[k]);
            view(w).file_pane()._render_item(item(int(k)));
        }
        view(w)._job_items = view(w).items;
        view(w)._join_result = c.join;
        view(w).bar->setValue(345);
        view(w)._on_all_done(c.n_ok, c.n_fail, c.cancelled);
        EXPECT_EQ(view(w).status->text(), c.summary);
        EXPECT_EQ(view(w).eta->text(), L("Originals were not changed."));
        EXPECT_EQ(view(w).bar->value(), c.bar < 0 ? 345 : c.bar);
        for (std::size_t k = 0; k < c.rows.size(); ++k) {
            EXPECT_EQ(item(int(k)).status, L(c.rows_after[k]));
            EXPECT_TRUE(view(w).list->item(int(k))->text().contains(L(c.rows_after[k])));
        }
    }
}

TEST_F(RunWindowTest, OpenFolderFollowsTheNewestOutputOfAnyRun) {
    add({"a.mp4", "b.mp4"});
    EXPECT_TRUE(view(w).btn_open->isHidden());
    ASSERT_TRUE(run_to_end());
    EXPECT_FALSE(view(w).btn_open->isHidden());
    EXPECT_EQ(view(w)._last_out_dir, dir_.path());
    EXPECT_EQ(item(0).output, item(0).path + L("_stamped.mp4"));
    EXPECT_TRUE(item(0).status.startsWith(L("Done (CPU (OpenH264), 2s)")));
    EXPECT_EQ(view(w).status->text(), L("All done - 2 stamped videos saved."));

    // A run without any success still offers the earlier run's folder.
    jobs.fail[L("a.mp4")] = L("FFmpeg failed:\nbad data");
    jobs.fail[L("b.mp4")] = L("FFmpeg failed:\nbad data");
    view(w)._start();
    EXPECT_TRUE(view(w).btn_open->isHidden());  // hidden while it runs
    ASSERT_TRUE(wait_for_summary());
    EXPECT_EQ(item(0).status, L("Failed: FFmpeg failed: bad data"));
    EXPECT_FALSE(view(w).btn_open->isHidden());
    EXPECT_EQ(view(w)._last_out_dir, dir_.path());
}

TEST_F(RunWindowTest, CancelStopsTheRunningAndMarksTheWaiting) {
    add({"a.mp4", "b.mp4", "c.mp4", "d.mp4"});
    // Cancel with no run changes nothing.
    view(w).status->setText(L("idle"));
    view(w)._cancel();
    EXPECT_EQ(view(w).status->text(), L("idle"));

    jobs.hold = true;
    view(w)._start();
    ASSERT_TRUE(spin_until([&] { return jobs.running == 2; }, 10000));
    view(w).btn_cancel->click();
    EXPECT_EQ(view(w).status->text(), L("Cancelling..."));
    ASSERT_TRUE(wait_for_summary());
    EXPECT_EQ(view(w).status->text(), L("Cancelled. 0 finished; unfinished copies were deleted."));
    EXPECT_EQ(item(0).status, L("Cancelled - unfinished copy deleted"));
    EXPECT_EQ(item(1).status, L("Cancelled - unfinished copy deleted"));
    EXPECT_EQ(item(2).status, L("Not started (cancelled)"));
    EXPECT_EQ(item(3).status, L("Not started (cancelled)"));
    EXPECT_EQ(jobs.files().size(), 2u);
}

TEST_F(RunWindowTest, StartComesBackWhenTheThreadEndsEvenWithoutTheSummary) {
    add({"a.mp4"});
    jobs.hold = true;
    view(w)._start();
    ASSERT_TRUE(view(w)._busy());
    // The summary never reaches the window: the thread's own end still
    // gives the buttons back.
    QObject::disconnect(worker(), &kronoframe::EncodeWorker::finished_all, w.get(), nullptr);
    jobs.hold = false;
    ASSERT_TRUE(spin_until([&] { return view(w).btn_go->isEnabled(); }, 10000));
    EXPECT_FALSE(view(w).btn_cancel->isEnabled());
    EXPECT_TRUE(view(w).btn_add->isEnabled());
}

TEST_F(RunWindowTest, RunStateOfTheButtonsAndTheJoinBox) {
    struct Case {
        const char* name;
        std::vector<const char*> files;
        QString caption;
        bool go;
        bool join_enabled;
    };
    for (const Case& c :
         {Case{"empty", {}, L("Start Stamping"), false, false},
          Case{"one video, three photos", {"a.mp4", "p.jpg", "q.jpg", "r.jpg"}, L("Start Stamping (4 files)"), true, false},
          Case{"two videos", {"a.mp4", "b.mp4"}, L("Start Stamping (2 files)"), true, true},
          Case{"one read, one unreadable", {"a.mp4", "bad.mp4"}, L("Start Stamping"), true, false}}) {
        SCOPED_TRACE(c.name);
        relist(c.files);
        EXPECT_EQ(view(w).btn_go->text(), c.caption);
        EXPECT_EQ(view(w).btn_go->isEnabled(), c.go);
        EXPECT_EQ(view(w).chk_join->isEnabled(), c.join_enabled);
        EXPECT_FALSE(view(w).btn_cancel->isEnabled());
    }
    // Down to one video a ticked box is unticked, and stays so.
    view(w).file_pane()._clear();
    add({"a.mp4", "b.mp4"});
    view(w).chk_join->setChecked(true);
    view(w).list->setCurrentRow(1);
    view(w).file_pane()._remove_selected();
    EXPECT_FALSE(view(w).chk_join->isChecked());
    add({"c.mp4"});
    EXPECT_TRUE(view(w).chk_join->isEnabled());
    EXPECT_FALSE(view(w).chk_join->isChecked());
}

// ---- a zone change during a run ----

TEST_F(RunWindowTest, FilesOfARunWhoseZoneChangedAreSettledAtItsEnd) {
    add({"a.mp4", "b.mp4"});
    const auto a = view(w).items[0];
    const auto b = view(w).items[1];
    a->status = L("Done (CPU (OpenH264), 2s)");
    b->status = L("Waiting...");
    view(w)._job_items = view(w).items;
    view(w).zone()._zone_pending = {a, b};
    int detects = 0;
    kronoframe::StartEngine engine = view(w).engine();
    const auto detect = engine.detect;
    engine.detect = [&](const MediaInfo& info) {
        ++detects;
        return detect(info);
    };
    view(w).set_engine(engine);
    view(w)._on_all_done(1, 0, true);
    EXPECT_TRUE(view(w).zone()._zone_pending.empty());
    EXPECT_EQ(view(w).zone()._zone_stale, (std::vector<std::shared_ptr<FileItem>>{a}));
    EXPECT_EQ(detects, 1);  // b read again, a left as stamped

    // The next Start brings the stale start up to date and stops there.
    view(w)._start();
    EXPECT_EQ(view(w).status->text(), L("The time zone changed since 1 of these video(s) were stamped - their start times "
                                   "are now updated. Check them, then press Stamp again."));
    EXPECT_EQ(detects, 2);
    EXPECT_TRUE(view(w).zone()._zone_stale.empty());
    EXPECT_FALSE(view(w)._busy());
    // The press after it starts the run.
    view(w)._start();
    EXPECT_TRUE(view(w)._busy());
    ASSERT_TRUE(wait_for_summary());
}

}  // namespace
