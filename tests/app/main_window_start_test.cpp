// test-labels: gui
// The start-time card of the main window on Qt's offscreen platform, this
// PC in America/Chicago, files read by a fake FFprobe (fake_engine.h): what
// a selection loads and shows, what is enabled and visible, the daylight-
// saving choice, the frame-rate row, and the editing handlers with the
// camera-clock correction.
#include "app/shell/main_window.h"

#include "app/widgets/shift_boxes.h"
#include "fake_engine.h"
#include "stamp_engine/stamp/stamp_text.h"
#include "support/pc_zone.h"
#include "support/time_helpers.h"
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
using kf_test::wall;
using kronoframe::MainWindow;
using stamp_engine::MediaInfo;
using stamp_engine::UserFps;

QString L(const char* s) { return QString::fromUtf8(s); }


class StartCardTest : public kf_test::ListWindowTest {
protected:
    void answers(kf_test::FakeEngine& fake) override {
        // A phone video from Tokyo, a guess from the file name, a raw stream
        // without a recorded rate and a clip of 12.3456 s.
        fake.on(L("tokyo.mp4"), [](const QString& p, const UserFps&) {
            return kf_test::video_info(p, {{L("com.apple.quicktime.creationdate"), L("2024-05-02T05:04:05+0900")}});
        });
        fake.on(L("IMG_20240501_150405.mp4"), [](const QString& p, const UserFps&) { return kf_test::video_info(p, {}); });
        fake.on(L("cam.264"), [](const QString& p, const UserFps& fps) {
            MediaInfo m = kf_test::video_info(p);
            m.raw = L("h264");
            const double* user = std::get_if<double>(&fps);
            m.fps = user ? *user : 25.0;
            m.fps_source = user ? L("user") : L("assumed");
            if (!user)
                m.probe_notes = {L("Raw video stream with no frame rate recorded in it: 25 fps assumed. Set the "
                                   "camera's real frame rate, otherwise the clock runs too fast or too slow.")};
            return m;
        });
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
    kronoframe::FileItem& cur() { return *view(w)._current(); }
    QString row_text(int i) const { return view(w).list->item(i)->text(); }
    // The visibility a control has in its window (its parents' included).
    static bool shown(const QWidget* wd) { return !wd->isHidden(); }

};

TEST_F(StartCardTest, TheEditorIsAPlainWallClock) {
    // 2:30 on a spring-forward night in this PC's own zone (for Qt too): a
    // local-time editor would show 3:30; the card's shows what was typed.
    const kf_test::EnvGuard qt_zone("TZ", "America/Chicago");
    ::tzset();
    w = std::make_unique<MainWindow>();
    struct Case {
        stamp_engine::LocalTime t;
        const char* shown;
    };
    for (const Case c : {Case{wall(2024, 3, 10, 2, 30, 0), "03/10/2024  2:30:00 AM"},
                         Case{wall(2024, 11, 3, 1, 30, 0), "11/03/2024  1:30:00 AM"}}) {
        view(w).dt_edit->setDateTime(kronoframe::qdt_from_naive(c.t));
        EXPECT_EQ(kronoframe::naive_from_qdt(view(w).dt_edit->dateTime()), c.t);
        EXPECT_EQ(view(w).dt_edit->text(), L(c.shown));
    }
    // One ampersand on the button, and no keyboard mnemonic.
    EXPECT_EQ(view(w).rb_custom->text(), L("Custom date && time"));
    EXPECT_TRUE(view(w).rb_custom->shortcut().isEmpty());
    w.reset();
    ::unsetenv("TZ");
    ::tzset();
}

TEST_F(StartCardTest, NothingSelected) {
    add({"tokyo.mp4"});
    ASSERT_EQ(view(w).start_label->objectName(), L("startWarn"));
    view(w).file_pane()._remove_selected();
    EXPECT_EQ(view(w).start_label->text(), L("Add a video or photo to see its start time."));
    EXPECT_EQ(view(w).start_label->objectName(), L("startInfo"));
    EXPECT_EQ(view(w).zone_lbl->text(), L("Time zone: America/Chicago (this PC)"));
    EXPECT_EQ(view(w).zone_lbl->objectName(), L("zoneInfo"));
    EXPECT_TRUE(view(w).rb_video->isChecked());
    for (QWidget* c : {static_cast<QWidget*>(view(w).rb_video), static_cast<QWidget*>(view(w).rb_custom),
                       static_cast<QWidget*>(view(w).dt_edit)})
        EXPECT_FALSE(c->isEnabled());
    for (QWidget* c :
         {view(w).shift_row, static_cast<QWidget*>(view(w).chk_shift_all), static_cast<QWidget*>(view(w).cb_fold),
          view(w).fps_row, static_cast<QWidget*>(view(w).btn_custom_all)})
        EXPECT_FALSE(shown(c));
}

TEST_F(StartCardTest, AFileBeingReadFillsInByItself) {
    fake.hold(L("a.mp4"));
    w->add_paths({kf_test::write_file(dir_.file(L("a.mp4")), "")});
    EXPECT_EQ(view(w).start_label->text(), L("Reading the file..."));
    EXPECT_FALSE(view(w).rb_video->isEnabled());
    fake.release();
    settle();
    EXPECT_EQ(view(w).start_label->text(),
              L("<b>Clock starts:</b> Wed May 1, 2024  3:04:05 PM CDT<br><b>From:</b> Video metadata creation time "
                "(UTC, converted to local)"));
    EXPECT_TRUE(view(w).rb_video->isEnabled());
    EXPECT_FALSE(view(w).dt_edit->isEnabled()) << "the editor is for a custom time";
    EXPECT_EQ(kronoframe::naive_from_qdt(view(w).dt_edit->dateTime()), wall(2024, 5, 1, 15, 4, 5));
    EXPECT_TRUE(shown(view(w).shift_row));
    EXPECT_TRUE(shown(view(w).chk_shift_all));
    EXPECT_FALSE(shown(view(w).btn_custom_all));
}

TEST_F(StartCardTest, TheSliderFollowsTheRecordingsLength) {
    add({"short.mp4", "ten.mp4", "a.mp4"});
    int moves = 0;
    QObject::connect(view(w).slider, &QSlider::valueChanged, view(w).slider, [&](int) { ++moves; });
    select(0);
    EXPECT_EQ(view(w).slider->maximum(), 12345);
    select(2);
    view(w).slider->setValue(30000);
    moves = 0;
    select(1);
    EXPECT_EQ(view(w).slider->maximum(), 10000);
    EXPECT_EQ(view(w).slider->value(), 10000);
    view(w).slider->setValue(5000);
    moves = 0;
    select(2);
    EXPECT_EQ(view(w).slider->value(), 5000);
    EXPECT_EQ(moves, 0) << "loading never runs the slider's handler";
    EXPECT_TRUE(view(w)._pv_timer->isActive());
    EXPECT_EQ(view(w)._pv_timer->interval(), 0) << "a selection previews at once";
}

TEST_F(StartCardTest, WarningsAndTheZoneLine) {
    add({"tokyo.mp4", "IMG_20240501_150405.mp4"});
    select(0);
    EXPECT_EQ(view(w).start_label->objectName(), L("startWarn"));
    EXPECT_TRUE(view(w).start_label->text().contains(L("<br><b>Other time zone: UTC+09:00</b>")));
    EXPECT_EQ(view(w).zone_lbl->text(), L("Time zone: UTC+09:00 - where the video was recorded, NOT this PC (America/Chicago)"));
    EXPECT_EQ(view(w).zone_lbl->objectName(), L("zoneWarn"));
    select(1);
    EXPECT_TRUE(view(w).start_label->text().contains(L("<b>Please confirm:</b>")));
    EXPECT_EQ(view(w).zone_lbl->objectName(), L("zoneInfo"));
    // In Custom mode the guess is the user's own time: no warning from it.
    view(w).rb_custom->setChecked(true);
    EXPECT_EQ(view(w).start_label->objectName(), L("startInfo"));
    EXPECT_FALSE(view(w).start_label->text().contains(L("Please confirm")));
}

TEST_F(StartCardTest, TypedTimesOnDaylightSavingNights) {
    add({"a.mp4"});
    view(w).rb_custom->setChecked(true);
    EXPECT_TRUE(view(w).dt_edit->isEnabled());
    int fold_calls = 0;
    QObject::connect(view(w).cb_fold, &QComboBox::currentIndexChanged, view(w).cb_fold, [&](int) { ++fold_calls; });

    view(w).dt_edit->setDateTime(kronoframe::qdt_from_naive(wall(2024, 11, 3, 1, 30, 0)));
    EXPECT_EQ(cur().custom_naive, wall(2024, 11, 3, 1, 30, 0));
    EXPECT_EQ(cur().fold, 0);
    ASSERT_TRUE(shown(view(w).cb_fold));
    ASSERT_EQ(view(w).cb_fold->count(), 2);
    EXPECT_EQ(view(w).cb_fold->itemText(0), L("First 1:30:00 AM (CDT, before the clocks went back)"));
    EXPECT_EQ(view(w).cb_fold->itemText(1), L("Second 1:30:00 AM (CST, after the clocks went back)"));
    view(w).cb_fold->setCurrentIndex(1);
    EXPECT_EQ(cur().fold, 1);
    EXPECT_EQ(cur().start()->start.utc, kf_test::utc(2024, 11, 3, 7, 30, 0));
    EXPECT_TRUE(view(w).start_label->text().endsWith(L("<br>This time happens twice (clocks went back) - choose which one above.")));
    EXPECT_EQ(view(w).start_label->objectName(), L("startInfo"));

    // Selecting the file again loads the second choice without storing it.
    select(-1);
    fold_calls = 0;
    select(0);
    EXPECT_EQ(view(w).cb_fold->currentIndex(), 1);
    EXPECT_EQ(cur().fold, 1);

    // A new typed time starts as the first occurrence again.
    view(w).dt_edit->setDateTime(kronoframe::qdt_from_naive(wall(2024, 11, 3, 1, 45, 0)));
    EXPECT_EQ(cur().fold, 0);
    // Index -1 (the list cleared) and a time that is not repeated are ignored.
    view(w)._on_fold(-1);
    EXPECT_EQ(cur().fold, 0);

    view(w).dt_edit->setDateTime(kronoframe::qdt_from_naive(wall(2024, 3, 10, 2, 30, 0)));
    EXPECT_EQ(view(w).start_label->text(),
              L("<b>This time does not exist</b> - the clocks jumped forward an hour then. Enter a different time."));
    EXPECT_EQ(view(w).start_label->objectName(), L("startWarn"));
    EXPECT_FALSE(shown(view(w).cb_fold));
    EXPECT_EQ(row_text(0), L("a.mp4\nInvalid custom start time"));
    // The editor shows the skipped wall time as typed.
    EXPECT_EQ(kronoframe::naive_from_qdt(view(w).dt_edit->dateTime()), wall(2024, 3, 10, 2, 30, 0));
    view(w).cb_fold->setCurrentIndex(1);
    EXPECT_EQ(cur().fold, 0) << "no choice for a time that never happens";
}

TEST_F(StartCardTest, SwitchingModesKeepsTheTypedTimeAndSeedsFromTheCorrectedStart) {
    add({"a.mp4", "b.mp4"});
    select(0);
    // A correction in video mode, then Custom: the seed and the editor both
    // show the corrected start.
    view(w).sp_shift->setValue(1);
    EXPECT_EQ(cur().shift_min, 60);
    EXPECT_EQ(kronoframe::naive_from_qdt(view(w).dt_edit->dateTime()), wall(2024, 5, 1, 16, 4, 5));
    view(w).rb_custom->setChecked(true);
    ASSERT_TRUE(cur().custom);
    EXPECT_EQ(cur().custom->utc, kf_test::utc(2024, 5, 1, 21, 4, 5));
    EXPECT_EQ(kronoframe::naive_from_qdt(view(w).dt_edit->dateTime()), wall(2024, 5, 1, 16, 4, 5));
    EXPECT_TRUE(shown(view(w).btn_custom_all)) << "two files listed";
    EXPECT_FALSE(shown(view(w).shift_row));

    // Back to video, a new correction, Custom again: a new seed.
    view(w).rb_video->setChecked(true);
    view(w).sp_shift_min->setValue(-20);
    EXPECT_EQ(cur().shift_min, 40);
    EXPECT_EQ(kronoframe::naive_from_qdt(view(w).dt_edit->dateTime()), wall(2024, 5, 1, 15, 44, 5));
    view(w).rb_custom->setChecked(true);
    EXPECT_EQ(cur().custom->utc, kf_test::utc(2024, 5, 1, 20, 44, 5));

    // A typed time survives the way to video mode and back.
    view(w).dt_edit->setDateTime(kronoframe::qdt_from_naive(wall(2024, 11, 3, 1, 30, 0)));
    view(w).cb_fold->setCurrentIndex(1);
    view(w).rb_video->setChecked(true);
    EXPECT_EQ(kronoframe::naive_from_qdt(view(w).dt_edit->dateTime()), wall(2024, 5, 1, 15, 44, 5))
        << "video mode shows the video's start";
    view(w).rb_custom->setChecked(true);
    EXPECT_EQ(kronoframe::naive_from_qdt(view(w).dt_edit->dateTime()), wall(2024, 11, 3, 1, 30, 0));
    EXPECT_EQ(cur().fold, 1);
    EXPECT_EQ(view(w).cb_fold->currentIndex(), 1);
}

TEST_F(StartCardTest, OneCustomTimeForAllFiles) {
    fake.hold(L("late.mp4"));
    fake.fails(L("bad.mp4"), stamp_engine::ValueError(L("broken")));
    add({"tokyo.mp4", "a.mp4", "bad.mp4"});
    w->add_paths({kf_test::write_file(dir_.file(L("late.mp4")), "")});
    select(0);
    view(w).rb_custom->setChecked(true);
    // 2:30 on 10 March exists in Tokyo, not in Chicago.
    view(w).dt_edit->setDateTime(kronoframe::qdt_from_naive(wall(2024, 3, 10, 2, 30, 0)));
    view(w).status->setText(L("before"));
    view(w).btn_custom_all->click();
    EXPECT_EQ(view(w).status->text(), L("before")) << "no status text";
    EXPECT_EQ(view(w).items[1]->mode, L("custom"));
    EXPECT_EQ(view(w).items[1]->custom_naive, wall(2024, 3, 10, 2, 30, 0));
    EXPECT_EQ(row_text(1), L("a.mp4\nInvalid custom start time"));
    EXPECT_EQ(view(w).items[0]->start()->start.utc, kf_test::utc(2024, 3, 9, 17, 30, 0));
    EXPECT_EQ(view(w).items[2]->mode, L("video")) << "unreadable: skipped";
    EXPECT_EQ(view(w).items[3]->mode, L("video")) << "still being read: skipped";
    fake.release();
    settle();
}

TEST_F(StartCardTest, FrameRateOfARawStream) {
    add({"cam.264", "a.mp4"});
    select(0);
    ASSERT_TRUE(shown(view(w).fps_row));
    EXPECT_EQ(view(w).lbl_fps->text(), L("Frame rate (NOT in the file - 25 assumed):"));
    EXPECT_DOUBLE_EQ(view(w).sp_fps->value(), 25.0);
    EXPECT_EQ(view(w).start_label->objectName(), L("startWarn"));
    const int before = fake.probes();
    // The same number as an assumed rate: read again, now the user's.
    view(w).btn_fps->click();
    EXPECT_EQ(view(w).items[0]->status, L("Reading..."));
    EXPECT_EQ(view(w).start_label->text(), L("Reading the file..."));
    settle();
    EXPECT_EQ(fake.probes(), before + 1);
    EXPECT_EQ(view(w).items[0]->fps_override, 25.0);
    EXPECT_EQ(view(w).lbl_fps->text(), L("Frame rate (set by you):"));
    EXPECT_EQ(view(w).start_label->objectName(), L("startInfo"));
    // The same rate again, or under 0.0005 away: nothing.
    view(w).sp_fps->setValue(25.0004);
    view(w).btn_fps->click();
    settle();
    EXPECT_EQ(fake.probes(), before + 1);
    view(w).sp_fps->setValue(29.97);
    view(w).btn_fps->click();
    settle();
    EXPECT_EQ(view(w).items[0]->info->fps, 29.97);
    // Not a raw stream: no row, and Apply does nothing.
    select(1);
    EXPECT_FALSE(shown(view(w).fps_row));
    view(w)._apply_fps();
    EXPECT_EQ(view(w).items[1]->status, L("Ready"));
}

TEST_F(StartCardTest, CorrectionBoxesAndAllFiles) {
    add({"a.mp4", "b.mp4", "c.mp4", "d.mp4"});
    select(0);
    // +1 hour with -20 minutes is 40 minutes.
    view(w).sp_shift->setValue(1);
    view(w).sp_shift_min->setValue(-20);
    EXPECT_EQ(cur().shift_min, 40);
    select(1);
    EXPECT_EQ(view(w)._shift_box_total(), 0);
    select(0);
    EXPECT_EQ(view(w).sp_shift->text(), L("No change"));
    EXPECT_EQ(view(w).sp_shift_min->text(), L("+40 min"));
    EXPECT_EQ(row_text(0), L("a.mp4"));
    EXPECT_TRUE(view(w).list->item(0)->toolTip().endsWith(L("(video, camera clock +40 minutes)")));

    // Setting the boxes from code stores nothing and says nothing.
    view(w).status->setText(L("quiet"));
    view(w)._set_shift_boxes(-90);
    EXPECT_EQ(view(w).sp_shift->text(), L("-1 hour"));
    EXPECT_EQ(view(w).sp_shift_min->text(), L("-30 min"));
    EXPECT_EQ(cur().shift_min, 40);
    EXPECT_EQ(view(w).status->text(), L("quiet"));
    view(w)._set_shift_boxes(1439);
    EXPECT_EQ(view(w)._shift_box_total(), 1439);
    view(w)._set_shift_boxes(40);

    // One file in Custom mode, then the correction for all.
    select(3);
    view(w).rb_custom->setChecked(true);
    select(0);
    view(w).chk_shift_all->setChecked(true);
    EXPECT_EQ(view(w).status->text(), L("Camera clock moved +40 minutes on 3 files (and any you add next). 1 video uses a "
                                   "Custom time and keeps it."));
    for (const auto& it : view(w).items) EXPECT_EQ(it->shift_min, 40);
    EXPECT_EQ(view(w).items[3]->start()->key, L("custom")) << "a Custom time is kept";
    view(w).sp_shift->setValue(2);
    EXPECT_EQ(view(w).status->text(), L("Camera clock moved +2 hours 40 minutes on 3 files (and any you add next). 1 "
                                   "video uses a Custom time and keeps it."));
    EXPECT_EQ(view(w).items[2]->shift_min, 160);
    add({"e.mp4"});
    EXPECT_EQ(view(w).items[4]->shift_min, 160) << "a file added later gets it too";

    view(w).chk_shift_all->setChecked(false);
    EXPECT_EQ(view(w).status->text(),
              L("Camera clock correction now applies to the selected video only (the others keep theirs)."));
    add({"f.mp4"});
    EXPECT_EQ(view(w).items[5]->shift_min, 0);
    EXPECT_EQ(view(w).items[1]->shift_min, 160);

    // A change while the selected file is in Custom mode is ignored.
    select(3);
    view(w)._on_shift();
    EXPECT_EQ(cur().shift_min, 160);
}

// Windows of their own, in the private surroundings of the window tests:
// without them each window would start an encoder check in the real home
// that could still run when the program ends.
class ShiftToAllMessage : public kf_test::WindowTest {};

TEST_F(ShiftToAllMessage, WordsForEachCount) {
    struct Case {
        int files, custom, mins;
        const char* want;
    };
    const Case cases[] = {
        {3, 0, 90, "Camera clock moved +1 hour 30 minutes on all 3 files (and any you add next)."},
        {4, 1, -20, "Camera clock moved -20 minutes on 3 files (and any you add next). 1 video uses a Custom time and keeps it."},
        {5, 2, 60, "Camera clock moved +1 hour on 3 files (and any you add next). 2 videos use a Custom time and keep it."},
        {2, 0, 0, "Camera clock correction removed from all 2 files (and any you add next)."},
        {1, 0, 120, "Camera clock moved +2 hours on all 1 file (and any you add next)."},
    };
    kf_test::gui_app();
    for (const Case& c : cases) {
        MainWindow w;
        for (int i = 0; i < c.files; ++i) {
            auto it = std::make_shared<kronoframe::FileItem>(L("/v/") + QString::number(i) + L(".mp4"));
            if (i >= c.files - c.custom) it->mode = L("custom");
            view(w).items.push_back(it);
            view(w).list->addItem(new QListWidgetItem);
        }
        view(w).list->setCurrentRow(0);
        view(w).items[0]->shift_min = c.mins;
        view(w)._shift_to_all();
        EXPECT_EQ(view(w).status->text(), L(c.want));
        EXPECT_EQ(view(w)._shift_all, c.mins);
    }
}

TEST_F(StartCardTest, ARunDisablesTheCardWithoutHidingAnything) {
    add({"cam.264", "b.mp4"});
    select(0);
    view(w).rb_custom->setChecked(true);
    auto* run = new HeldRun;
    run->launch();
    view(w)._worker = run;
    view(w)._refresh_ui();
    for (QWidget* c : {static_cast<QWidget*>(view(w).rb_video), static_cast<QWidget*>(view(w).rb_custom),
                       static_cast<QWidget*>(view(w).dt_edit), static_cast<QWidget*>(view(w).btn_custom_all),
                       static_cast<QWidget*>(view(w).sp_shift), static_cast<QWidget*>(view(w).cb_fold)})
        EXPECT_FALSE(c->isEnabled());
    EXPECT_TRUE(shown(view(w).btn_custom_all));
    EXPECT_TRUE(view(w).btn_fps->isEnabled()) << "Apply follows the run only when the row is filled";
    select(1);
    select(0);
    EXPECT_FALSE(view(w).btn_fps->isEnabled());
    // Edits are refused meanwhile.
    view(w)._custom_to_all();
    EXPECT_EQ(view(w).items[1]->mode, L("video"));
    run->release = true;
    ASSERT_TRUE(spin_until([&] { return view(w)._worker.isNull(); }, 10000));
    view(w)._refresh_ui();
    EXPECT_TRUE(view(w).rb_video->isEnabled());
}

}  // namespace
