// test-labels: gui
// How the start-time card meets the rest of the main window, on Qt's
// offscreen platform, this PC in America/Chicago, files read by a fake
// FFprobe (fake_engine.h): a new frame rate read again by the file list, the correction for all files
// given to files added later, an edit reaching the preview and a run
// reaching the card. The card itself is tested in files/start_card_test.cpp.
#include "app/shell/main_window.h"

#include "fake_engine.h"
#include "stamp_engine/stamp/stamp_text.h"
#include "support/pc_zone.h"
#include "window_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using kf_test::HeldRun;
using kf_test::spin_until;
using kronoframe::MainWindow;
using stamp_engine::MediaInfo;
using stamp_engine::UserFps;

QString L(const char* s) { return QString::fromUtf8(s); }


class StartCardInWindow : public kf_test::ListWindowTest {
protected:
    void answers(kf_test::FakeEngine& fake) override {
        // A raw stream without a recorded rate and clips of 12.3456 s and
        // 10 s.
        fake.on(L("cam.264"), kf_test::raw_stream_info);
        fake.on(L("short.mp4"), [](const QString& p, const UserFps&) {
            MediaInfo m = kf_test::video_info(p);
            m.duration = 12.3456;
            return m;
        });
        fake.on(L("ten.mp4"), [](const QString& p, const UserFps&) {
            MediaInfo m = kf_test::video_info(p);
            m.duration = 10;
            return m;
        });
    }

    void select(int row) { view(w).list->setCurrentRow(row); }
    QString row_text(int i) const { return view(w).list->item(i)->text(); }
};

TEST_F(StartCardInWindow, ANewFrameRateIsReadAgain) {
    add({"cam.264", "a.mp4"});
    select(0);
    ASSERT_EQ(view(w).btn_go->text(), L("Start Stamping (2 files)"));
    const int before = fake.probes();
    // The same number as an assumed rate: read again, now the user's.
    view(w).card.btn_fps->click();
    EXPECT_EQ(view(w).items[0]->status, L("Reading..."));
    EXPECT_EQ(view(w).btn_go->text(), L("Start Stamping")) << "one file is no longer ready";
    settle();
    EXPECT_EQ(fake.probes(), before + 1);
    EXPECT_EQ(view(w).items[0]->fps_override, 25.0);
    EXPECT_EQ(view(w).card.lbl_fps->text(), L("Frame rate (set by you):"));
    EXPECT_EQ(row_text(0), L("\u2068cam.264\u2069"));
    view(w).card.sp_fps->setValue(29.97);
    view(w).card.btn_fps->click();
    settle();
    EXPECT_EQ(view(w).items[0]->info->fps, 29.97);
}

TEST_F(StartCardInWindow, FilesAddedLaterGetTheCorrectionForAll) {
    add({"a.mp4", "b.mp4"});
    select(0);
    view(w).card.chk_shift_all->setChecked(true);
    view(w).card.sp_shift->setValue(2);
    EXPECT_EQ(view(w).status->text(), L("Camera clock moved +2 hours on all 2 files (and any you add next)."));
    add({"e.mp4"});
    EXPECT_EQ(view(w).items[2]->shift_min, 120) << "a file added later gets it too";

    view(w).card.chk_shift_all->setChecked(false);
    EXPECT_EQ(view(w).status->text(),
              L("Camera clock correction now applies to the selected video only (the others keep theirs)."));
    add({"f.mp4"});
    EXPECT_EQ(view(w).items[3]->shift_min, 0);
    EXPECT_EQ(view(w).items[1]->shift_min, 120);
}

// The hours box said "The correction is written in the report." with
// reports off, as they are in the window: there was no report to look in.
TEST_F(StartCardInWindow, TheCorrectionsTipNamesNoReportThePanelDoesNotWrite) {
    ASSERT_FALSE(view(w).settings_panel.collect().report);
    EXPECT_FALSE(view(w).card.sp_shift->toolTip().contains(L("report"))) << view(w).card.sp_shift->toolTip().toStdString();
}

TEST_F(StartCardInWindow, AnEditedStartReachesTheStampLineAndThePreview) {
    add({"a.mp4"});
    ASSERT_TRUE(spin_until([&] { return !view(w).pv._pv_timer->isActive(); }, 10000));
    const QString before = view(w).pv.stamp_now->text();
    view(w).card.sp_shift->setValue(1);
    EXPECT_NE(view(w).pv.stamp_now->text(), before);
    EXPECT_TRUE(view(w).pv._pv_timer->isActive());
    EXPECT_EQ(view(w).pv._pv_timer->interval(), 350) << "an edit waits for further edits";
}

TEST_F(StartCardInWindow, ARunReachesTheCard) {
    add({"cam.264", "b.mp4"});
    select(0);
    auto* run = new HeldRun;
    run->launch();
    view(w)._worker = run;
    view(w).refresh_ui();
    EXPECT_FALSE(view(w).card.rb_video->isEnabled());
    EXPECT_FALSE(view(w).card.sp_shift->isEnabled());
    run->release = true;
    ASSERT_TRUE(spin_until([&] { return view(w)._worker.isNull(); }, 10000));
    view(w).refresh_ui();
    EXPECT_TRUE(view(w).card.rb_video->isEnabled());
}

// Regression: a selected file whose reading ended while a run was busy left
// the card saying "Reading the file...", its frame-rate and correction rows
// hidden, until the run had ended. The run only holds the controls.
TEST_F(StartCardInWindow, AFileReadDuringARunFillsTheCard) {
    fake.hold(L("cam.264"));
    add_named({"a.mp4", "cam.264"});
    ASSERT_TRUE(spin_until([&] { return fake.waiting(); }, 10000));
    select(1);
    ASSERT_EQ(view(w).card.start_label->text(), L("Reading the file..."));
    auto* run = new HeldRun;
    run->launch();
    view(w)._worker = run;
    view(w).refresh_ui();
    fake.release();
    settle();
    ASSERT_EQ(view(w).items[1]->status, L("Ready"));
    EXPECT_TRUE(view(w).card.start_label->text().startsWith(L("<b>Clock starts:</b>")))
        << view(w).card.start_label->text().toStdString();
    EXPECT_FALSE(view(w).card.fps_row->isHidden());
    EXPECT_FALSE(view(w).card.shift_row->isHidden());
    for (QWidget* c : {static_cast<QWidget*>(view(w).card.rb_video), static_cast<QWidget*>(view(w).card.sp_shift),
                       static_cast<QWidget*>(view(w).card.btn_fps)})
        EXPECT_FALSE(c->isEnabled()) << "the run still holds the card's controls";
    run->release = true;
    ASSERT_TRUE(spin_until([&] { return view(w)._worker.isNull(); }, 10000));
    view(w).refresh_ui();
    EXPECT_TRUE(view(w).card.rb_video->isEnabled());
}

}  // namespace
