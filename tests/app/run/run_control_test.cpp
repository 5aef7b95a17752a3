// test-labels: gui
// The run control with its footer and a file list, offscreen, no window,
// this PC in America/Chicago, runs stamped by a stand-in for the engine's
// run_job: the order of Start's checks and confirmations, the snapshot a
// run takes, the join decision, the footer's progress, results and summary,
// Cancel, the run state of the buttons, and what Start and a run's end ask
// of the zone watch.
#include "app/run/run_control.h"

#include "app/files/list_row.h"
#include "app/reading_order.h"
#include "app/run/run_texts.h"
#include "app/widgets/name_text.h"
#include "run_control_fixture.h"
#include "stamp_engine/foundation/ffmpeg_log.h"
#include "stamp_engine/foundation/fs_text.h"
#include "support/modal_watch.h"
#include "support/time_helpers.h"

#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

namespace {

using kf_test::spin_until;
using kf_test::wall;
using kronoframe::FileItem;
using kronoframe::name_in_text;
using kronoframe::RunControl;
using kronoframe::RunControlTestAccess;

QString L(const char* s) { return QString::fromUtf8(s); }

using RunControlTest = kf_test::RunControlTest;

// ---- Start's checks, in their order ----

TEST_F(RunControlTest, StartRefusesInCheckOrderWithOneSentence) {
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
        {"the panel refuses its folder choice",
         {"a.mp4"},
         [this] { refusal = L("Choose a folder to save into."); },
         L("Choose a folder to save into."),
         0},
        // Named, as the panel names a folder it refuses; before, the
        // sentence did not say which folder.
        {"a folder that was deleted",
         {"a.mp4"},
         [this] { st.out_dir = dir_.file(L("gone")); },
         L("\"") + dir_.file(L("gone")) + L("\" is not there any more. Choose an existing folder to save into."),
         0},
        {"a file where the folder was",
         {"a.mp4"},
         [this] { st.out_dir = kf_test::write_file(dir_.file(L("out")), ""); },
         L("\"") + dir_.file(L("out")) + L("\" is not a folder. Choose an existing folder to save into."),
         0},
        {"a long folder that was deleted, shortened in the middle",
         {"a.mp4"},
         [this] { st.out_dir = dir_.file(QString(100, QLatin1Char('x')) + L("/gone")); },
         L("\"") + dir_.file(QString(100, QLatin1Char('x')) + L("/gone")).left(39) + L("...") +
             QString(33, QLatin1Char('x')) + L("/gone\" is not there any more. Choose an existing folder to save "
                                               "into."),
         0},
        // Before, every file's row failed with "...: it is not there (any more)".
        {"a folder of the system's own",
         {"a.mp4"},
         [this] { st.out_dir = L("/proc"); },
         L("Krono Frame cannot save into /proc: it is part of the system, not a place on a drive. Choose another "
           "folder under Save > This folder."),
         0},
        {"nothing to stamp comes before a skipped custom time",
         {"a.mp4"},
         [&] {
             st.date_fmt = L("none");
             st.time_fmt = L("none");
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
        st = stamp_engine::StampSettings{};
        refusal.clear();
        if (c.set) c.set();
        const QString before = L("before");
        footer_->set_status(before);
        kf_test::BoxAnswers no({}, L("No"));
        run_->_start();
        EXPECT_EQ(kf_test::without_isolates(footer().status->text()), c.status.isEmpty() ? before : c.status);
        EXPECT_EQ(int(no.seen.size()), c.questions);
        EXPECT_TRUE(jobs.files().empty());
        if (held_) {
            held_->release = true;
            ASSERT_TRUE(spin_until([&] { return !run_->busy(); }, 5000));
            held_ = nullptr;
        }
        // A refused press leaves every row as it was.
        for (const auto& it : files_.items())
            EXPECT_FALSE(it->status.startsWith(L("Waiting"))) << it->status.toStdString();
        EXPECT_FALSE(run_->busy());
    }
}

TEST_F(RunControlTest, TheTwoQuestionsAndTheirLists) {
    relist({"IMG_20240501_150405.mp4", "tokyo.mp4", "a.mp4"});
    // A custom start never counts as guessed, but its zone is asked about.
    item(1).mode = L("custom");
    item(1).custom = item(1).detected->start;
    kf_test::BoxAnswers yes({L("Yes"), L("Yes")}, L("No"));
    run_->_start();
    ASSERT_EQ(yes.seen.size(), 2u);
    EXPECT_EQ(yes.seen[0].title, L("Confirm start times"));
    EXPECT_EQ(kf_test::without_isolates(yes.seen[0].text),
              kronoframe::guessed_question({.videos = 1}, L("  - IMG_20240501_150405.mp4   (05/01/2024 3:04:05 PM, from the file name)")));
    EXPECT_TRUE(yes.seen[0].text.startsWith(L("1 video has no recorded date.")));
    EXPECT_EQ(yes.seen[1].title, L("Confirm time zone"));
    EXPECT_EQ(kf_test::without_isolates(yes.seen[1].text),
              kronoframe::foreign_question({.videos = 1}, L("America/Chicago"), L("  - tokyo.mp4   (UTC+09:00)")));
    EXPECT_TRUE(run_->busy());
    EXPECT_EQ(footer().status->text(), L("Stamping 3 videos..."));
}

TEST_F(RunControlTest, QuestionWordingAndTheFifteenNameLimit) {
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

TEST_F(RunControlTest, WhatABoxSawIsWhatIsStamped) {
    // While the question is open the zone watch re-reads a file and the
    // user's surroundings change its start; the run stamps the start that
    // was taken when Start was pressed.
    relist({"IMG_20240501_150405.mp4", "a.mp4"});
    const stamp_engine::SysTime guessed = item(0).start()->start.utc;
    const stamp_engine::SysTime recorded = item(1).start()->start.utc;
    kf_test::BoxAnswers yes({L("Yes")}, L("No"));
    yes.during = [&] {
        item(0).mode = L("custom");
        item(0).custom_naive = wall(2024, 3, 10, 2, 30, 0);  // never happens
        item(1).shift_min = 90;
    };
    run_->_start();
    ASSERT_EQ(yes.seen.size(), 1u);
    ASSERT_TRUE(wait_for_summary());
    std::lock_guard g(jobs.mu);
    ASSERT_EQ(jobs.given.size(), 2u);
    std::map<QString, stamp_engine::SysTime> got(jobs.given.begin(), jobs.given.end());
    EXPECT_EQ(got[L("IMG_20240501_150405.mp4")], guessed);
    EXPECT_EQ(got[L("a.mp4")], recorded);
}

TEST_F(RunControlTest, AStartedRunResetsItsRowsAndNoOthers) {
    relist({"a.mp4", "bad.mp4", "b.mp4"});
    item(0).output = L("/old/a_stamped.mp4");
    const QString bad_status = item(1).status;
    jobs.hold = true;
    run_->_start();
    ASSERT_TRUE(run_->busy());
    EXPECT_EQ(item(1).status, bad_status);
    ASSERT_TRUE(run()._job_items);
    EXPECT_EQ(run()._job_items->size(), 2u);
    EXPECT_EQ(footer().status->text(), L("Stamping 2 videos..."));
    EXPECT_TRUE(item(0).output.isEmpty());
    EXPECT_FALSE(footer().btn_go->isEnabled());
    EXPECT_TRUE(footer().btn_cancel->isEnabled());
    // The panes are told (the file list's buttons follow it).
    ASSERT_FALSE(busy_seen.empty());
    EXPECT_TRUE(busy_seen.back());
    // A second press while it runs does nothing.
    footer_->set_status(L("x"));
    run_->_start();
    EXPECT_EQ(footer().status->text(), L("x"));
    jobs.hold = false;
    ASSERT_TRUE(wait_for_summary());
    EXPECT_EQ(jobs.files().size(), 2u);
    EXPECT_TRUE(footer().btn_go->isEnabled());
    EXPECT_FALSE(footer().btn_cancel->isEnabled());
}

TEST_F(RunControlTest, JoinIsAskedForTwoOrMoreVideos) {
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
        join_wanted = c.tick;
        jobs.hold = true;
        run_->_start();
        ASSERT_NE(worker(), nullptr);
        EXPECT_EQ(worker()->join, c.join);
        jobs.hold = false;
        ASSERT_TRUE(wait_for_summary());
    }
}

// A clip whose row says it will fail is no clip of the joined video the
// question describes.
TEST_F(RunControlTest, TheJoinQuestionLeavesOutClipsKnownToFail) {
    const auto sized = [](int w, int h) {
        return [w, h](const QString& path) {
            stamp_engine::MediaInfo m = kf_test::video_info(path);
            m.width = w;
            m.height = h;
            return m;
        };
    };
    media[L("a.mp4")] = sized(1280, 720);
    media[L("big.mp4")] = sized(8000, 6000);
    relist({"a.mp4", "big.mp4", "c.mp4"});
    join_wanted = true;
    kf_test::BoxAnswers yes({L("Yes")}, L("No"));
    run_->_start();
    ASSERT_EQ(yes.seen.size(), 1u);
    EXPECT_EQ(yes.seen[0].title, L("Confirm joining"));
    EXPECT_TRUE(kf_test::without_isolates(yes.seen[0].text).contains(L("  - c.mp4   (1920 x 1080)")))
        << yes.seen[0].text.toStdString();
    EXPECT_FALSE(yes.seen[0].text.contains(L("big.mp4"))) << yes.seen[0].text.toStdString();
    ASSERT_TRUE(wait_for_summary());
}

// ---- progress, results and summary ----

TEST_F(RunControlTest, ProgressShowsInTheRowTheBarAndTheFooter) {
    relist({"a.mp4", "b.mp4", "c.mp4"});
    run()._job_items = files_.items();
    struct Case {
        std::vector<const char*> before;  // the rows' states before the report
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
    const char* working = "Working... Encoding with CPU (OpenH264)";
    const char* done = "Done (CPU (OpenH264), 3s)";
    for (const Case& c : {
             Case{{working, "Waiting...", "Waiting..."}, 1, 0.4567, 75, "Encoding with CPU (OpenH264)",
                  L("Working... ") + enc, 456, L("Videos 1 and 2 of 3: a.mp4, b.mp4  -  46% overall"),
                  enc + L(".  About 1:15 left.")},
             Case{{working, working, "Waiting..."}, 1, 0.4567, -1, "Encoding with CPU (OpenH264)",
                  L("Working... ") + enc, 456, L("Videos 1 and 2 of 3: a.mp4, b.mp4  -  46% overall"), enc},
             // Half to even: 0.125 is 12 %, 0.135 is 14 %. A file being
             // fingerprinted is being stamped too. Regression: the row said
             // "(SHA-256)......" and the time-left line "(SHA-256)....".
             Case{{done, working, "Waiting..."}, 2, 0.125, 3725, "Fingerprinting the original (SHA-256)...", fp,
                  125, L("Videos 2 and 3 of 3: b.mp4, c.mp4  -  12% overall"), fp + L("  About 1:02:05 left.")},
             // Alone, one file is named.
             Case{{done, done, "Waiting..."}, 2, 0.9, -1, "Fingerprinting the original (SHA-256)...", fp, 900,
                  L("Video 3 of 3: c.mp4  -  90% overall"), fp},
             // Regression: "Checking the stamped copy....  About 0:05 left."
             Case{{done, done, working}, 2, 0.97, 5, "Checking the stamped copy...",
                  L("Working... Checking the stamped copy..."), 970, L("Video 3 of 3: c.mp4  -  97% overall"),
                  L("Checking the stamped copy...  About 0:05 left.")},
         }) {
        SCOPED_TRACE(c.frac);
        for (int k = 0; k < 3; ++k) item(k).status = L(c.before[std::size_t(k)]);
        touched.clear();
        footer_->set_progress(0);  // each row is a run of its own
        run()._on_progress(c.i, c.frac, c.eta, L(c.msg));
        EXPECT_EQ(item(c.i).status, c.row);
        // The row is repainted from the model's change signal.
        EXPECT_EQ(told(files_.at(c.i)), QStringList{c.row});
        EXPECT_EQ(footer().bar->value(), c.bar);
        EXPECT_EQ(footer().status->text(), c.status);
        EXPECT_EQ(footer().eta->text(), c.eta_line);
    }
    EXPECT_EQ(kronoframe::percent(0.135), L("14"));
    EXPECT_EQ(kronoframe::bar_value(1.7), 1000);

    // Regression: the join's line told the join's own share (50%) over a
    // bar at the run's (75%). The line says what the bar shows.
    footer_->set_progress(0);
    run()._on_join_progress(0.5, 0.75, 40, enc);
    EXPECT_EQ(footer().bar->value(), 750);
    EXPECT_EQ(footer().status->text(), L("Joining the stamped videos into one video  -  75%"));
    EXPECT_EQ(footer().eta->text(), enc + L(".  About 0:40 left."));
}

// Regression: at the join the bar dropped from near the end to the join's
// own few per cent. Two videos and their join, as the worker reports them.
TEST_F(RunControlTest, TheBarNeverRunsBackwardsIntoTheJoin) {
    relist({"a.mp4", "b.mp4"});
    join_wanted = true;
    kronoframe::RunEngine engine = jobs.engine();
    engine.run_job = [](const stamp_engine::MediaInfo& info, const auto&, const auto&,
                        const stamp_engine::ProgressFn& p, const auto&) {
        for (const double f : {0.0, 0.4, 0.9}) p(f, 10, L("Encoding with CPU (OpenH264)"));
        p(1.0, 0, L("Checking the stamped copy..."));
        stamp_engine::JobResult r{.ok = true};
        r.output = info.path + L("_stamped.mp4");
        r.encoder = stamp_engine::CPU_ENCODER;
        return r;
    };
    const auto join = engine.run_join;
    engine.run_join = [join](const auto& segs, const auto& st, const stamp_engine::ProgressFn& p, const auto& cancel) {
        for (const double f : {0.06, 0.5, 1.0}) p(f, 10, L("Encoding with CPU (OpenH264)"));
        return join(segs, st, p, cancel);
    };
    run()._run_engine = engine;
    std::vector<int> bar;
    int at_join = -1;
    QObject::connect(footer().bar, &QProgressBar::valueChanged, run_, [&](int v) { bar.push_back(v); });
    QObject::connect(run_, &kronoframe::RunControl::status, run_, [&](const QString& line) {
        if (at_join < 0 && line.startsWith(L("Joining"))) at_join = footer().bar->value();
    });
    kf_test::BoxAnswers no({}, L("No"));
    run_->_start();
    ASSERT_TRUE(wait_for_summary());
    ASSERT_FALSE(bar.empty());
    EXPECT_TRUE(std::is_sorted(bar.begin(), bar.end())) << ::testing::PrintToString(bar);
    EXPECT_EQ(bar.back(), 1000);
    // Both files stamped, the join just begun: the run is half done.
    EXPECT_EQ(at_join, 530);
}

// Two files stamped at once report in turn: the line names both whichever
// reported, so it does not flicker between one file and the other.
TEST_F(RunControlTest, TwoFilesAtOnceGiveOneSteadyProgressLine) {
    relist({"a.mp4", "b.mp4"});
    run()._job_items = files_.items();
    const QString enc = L("Encoding with CPU (OpenH264)");
    // Both have begun.
    for (int k = 0; k < 2; ++k) item(k).status = L("Working... ") + enc;
    QStringList heads;
    for (const auto& [i, frac] : std::vector<std::pair<int, double>>{{0, 0.1}, {1, 0.2}, {0, 0.3}, {1, 0.4}}) {
        run()._on_progress(i, frac, -1, enc);
        const QString line = footer().status->text();
        heads << line.left(line.indexOf(L("  -  ")));
    }
    EXPECT_EQ(heads, QStringList(4, L("Videos 1 and 2 of 2: a.mp4, b.mp4")));
    EXPECT_EQ(footer().status->text(), L("Videos 1 and 2 of 2: a.mp4, b.mp4  -  40% overall"));
    run()._on_file_done(1, true, item(1).path + L("_stamped.mp4"), L("Done (CPU (OpenH264), 2s)"));
    run()._on_progress(0, 0.9, -1, enc);
    EXPECT_EQ(footer().status->text(), L("Video 1 of 2: a.mp4  -  90% overall"));
}

TEST_F(RunControlTest, SummaryOfEachKindOfRun) {
    struct Case {
        const char* name;
        std::vector<const char*> rows;  // status before the end; "out:" marks a stamped one
        int n_ok;
        int n_fail;
        bool cancelled;
        std::optional<RunControlTestAccess::JoinOutcome> join;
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
         RunControlTestAccess::JoinOutcome{false, QString(), kronoframe::not_joined_text(1, 3)},
         L("Finished with problems: 2 done, 1 failed: f1.mp4 (see the list).\n") + kronoframe::not_joined_text(1, 3),
         -1,
         {"Done (a)", "Failed: FFmpeg failed", "Done (b)"}},
        {"cancelled with files still waiting",
         {"Done (a)", "Done (b)", "Cancelled - unfinished copy deleted", "Waiting...", "Waiting...", "Working... x"},
         2,
         0,
         true,
         {},
         L("Cancelled. 2 finished; the unfinished copy was deleted."),
         -1,
         {"Done (a)", "Done (b)", "Cancelled - unfinished copy deleted", "Not started (cancelled)",
          "Not started (cancelled)", "Not started (cancelled)"}},
        {"stopped by a missing encoder: the rest say they never started",
         {"Failed: no H.264 encoder on this PC - see the message", "Waiting..."},
         0,
         1,
         false,
         {},
         L("Finished with problems: 0 done, 1 failed: f0.mp4 (see the list)."),
         -1,
         {"Failed: no H.264 encoder on this PC - see the message", "Not started (no H.264 encoder)"}},
        {"joined with warnings",
         {"Done (a)", "Done (b)", "Done (c)"},
         3,
         0,
         false,
         RunControlTestAccess::JoinOutcome{true, L("/v/a_joined_stamped.mp4"), L("Saved a_joined_stamped.mp4 (3 clips joined) - CHECK: short")},
         L("Finished - 3 stamped videos saved.\nJoined into /v/a_joined_stamped.mp4. - CHECK: short"),
         1000,
         {"Done (a)", "Done (b)", "Done (c)"}},
        {"stamped, but the join failed",
         {"Done (a)", "Done (b)"},
         2,
         0,
         false,
         RunControlTestAccess::JoinOutcome{false, QString(), L("Joining failed: FFmpeg stopped.")},
         L("Finished - 2 stamped videos saved.\nJoining failed: FFmpeg stopped."),
         1000,
         {"Done (a)", "Done (b)"}},
        // A truncated copy is saved, with a warning: the summary names it
        // instead of saying all is done.
        {"a truncated copy among stamped ones",
         {"Done (a)", "Done - CHECK: Duration differs: original 10.00 s, stamped copy 5.07 s.", "Done (c)"},
         3,
         0,
         false,
         {},
         L("Finished - 3 stamped videos saved; 1 needs a check: f1.mp4 (see the list)."),
         1000,
         {"Done (a)", "Done - CHECK: Duration differs: original 10.00 s, stamped copy 5.07 s.", "Done (c)"}},
        // More than a few: the first three of each are named, the rest counted.
        {"many failed and two to check",
         {"Failed: x", "Done - CHECK: y", "Failed: x", "Failed: x", "Failed: x", "Failed: x", "Done - CHECK: y",
          "Done (a)"},
         3,
         5,
         false,
         {},
         L("Finished with problems: 3 done, 5 failed: f0.mp4, f2.mp4, f3.mp4 and 2 more; 2 need a check: f1.mp4, "
           "f6.mp4 (see the list)."),
         -1,
         {"Failed: x", "Done - CHECK: y", "Failed: x", "Failed: x", "Failed: x", "Failed: x", "Done - CHECK: y",
          "Done (a)"}},
        {"cancelled after a copy to check",
         {"Done - CHECK: y", "Cancelled - unfinished copy deleted"},
         1,
         0,
         true,
         {},
         L("Cancelled. 1 finished (1 needs a check: f0.mp4); the unfinished copy was deleted."),
         -1,
         {"Done - CHECK: y", "Cancelled - unfinished copy deleted"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList names;
        for (std::size_t k = 0; k < c.rows.size(); ++k) names << L("f%1.mp4").arg(k);
        relist_paths(names);
        for (std::size_t k = 0; k < c.rows.size(); ++k) item(int(k)).status = L(c.rows[k]);
        run()._job_items = files_.items();
        run()._join_result = c.join;
        footer().bar->setValue(345);
        run()._on_all_done(c.n_ok, c.n_fail, c.cancelled);
        EXPECT_EQ(kf_test::without_isolates(footer().status->text()), c.summary);
        EXPECT_EQ(footer().eta->text(), L("Originals were not changed."));
        EXPECT_EQ(footer().bar->value(), c.bar < 0 ? 345 : c.bar);
        for (std::size_t k = 0; k < c.rows.size(); ++k) {
            EXPECT_EQ(item(int(k)).status, L(c.rows_after[k]));
            // A row whose text changed is repainted from the model's change
            // signal; the others were not touched.
            const QStringList t = told(files_.at(int(k)));
            if (c.rows_after[k] != std::string_view(c.rows[k])) {
                ASSERT_FALSE(t.isEmpty());
                EXPECT_EQ(t.front(), L(c.rows_after[k]));
            }
        }
    }
}

TEST_F(RunControlTest, OpenFolderFollowsTheNewestOutputOfAnyRun) {
    relist({"a.mp4", "b.mp4"});
    EXPECT_TRUE(footer().btn_open->isHidden());
    run_->_start();
    ASSERT_TRUE(wait_for_summary());
    EXPECT_FALSE(footer().btn_open->isHidden());
    EXPECT_EQ(run()._last_out_dir, dir_.path());
    EXPECT_EQ(item(0).output, item(0).path + L("_stamped.mp4"));
    EXPECT_TRUE(item(0).status.startsWith(L("Done (CPU (OpenH264), 2s)")));
    EXPECT_EQ(footer().status->text(), L("All done - 2 stamped videos saved."));

    // A run without any success still offers the earlier run's folder.
    jobs.fail[L("a.mp4")] = L("FFmpeg failed:\nbad data");
    jobs.fail[L("b.mp4")] = L("FFmpeg failed:\nbad data");
    run_->_start();
    EXPECT_TRUE(footer().btn_open->isHidden());  // hidden while it runs
    ASSERT_TRUE(wait_for_summary());
    EXPECT_EQ(item(0).status, L("Failed: FFmpeg failed: bad data"));
    EXPECT_FALSE(footer().btn_open->isHidden());
    EXPECT_EQ(run()._last_out_dir, dir_.path());
}

// The run of a copy that came out short (its check warns) ends in a
// summary that names it, not in "All done" under a row that says CHECK.
TEST_F(RunControlTest, ATruncatedCopyIsNeverSummedUpAsAllDone) {
    relist({"a.mp4", "b.mp4", "c.mp4", "d.mp4"});
    jobs.warn[L("b.mp4")] = {L("Duration differs: original 10.00 s, stamped copy 5.07 s.")};
    jobs.fail[L("d.mp4")] = L("FFmpeg failed");
    run_->_start();
    ASSERT_TRUE(wait_for_summary());
    EXPECT_TRUE(item(1).status.startsWith(L("Done - CHECK: Duration differs"))) << item(1).status.toStdString();
    EXPECT_EQ(footer().status->text(),
              L("Finished with problems: 3 done, 1 failed: ") + name_in_text(L("d.mp4")) + L("; 1 needs a check: ") +
                  name_in_text(L("b.mp4")) + L(" (see the list)."));

    jobs.fail.clear();
    run_->_start();
    ASSERT_TRUE(wait_for_summary());
    EXPECT_EQ(footer().status->text(),
              L("Finished - 4 stamped videos saved; 1 needs a check: ") + name_in_text(L("b.mp4")) + L(" (see the list)."));
}

// Regression: a right-to-left override in the name of a file that failed
// turned the rest of the summary around ("(see the list)." drawn backwards,
// left of the name), and a very long name pushed the rest out of the status.
TEST_F(RunControlTest, TheSummaryNamesAFileInItsOwnDirection) {
    const QString turned = L("\u202Egpj.exe.mp4");
    const QString long_name = QString(200, QLatin1Char('x')) + L(".mp4");
    relist_paths({L("a.mp4"), turned, long_name});
    jobs.fail[turned] = L("FFmpeg failed");
    jobs.fail[long_name] = L("FFmpeg failed");
    run_->_start();
    ASSERT_TRUE(wait_for_summary());
    const QString summary = footer().status->text();
    const QString tail = L(" (see the list).");
    ASSERT_TRUE(summary.endsWith(tail)) << summary.toStdString();
    EXPECT_LE(summary.toUcs4().size(), 160) << "the long name is shortened";
    const auto layout = kf_test::one_line(summary);
    kf_test::expect_left_to_right(*layout, int(summary.size() - tail.size()), int(summary.size()));
}

// Clear List starts over: the footer no longer tells of the run whose rows
// are gone.
TEST_F(RunControlTest, ClearingTheListClearsTheLastRunsSummary) {
    relist({"a.mp4", "b.mp4"});
    jobs.fail[L("b.mp4")] = L("FFmpeg failed");
    run_->_start();
    ASSERT_TRUE(wait_for_summary());
    ASSERT_TRUE(footer().status->text().startsWith(L("Finished with problems")));
    footer().bar->setValue(400);
    files_.clear();
    EXPECT_EQ(footer().status->text(), L("Ready."));
    EXPECT_EQ(footer().bar->value(), 0);
    EXPECT_EQ(footer().eta->text(), QString());
}

// A row stamped before its start was changed tells that its copy shows the
// earlier start; a change that leaves the same wall time keeps it done.
TEST_F(RunControlTest, ARowWhoseStartChangedAfterItsCopySaysSo) {
    relist({"a.mp4"});
    run_->_start();
    ASSERT_TRUE(wait_for_summary());
    const QString done = L("Done (CPU (OpenH264), 2s)");
    const QString earlier = L("Its stamped copy has the earlier start - Start stamps it again, under a new name");
    const auto last_line = [&] { return kronoframe::row_view(item(0)).text.split(L("\n")).last(); };
    ASSERT_EQ(last_line(), done);
    struct Case {
        const char* name;
        std::function<void(FileItem&)> edit;
        QString line;
    };
    const Case cases[] = {
        {"a camera-clock correction", [](FileItem& it) { it.shift_min = 30; }, earlier},
        {"the correction undone", [](FileItem& it) { it.shift_min = 0; }, done},
        {"a custom start of the same instant",
         [](FileItem& it) {
             it.mode = L("custom");
             it.custom = it.detected->start;
         },
         done},
        {"a custom start typed in",
         [](FileItem& it) {
             it.custom.reset();
             it.custom_naive = wall(2024, 5, 1, 9, 0, 0);
         },
         earlier},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.edit(item(0));
        files_.touch(files_.at(0));
        EXPECT_EQ(last_line(), c.line);
    }
}

TEST_F(RunControlTest, CancelStopsTheRunningAndMarksTheWaiting) {
    relist({"a.mp4", "b.mp4", "c.mp4", "d.mp4"});
    // Cancel with no run changes nothing.
    footer_->set_status(L("idle"));
    run_->_cancel();
    EXPECT_EQ(footer().status->text(), L("idle"));

    jobs.hold = true;
    run_->_start();
    ASSERT_TRUE(spin_until([&] { return jobs.running == 2; }, 10000));
    footer().btn_cancel->click();
    EXPECT_EQ(footer().status->text(), L("Cancelling..."));
    ASSERT_TRUE(wait_for_summary());
    EXPECT_EQ(footer().status->text(), L("Cancelled. 0 finished; unfinished copies were deleted."));
    EXPECT_EQ(item(0).status, L("Cancelled - unfinished copy deleted"));
    EXPECT_EQ(item(1).status, L("Cancelled - unfinished copy deleted"));
    EXPECT_EQ(item(2).status, L("Not started (cancelled)"));
    EXPECT_EQ(item(3).status, L("Not started (cancelled)"));
    EXPECT_EQ(jobs.files().size(), 2u);
}

TEST_F(RunControlTest, StartComesBackWhenTheThreadEndsEvenWithoutTheSummary) {
    relist({"a.mp4"});
    int ended = 0;
    QObject::connect(run_, &RunControl::run_ended, run_, [&] { ++ended; });
    jobs.hold = true;
    run_->_start();
    ASSERT_TRUE(run_->busy());
    // The summary never reaches the run control: the thread's own end still
    // gives the buttons back.
    QObject::disconnect(worker(), &kronoframe::EncodeWorker::finished_all, run_, nullptr);
    jobs.hold = false;
    ASSERT_TRUE(spin_until([&] { return footer().btn_go->isEnabled(); }, 10000));
    EXPECT_FALSE(footer().btn_cancel->isEnabled());
    // The panes are told the run is over, and so is whoever waited for it.
    ASSERT_FALSE(busy_seen.empty());
    EXPECT_FALSE(busy_seen.back());
    EXPECT_EQ(ended, 1);
}

TEST_F(RunControlTest, RunStateOfTheButtons) {
    struct Case {
        const char* name;
        std::vector<const char*> files;
        QString caption;
        bool go;
    };
    // Files whose rows say before Start that their stamp will fail: a
    // picture larger than the encoder takes, a preview FFmpeg could not
    // decode. Start counts the copies it will make.
    media[L("big.mp4")] = [](const QString& path) {
        stamp_engine::MediaInfo m = kf_test::video_info(path);
        m.width = 8000;
        m.height = 6000;
        return m;
    };
    for (const Case& c :
         {Case{"empty", {}, L("Start Stamping"), false},
          Case{"one video, three photos", {"a.mp4", "p.jpg", "q.jpg", "r.jpg"}, L("Start Stamping (4 files)"), true},
          Case{"two videos", {"a.mp4", "b.mp4"}, L("Start Stamping (2 files)"), true},
          Case{"one read, one unreadable", {"a.mp4", "bad.mp4"}, L("Start Stamping"), true},
          Case{"one too large for the encoder", {"a.mp4", "big.mp4", "c.mp4"}, L("Start Stamping (2 files)"), true},
          Case{"one whose preview could not be decoded", {"a.mp4", "broken.mp4"}, L("Start Stamping"), true}}) {
        SCOPED_TRACE(c.name);
        relist(c.files);
        for (const auto& it : files_.items())
            if (it->path.endsWith(L("broken.mp4"))) it->problem = stamp_engine::COULD_NOT_DECODE;
        run_->refresh_buttons();
        EXPECT_EQ(footer().btn_go->text(), c.caption);
        EXPECT_EQ(footer().btn_go->isEnabled(), c.go);
        EXPECT_FALSE(footer().btn_cancel->isEnabled());
    }
}

// ---- what Start and a run's end ask of the zone watch ----

TEST_F(RunControlTest, StartWaitsForTheZoneWatchAndItsStaleStarts) {
    relist({"a.mp4", "b.mp4"});
    bool rederiving = false;
    int generation = 0;
    int checks = 0;
    int after_runs = 0;
    RunControl::Records stale;
    run_->set_zone({
        .check = [&] { ++checks; },
        .rederiving = [&] { return rederiving; },
        .generation = [&] { return generation; },
        .refresh_stale =
            [&](const RunControl::Records& ready) {
                EXPECT_EQ(ready, files_.items());
                return std::exchange(stale, {});
            },
        .after_run = [&] { ++after_runs; },
    });

    // While the starts are being worked out again, Start stops and waits.
    rederiving = true;
    run_->_start();
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(footer().status->text(), kronoframe::zone_moved_refusal(true));
    EXPECT_FALSE(footer().btn_go->isEnabled());
    EXPECT_FALSE(run_->busy());
    rederiving = false;
    run_->refresh_buttons();
    EXPECT_TRUE(footer().btn_go->isEnabled());

    // Starts brought up to date stop the first press with their sentence.
    stale = {files_.at(1)};
    run_->_start();
    EXPECT_EQ(footer().status->text(), kronoframe::stale_status({.videos = 1}));
    EXPECT_FALSE(run_->busy());

    // A zone change while a question is open: the starts asked about are gone.
    relist({"a.mp4", "tokyo.mp4"});
    {
        kf_test::BoxAnswers yes({}, L("Yes"));
        yes.during = [&] { ++generation; };
        run_->_start();
        ASSERT_EQ(yes.seen.size(), 1u);
    }
    EXPECT_EQ(footer().status->text(), kronoframe::zone_moved_refusal(false));
    EXPECT_FALSE(run_->busy());
    EXPECT_TRUE(jobs.files().empty());

    // The next press goes on; the run's end hands its files to the watch.
    kf_test::BoxAnswers yes({}, L("Yes"));
    run_->_start();
    EXPECT_TRUE(run_->busy());
    EXPECT_EQ(run_->running_items(), files_.items());
    ASSERT_TRUE(wait_for_summary());
    EXPECT_EQ(after_runs, 1);
    EXPECT_TRUE(run_->running_items().empty());
}

}  // namespace
