// test-labels: gui
// The run control as the main window wires it, offscreen, this PC in
// America/Chicago, files read by a fake FFprobe and stamped by a stand-in
// for the engine's run_job: Start takes the settings panel's choices and
// its join box, the panes follow the run state, and the files whose start
// went stale with a zone change during a run are settled by the zone watch.
// The run control's own behaviour is tested in run/run_control_test.cpp.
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

// ---- what Start takes of the settings panel ----

TEST_F(RunWindowTest, StartTakesThePanelsSettings) {
    struct Case {
        const char* name;
        std::function<void()> set;
        QString status;
    };
    const std::vector<Case> cases = {
        {"This folder: without a folder", [this] { view(w).settings_panel.rb_folder->setChecked(true); },
         L("Choose a folder to save into.")},
        {"a folder that was deleted",
         [this] {
             view(w).settings_panel.rb_folder->setChecked(true);
             view(w).settings_panel.ed_folder->setText(dir_.file(L("gone")));
         },
         L("\"") + dir_.file(L("gone")) + L("\" is not there any more. Choose an existing folder to save into.")},
        {"nothing to stamp",
         [this] {
             view(w).settings_panel.cb_date->setCurrentIndex(view(w).settings_panel.cb_date->findData(L("none")));
             view(w).settings_panel.cb_time->setCurrentIndex(view(w).settings_panel.cb_time->findData(L("none")));
         },
         L("Nothing to stamp - choose a time, a date or both.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        relist({"a.mp4"});
        view(w).settings_panel._apply_settings(stamp_engine::StampSettings{});
        c.set();
        kf_test::BoxAnswers no({}, L("No"));
        view(w)._start();
        EXPECT_EQ(view(w).status->text(), c.status);
        EXPECT_TRUE(no.seen.empty());
        EXPECT_TRUE(jobs.files().empty());
        EXPECT_FALSE(view(w).busy());
    }
}

// ---- the join box and the run state ----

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
        if (c.tick) view(w).settings_panel.chk_join->setChecked(true);
        jobs.hold = true;
        view(w)._start();
        ASSERT_NE(worker(), nullptr);
        EXPECT_EQ(worker()->join, c.join);
        // The box is disabled while the run goes and keeps its tick.
        EXPECT_FALSE(view(w).settings_panel.chk_join->isEnabled());
        EXPECT_EQ(view(w).settings_panel.chk_join->isChecked(), c.join);
        jobs.hold = false;
        ASSERT_TRUE(wait_for_summary());
    }
}

TEST_F(RunWindowTest, StartComesBackWhenTheThreadEndsEvenWithoutTheSummary) {
    add({"a.mp4"});
    jobs.hold = true;
    view(w)._start();
    ASSERT_TRUE(view(w).busy());
    EXPECT_FALSE(view(w).btn_add->isEnabled());
    // The summary never reaches the window: the thread's own end still
    // gives the buttons back.
    QObject::disconnect(worker(), &kronoframe::EncodeWorker::finished_all, nullptr, nullptr);
    jobs.hold = false;
    ASSERT_TRUE(spin_until([&] { return view(w).btn_go->isEnabled(); }, 10000));
    EXPECT_FALSE(view(w).btn_cancel->isEnabled());
    EXPECT_TRUE(view(w).btn_add->isEnabled());
}

TEST_F(RunWindowTest, RunStateOfTheJoinBox) {
    struct Case {
        const char* name;
        std::vector<const char*> files;
        bool join_enabled;
    };
    for (const Case& c :
         {Case{"empty", {}, false},
          Case{"one video, three photos", {"a.mp4", "p.jpg", "q.jpg", "r.jpg"}, false},
          Case{"two videos", {"a.mp4", "b.mp4"}, true},
          Case{"one read, one unreadable", {"a.mp4", "bad.mp4"}, false}}) {
        SCOPED_TRACE(c.name);
        relist(c.files);
        EXPECT_EQ(view(w).settings_panel.chk_join->isEnabled(), c.join_enabled);
    }
    // Down to one video a ticked box is unticked, and stays so.
    view(w).file_pane()._clear();
    add({"a.mp4", "b.mp4"});
    view(w).settings_panel.chk_join->setChecked(true);
    view(w).list->setCurrentRow(1);
    view(w)._remove_selected();
    EXPECT_FALSE(view(w).settings_panel.chk_join->isChecked());
    add({"c.mp4"});
    EXPECT_TRUE(view(w).settings_panel.chk_join->isEnabled());
    EXPECT_FALSE(view(w).settings_panel.chk_join->isChecked());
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
    EXPECT_EQ(view(w).status->text(), L("The time zone changed since 1 of these videos was stamped - its start time is "
                                        "now updated. Check it, then press Start Stamping again."));
    EXPECT_EQ(detects, 2);
    EXPECT_TRUE(view(w).zone()._zone_stale.empty());
    EXPECT_FALSE(view(w).busy());
    // The press after it starts the run.
    view(w)._start();
    EXPECT_TRUE(view(w).busy());
    ASSERT_TRUE(wait_for_summary());
}

}  // namespace
