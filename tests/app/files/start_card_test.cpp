// test-labels: gui
// The start-time card on its own, over a file list, on Qt's offscreen
// platform, this PC in America/Chicago: records are read by a fake FFprobe
// (fake_engine.h) and put into the list as the file list does it. What a
// selection loads and shows, what is enabled and visible, the daylight-
// saving choice, the frame-rate row, and the editing handlers with the
// camera-clock correction.
#include "app/files/start_card.h"

#include "app/fake_engine.h"
#include "app/files/list_row.h"
#include "app/files/probe_worker.h"
#include "app/files/start_card_access.h"
#include "app/gui_app.h"
#include "app/model/file_list.h"
#include "app/wheel_notch.h"
#include "stamp_engine/stamp/stamp_text.h"
#include "support/pc_zone.h"
#include "support/test_support.h"
#include "support/time_helpers.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

namespace {

using kf_test::wall;
using kronoframe::FileItem;
using kronoframe::FileList;
using kronoframe::StartTimeCard;
using stamp_engine::MediaInfo;
using stamp_engine::UserFps;

QString L(const char* s) { return QString::fromUtf8(s); }

// The visibility a control has in its card (its parents' included).
bool shown(const QWidget* wd) { return !wd->isHidden(); }

class StartCardTest : public ::testing::Test {
protected:
    void SetUp() override {
        kf_test::gui_app();
        stamp_engine::pin_time_locale();
        // A phone video from Tokyo, a guess from the file name, a raw stream
        // without a recorded rate.
        fake.on(L("tokyo.mp4"), [](const QString& p, const UserFps&) {
            return kf_test::video_info(p, {{L("com.apple.quicktime.creationdate"), L("2024-05-02T05:04:05+0900")}});
        });
        fake.on(L("IMG_20240501_150405.mp4"), [](const QString& p, const UserFps&) { return kf_test::video_info(p, {}); });
        fake.on(L("cam.264"), kf_test::raw_stream_info);
        make_card();
    }
    void make_card() {
        card = std::make_unique<StartTimeCard>(files);
        QObject::connect(card.get(), &StartTimeCard::status, card.get(), [this](const QString& s) { said = s; });
        QObject::connect(card.get(), &StartTimeCard::reread, card.get(),
                         [this](const std::shared_ptr<FileItem>& it) { rereads.push_back(it); });
    }

    // A record as the file list adds it, not read yet.
    std::shared_ptr<FileItem> unread(const char* name) {
        auto it = std::make_shared<FileItem>(L("/videos/") + L(name));
        it->shift_min = files.default_shift();
        return it;
    }
    // A reading of the record by the fake, put in as the file list does.
    void read(const std::shared_ptr<FileItem>& it) {
        try {
            UserFps fps;
            if (it->fps_override) fps = *it->fps_override;
            auto info = std::make_shared<const MediaInfo>(engine.probe(it->path, fps));
            it->detected = engine.detect(*info);
            it->info = std::move(info);
            it->error.clear();
            it->status = L("Ready");
        } catch (const std::exception& e) {
            it->error = kronoframe::probe_error_text(e);
            it->status = L("Can't read: ") + it->error;
        }
        files.touch(it);
    }
    // Lists records of these names, the first current when none was, and
    // reads them.
    void add(std::initializer_list<const char*> names) {
        FileList::Records batch;
        for (const char* n : names) batch.push_back(unread(n));
        files.append(batch);
        if (files.current_row() < 0) files.select(0);
        for (const auto& it : batch) read(it);
    }

    void select(int row) { files.select(row); }
    FileItem& cur() { return *files.current(); }
    kronoframe::StartTimeCardTestAccess v() { return view(*card); }
    QString row_text(int i) const { return kronoframe::row_view(*files.at(i)).text; }

    kf_test::PcZone pc_{"America/Chicago"};
    kf_test::FakeEngine fake;
    kronoframe::StartEngine engine = fake.engine();
    FileList files;
    std::unique_ptr<StartTimeCard> card;
    QString said;
    std::vector<std::shared_ptr<FileItem>> rereads;
};

TEST_F(StartCardTest, TheEditorIsAPlainWallClock) {
    // 2:30 on a spring-forward night in this PC's own zone (for Qt too): a
    // local-time editor would show 3:30; the card's shows what was typed.
    const kf_test::EnvGuard qt_zone("TZ", "America/Chicago");
    ::tzset();
    make_card();
    struct Case {
        stamp_engine::LocalTime t;
        const char* shown;
    };
    for (const Case c : {Case{wall(2024, 3, 10, 2, 30, 0), "03/10/2024  2:30:00 AM"},
                         Case{wall(2024, 11, 3, 1, 30, 0), "11/03/2024  1:30:00 AM"}}) {
        v().dt_edit->setDateTime(kronoframe::qdt_from_naive(c.t));
        EXPECT_EQ(kronoframe::naive_from_qdt(v().dt_edit->dateTime()), c.t);
        EXPECT_EQ(v().dt_edit->text(), L(c.shown));
    }
    // One ampersand on the button, and no keyboard mnemonic.
    EXPECT_EQ(v().rb_custom->text(), L("Custom date && time"));
    EXPECT_TRUE(v().rb_custom->shortcut().isEmpty());
    card.reset();
    ::unsetenv("TZ");
    ::tzset();
}

TEST_F(StartCardTest, NothingSelected) {
    add({"tokyo.mp4"});
    ASSERT_EQ(v().start_label->objectName(), L("startWarn"));
    files.remove(0);
    EXPECT_EQ(v().start_label->text(), L("Add a video or photo to see its start time."));
    EXPECT_EQ(v().start_label->objectName(), L("startInfo"));
    EXPECT_EQ(v().zone_lbl->text(), L("Time zone: America/Chicago (this PC)"));
    EXPECT_EQ(v().zone_lbl->objectName(), L("zoneInfo"));
    EXPECT_TRUE(v().rb_video->isChecked());
    for (QWidget* c : {static_cast<QWidget*>(v().rb_video), static_cast<QWidget*>(v().rb_custom),
                       static_cast<QWidget*>(v().dt_edit)})
        EXPECT_FALSE(c->isEnabled());
    for (QWidget* c : {v().shift_row, static_cast<QWidget*>(v().chk_shift_all), static_cast<QWidget*>(v().cb_fold),
                       v().fps_row, static_cast<QWidget*>(v().btn_custom_all)})
        EXPECT_FALSE(shown(c));
}

// Regression: the empty card's editor showed a date of its own, the
// editor's first value (12/31/1999 or 01/01/2000, by the PC's zone).
TEST_F(StartCardTest, TheEditorShowsNoDateOfItsOwn) {
    const QString dash = QString(QChar(0x2014));
    EXPECT_EQ(v().dt_edit->text(), dash) << "nothing listed";
    const auto a = unread("a.mp4");
    files.append({a});
    files.select(0);
    EXPECT_EQ(v().dt_edit->text(), dash) << "being read";
    read(a);
    EXPECT_EQ(v().dt_edit->text(), L("05/01/2024  3:04:05 PM"));
    files.append({unread("b.mp4")});
    files.select(1);
    EXPECT_EQ(v().dt_edit->text(), dash) << "another file, being read";
    files.clear();
    EXPECT_EQ(v().dt_edit->text(), dash) << "the list emptied";
}

TEST_F(StartCardTest, AFileBeingReadFillsInByItself) {
    const auto a = unread("a.mp4");
    files.append({a});
    files.select(0);
    EXPECT_EQ(v().start_label->text(), L("Reading the file..."));
    EXPECT_FALSE(v().rb_video->isEnabled());
    read(a);
    EXPECT_EQ(v().start_label->text(),
              L("<b>Clock starts:</b> Wed May 1, 2024  3:04:05 PM CDT<br><b>From:</b> Video metadata creation time "
                "(UTC, converted to local)"));
    EXPECT_TRUE(v().rb_video->isEnabled());
    EXPECT_FALSE(v().dt_edit->isEnabled()) << "the editor is for a custom time";
    EXPECT_EQ(kronoframe::naive_from_qdt(v().dt_edit->dateTime()), wall(2024, 5, 1, 15, 4, 5));
    EXPECT_TRUE(shown(v().shift_row));
    EXPECT_TRUE(shown(v().chk_shift_all));
    EXPECT_FALSE(shown(v().btn_custom_all));
}

TEST_F(StartCardTest, WarningsAndTheZoneLine) {
    add({"tokyo.mp4", "IMG_20240501_150405.mp4"});
    select(0);
    EXPECT_EQ(v().start_label->objectName(), L("startWarn"));
    EXPECT_TRUE(v().start_label->text().contains(L("<br><b>Other time zone: UTC+09:00</b>")));
    EXPECT_EQ(v().zone_lbl->text(), L("Time zone: UTC+09:00 - where the video was recorded, NOT this PC (America/Chicago)"));
    EXPECT_EQ(v().zone_lbl->objectName(), L("zoneWarn"));
    select(1);
    EXPECT_TRUE(v().start_label->text().contains(L("<b>Please confirm:</b>")));
    EXPECT_EQ(v().zone_lbl->objectName(), L("zoneInfo"));
    // In Custom mode the guess is the user's own time: no warning from it.
    v().rb_custom->setChecked(true);
    EXPECT_EQ(v().start_label->objectName(), L("startInfo"));
    EXPECT_FALSE(v().start_label->text().contains(L("Please confirm")));
}

TEST_F(StartCardTest, TypedTimesOnDaylightSavingNights) {
    add({"a.mp4"});
    v().rb_custom->setChecked(true);
    EXPECT_TRUE(v().dt_edit->isEnabled());
    int fold_calls = 0;
    QObject::connect(v().cb_fold, &QComboBox::currentIndexChanged, v().cb_fold, [&](int) { ++fold_calls; });

    v().dt_edit->setDateTime(kronoframe::qdt_from_naive(wall(2024, 11, 3, 1, 30, 0)));
    EXPECT_EQ(cur().custom_naive, wall(2024, 11, 3, 1, 30, 0));
    EXPECT_EQ(cur().fold, 0);
    ASSERT_TRUE(shown(v().cb_fold));
    ASSERT_EQ(v().cb_fold->count(), 2);
    EXPECT_EQ(v().cb_fold->itemText(0), L("First 1:30:00 AM (CDT, before the clocks went back)"));
    EXPECT_EQ(v().cb_fold->itemText(1), L("Second 1:30:00 AM (CST, after the clocks went back)"));
    v().cb_fold->setCurrentIndex(1);
    EXPECT_EQ(cur().fold, 1);
    EXPECT_EQ(cur().start()->start.utc, kf_test::utc(2024, 11, 3, 7, 30, 0));
    EXPECT_TRUE(v().start_label->text().endsWith(L("<br>This time happens twice (clocks went back) - choose which one above.")));
    EXPECT_EQ(v().start_label->objectName(), L("startInfo"));

    // Selecting the file again loads the second choice without storing it.
    select(-1);
    fold_calls = 0;
    select(0);
    EXPECT_EQ(v().cb_fold->currentIndex(), 1);
    EXPECT_EQ(cur().fold, 1);

    // A new typed time starts as the first occurrence again.
    v().dt_edit->setDateTime(kronoframe::qdt_from_naive(wall(2024, 11, 3, 1, 45, 0)));
    EXPECT_EQ(cur().fold, 0);
    // Index -1 (the list cleared) and a time that is not repeated are ignored.
    v()._on_fold(-1);
    EXPECT_EQ(cur().fold, 0);

    v().dt_edit->setDateTime(kronoframe::qdt_from_naive(wall(2024, 3, 10, 2, 30, 0)));
    EXPECT_EQ(v().start_label->text(),
              L("<b>This time does not exist</b> - the clocks jumped forward an hour then. Enter a different time."));
    EXPECT_EQ(v().start_label->objectName(), L("startWarn"));
    EXPECT_FALSE(shown(v().cb_fold));
    EXPECT_EQ(row_text(0), L("\u2068a.mp4\u2069\nInvalid custom start time"));
    // The editor shows the skipped wall time as typed.
    EXPECT_EQ(kronoframe::naive_from_qdt(v().dt_edit->dateTime()), wall(2024, 3, 10, 2, 30, 0));
    v().cb_fold->setCurrentIndex(1);
    EXPECT_EQ(cur().fold, 0) << "no choice for a time that never happens";
}

// Regression: "A" or "P" typed in the AM/PM part of the typed time did
// nothing; only the arrow keys changed it.
TEST_F(StartCardTest, AmOrPmCanBeTyped) {
    add({"a.mp4"});
    v().rb_custom->setChecked(true);
    card->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(card.get()));
    QDateTimeEdit* ed = v().dt_edit;
    // Where the cursor is when the letters come: after "PM" (End), between
    // its letters, or on the part selected as Tab leaves it.
    const std::function<void()> end = [ed] { QTest::keyClick(ed, Qt::Key_End); };
    const std::function<void()> inside = [ed] {
        QTest::keyClick(ed, Qt::Key_End);
        QTest::keyClick(ed, Qt::Key_Left);
    };
    const std::function<void()> selected = [ed] { ed->setSelectedSection(QDateTimeEdit::AmPmSection); };
    const std::function<void()> hour = [ed] { ed->setSelectedSection(QDateTimeEdit::HourSection); };
    struct Case {
        const char* name;
        stamp_engine::LocalTime from;
        std::function<void()> place;
        const char* keys;
        stamp_engine::LocalTime want;
    };
    const auto pm = wall(2024, 5, 1, 15, 4, 5);
    const auto am = wall(2024, 5, 1, 3, 4, 5);
    const std::vector<Case> cases = {
        {"A after the part", pm, end, "A", am},
        {"lower case", pm, end, "a", am},
        {"the whole word", pm, end, "AM", am},
        {"P on a morning", am, end, "P", pm},
        {"between its letters", pm, inside, "a", am},
        {"over the selected part", pm, selected, "A", am},
        {"the half it already is", pm, end, "P", pm},
        {"noon to midnight", wall(2024, 5, 1, 12, 0, 0), end, "a", wall(2024, 5, 1, 0, 0, 0)},
        {"the hour is typed as before", pm, hour, "9", wall(2024, 5, 1, 21, 4, 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ed->setFocus();
        ed->setDateTime(kronoframe::qdt_from_naive(c.from));
        c.place();
        QTest::keyClicks(ed, L(c.keys));
        EXPECT_EQ(kronoframe::naive_from_qdt(ed->dateTime()), c.want) << ed->text().toStdString();
        EXPECT_EQ(cur().custom_naive, c.want);
    }
}

TEST_F(StartCardTest, SwitchingModesKeepsTheTypedTimeAndSeedsFromTheCorrectedStart) {
    add({"a.mp4", "b.mp4"});
    select(0);
    // A correction in video mode, then Custom: the seed and the editor both
    // show the corrected start.
    v().sp_shift->setValue(1);
    EXPECT_EQ(cur().shift_min, 60);
    EXPECT_EQ(kronoframe::naive_from_qdt(v().dt_edit->dateTime()), wall(2024, 5, 1, 16, 4, 5));
    v().rb_custom->setChecked(true);
    ASSERT_TRUE(cur().custom);
    EXPECT_EQ(cur().custom->utc, kf_test::utc(2024, 5, 1, 21, 4, 5));
    EXPECT_EQ(kronoframe::naive_from_qdt(v().dt_edit->dateTime()), wall(2024, 5, 1, 16, 4, 5));
    EXPECT_TRUE(shown(v().btn_custom_all)) << "two files listed";
    EXPECT_FALSE(shown(v().shift_row));

    // Back to video, a new correction, Custom again: a new seed.
    v().rb_video->setChecked(true);
    v().sp_shift_min->setValue(-20);
    EXPECT_EQ(cur().shift_min, 40);
    EXPECT_EQ(kronoframe::naive_from_qdt(v().dt_edit->dateTime()), wall(2024, 5, 1, 15, 44, 5));
    v().rb_custom->setChecked(true);
    EXPECT_EQ(cur().custom->utc, kf_test::utc(2024, 5, 1, 20, 44, 5));

    // A typed time survives the way to video mode and back.
    v().dt_edit->setDateTime(kronoframe::qdt_from_naive(wall(2024, 11, 3, 1, 30, 0)));
    v().cb_fold->setCurrentIndex(1);
    v().rb_video->setChecked(true);
    EXPECT_EQ(kronoframe::naive_from_qdt(v().dt_edit->dateTime()), wall(2024, 5, 1, 15, 44, 5))
        << "video mode shows the video's start";
    v().rb_custom->setChecked(true);
    EXPECT_EQ(kronoframe::naive_from_qdt(v().dt_edit->dateTime()), wall(2024, 11, 3, 1, 30, 0));
    EXPECT_EQ(cur().fold, 1);
    EXPECT_EQ(v().cb_fold->currentIndex(), 1);
}

TEST_F(StartCardTest, EveryEditIsAnnouncedOnceTheRecordHoldsIt) {
    // The window's preview and rows follow the record: each edit must have
    // reached it before the touch and the signal that tell of it.
    add({"a.mp4", "b.mp4"});
    select(0);
    struct Seen {
        int shift_min;
        QString mode;
    };
    std::vector<Seen> touched;
    std::vector<Seen> edited;
    QObject::connect(&files, &FileList::changed, card.get(), [&](const std::shared_ptr<FileItem>& it) {
        if (it == files.current()) touched.push_back({it->shift_min, it->mode});
    });
    QObject::connect(card.get(), &StartTimeCard::edited, card.get(),
                     [&](const std::shared_ptr<FileItem>& it) { edited.push_back({it->shift_min, it->mode}); });
    v().sp_shift->setValue(2);
    v().rb_custom->setChecked(true);
    ASSERT_EQ(touched.size(), 2u);
    ASSERT_EQ(edited.size(), 2u);
    for (const auto& seen : {touched, edited}) {
        EXPECT_EQ(seen[0].shift_min, 120);
        EXPECT_EQ(seen[0].mode, L("video"));
        EXPECT_EQ(seen[1].mode, L("custom"));
    }
    EXPECT_EQ(files.at(1)->shift_min, 0) << "the other file keeps its own";
}

TEST_F(StartCardTest, OneCustomTimeForAllFiles) {
    fake.fails(L("bad.mp4"), stamp_engine::ValueError(L("broken")));
    add({"tokyo.mp4", "a.mp4", "bad.mp4"});
    files.append({unread("late.mp4")});  // still being read
    select(0);
    v().rb_custom->setChecked(true);
    // 2:30 on 10 March exists in Tokyo, not in Chicago.
    v().dt_edit->setDateTime(kronoframe::qdt_from_naive(wall(2024, 3, 10, 2, 30, 0)));
    said = L("before");
    int touched = 0;
    QObject::connect(&files, &FileList::changed, card.get(), [&] { ++touched; });
    v().btn_custom_all->click();
    EXPECT_EQ(said, L("before")) << "no status text";
    EXPECT_EQ(files.at(1)->mode, L("custom"));
    EXPECT_EQ(files.at(1)->custom_naive, wall(2024, 3, 10, 2, 30, 0));
    EXPECT_EQ(row_text(1), L("\u2068a.mp4\u2069\nInvalid custom start time"));
    EXPECT_EQ(files.at(0)->start()->start.utc, kf_test::utc(2024, 3, 9, 17, 30, 0));
    EXPECT_EQ(files.at(2)->mode, L("video")) << "unreadable: skipped";
    EXPECT_EQ(files.at(3)->mode, L("video")) << "still being read: skipped";
    EXPECT_EQ(touched, 2) << "each changed record is announced";
}

TEST_F(StartCardTest, FrameRateOfARawStream) {
    add({"cam.264", "a.mp4"});
    select(0);
    ASSERT_TRUE(shown(v().fps_row));
    EXPECT_EQ(v().lbl_fps->text(), L("Frame rate (NOT in the file - 25 assumed):"));
    EXPECT_DOUBLE_EQ(v().sp_fps->value(), 25.0);
    EXPECT_EQ(v().start_label->objectName(), L("startWarn"));
    // The same number as an assumed rate: read again, now the user's.
    v().btn_fps->click();
    EXPECT_EQ(files.at(0)->status, L("Reading..."));
    EXPECT_EQ(v().start_label->text(), L("Reading the file..."));
    ASSERT_EQ(rereads.size(), 1u);
    EXPECT_EQ(rereads[0], files.at(0));
    read(rereads[0]);
    EXPECT_EQ(files.at(0)->fps_override, 25.0);
    EXPECT_EQ(v().lbl_fps->text(), L("Frame rate (set by you):"));
    EXPECT_EQ(v().start_label->objectName(), L("startInfo"));
    // The same rate again, or under 0.0005 away: nothing.
    v().sp_fps->setValue(25.0004);
    v().btn_fps->click();
    EXPECT_EQ(rereads.size(), 1u);
    v().sp_fps->setValue(29.97);
    v().btn_fps->click();
    ASSERT_EQ(rereads.size(), 2u);
    read(rereads[1]);
    EXPECT_EQ(files.at(0)->info->fps, 29.97);
    // Not a raw stream: no row, and Apply does nothing.
    select(1);
    EXPECT_FALSE(shown(v().fps_row));
    v()._apply_fps();
    EXPECT_EQ(files.at(1)->status, L("Ready"));
    EXPECT_EQ(rereads.size(), 2u);
}

TEST_F(StartCardTest, CorrectionBoxesAndAllFiles) {
    add({"a.mp4", "b.mp4", "c.mp4", "d.mp4"});
    select(0);
    // +1 hour with -20 minutes is 40 minutes.
    v().sp_shift->setValue(1);
    v().sp_shift_min->setValue(-20);
    EXPECT_EQ(cur().shift_min, 40);
    select(1);
    EXPECT_EQ(v()._shift_box_total(), 0);
    select(0);
    EXPECT_EQ(v().sp_shift->text(), L("No change"));
    EXPECT_EQ(v().sp_shift_min->text(), L("+40 min"));
    EXPECT_EQ(row_text(0), L("\u2068a.mp4\u2069"));
    EXPECT_TRUE(kronoframe::row_view(*files.at(0)).tooltip.endsWith(L("(video, camera clock +40 minutes)")));

    // Setting the boxes from code stores nothing and says nothing.
    said = L("quiet");
    v()._set_shift_boxes(-90);
    EXPECT_EQ(v().sp_shift->text(), L("-1 hour"));
    EXPECT_EQ(v().sp_shift_min->text(), L("-30 min"));
    EXPECT_EQ(cur().shift_min, 40);
    EXPECT_EQ(said, L("quiet"));
    v()._set_shift_boxes(1439);
    EXPECT_EQ(v()._shift_box_total(), 1439);
    v()._set_shift_boxes(40);

    // One file in Custom mode, then the correction for all.
    select(3);
    v().rb_custom->setChecked(true);
    select(0);
    v().chk_shift_all->setChecked(true);
    EXPECT_EQ(said, L("Camera clock moved +40 minutes on 3 files (and any you add next). 1 video uses a "
                      "Custom time and keeps it."));
    for (const auto& it : files.items()) EXPECT_EQ(it->shift_min, 40);
    EXPECT_EQ(files.at(3)->start()->key, L("custom")) << "a Custom time is kept";
    v().sp_shift->setValue(2);
    EXPECT_EQ(said, L("Camera clock moved +2 hours 40 minutes on 3 files (and any you add next). 1 "
                      "video uses a Custom time and keeps it."));
    EXPECT_EQ(files.at(2)->shift_min, 160);
    EXPECT_EQ(files.default_shift(), 160) << "the list keeps it for files added later";

    v().chk_shift_all->setChecked(false);
    EXPECT_EQ(said, L("Camera clock correction now applies to the selected video only (the others keep theirs)."));
    EXPECT_EQ(files.default_shift(), 0);
    EXPECT_EQ(files.at(1)->shift_min, 160);

    // A change while the selected file is in Custom mode is ignored.
    select(3);
    v()._on_shift();
    EXPECT_EQ(cur().shift_min, 160);
}

// Regression: the wheel turned over the card on the way down the pane
// changed the correction, the frame rate or the typed time under it.
// The hours box told of a report whatever the settings, and reports are
// off unless the settings turn them on.
TEST_F(StartCardTest, TheCorrectionsTipNamesTheReportOnlyWhileReportsAreOn) {
    const QString report = L("The correction is written in the report.");
    const auto tip = [&] { return view(*card).sp_shift->toolTip(); };
    EXPECT_FALSE(tip().contains(report)) << "a new card, reports off";
    EXPECT_TRUE(tip().startsWith(L("The hours part of the correction"))) << tip().toStdString();
    stamp_engine::StampSettings st;
    for (const bool on : {true, false, true}) {
        st.report = on;
        card->set_settings(st);
        EXPECT_EQ(tip().contains(report), on) << tip().toStdString();
        EXPECT_TRUE(tip().startsWith(L("The hours part of the correction")));
    }
}

TEST_F(StartCardTest, TheWheelLeavesAnUnfocusedBoxAsItIs) {
    add({"cam.264"});
    card->show();
    QCoreApplication::processEvents();
    if (QWidget* f = QApplication::focusWidget()) f->clearFocus();
    const auto turn = [](QWidget* box) {
        SCOPED_TRACE(box->metaObject()->className());
        ASSERT_TRUE(box->isEnabled());
        ASSERT_TRUE(box->isVisible());
        EXPECT_FALSE(kf_test::wheel_notch(box));
    };
    // The file's own start: the correction and the frame rate.
    for (QWidget* box : {static_cast<QWidget*>(v().sp_shift), static_cast<QWidget*>(v().sp_shift_min),
                         static_cast<QWidget*>(v().sp_fps)})
        turn(box);
    EXPECT_EQ(cur().shift_min, 0);
    EXPECT_DOUBLE_EQ(v().sp_fps->value(), 25.0);
    // A typed time in the repeated hour: the editor and the choice.
    v().rb_custom->setChecked(true);
    v().dt_edit->setDateTime(kronoframe::qdt_from_naive(wall(2024, 11, 3, 1, 30, 0)));
    for (QWidget* box : {static_cast<QWidget*>(v().dt_edit), static_cast<QWidget*>(v().cb_fold)}) turn(box);
    EXPECT_EQ(cur().custom_naive, wall(2024, 11, 3, 1, 30, 0));
    EXPECT_EQ(cur().fold, 0);
}

TEST_F(StartCardTest, ShiftToAllWordsForEachCount) {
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
    for (const Case& c : cases) {
        FileList list;
        StartTimeCard one(list);
        QString text;
        QObject::connect(&one, &StartTimeCard::status, &one, [&](const QString& s) { text = s; });
        FileList::Records records;
        for (int i = 0; i < c.files; ++i) {
            auto it = std::make_shared<FileItem>(L("/v/") + QString::number(i) + L(".mp4"));
            if (i >= c.files - c.custom) it->mode = L("custom");
            records.push_back(it);
        }
        list.append(records);
        list.select(0);
        list.at(0)->shift_min = c.mins;
        view(one)._shift_to_all();
        EXPECT_EQ(text, L(c.want));
        EXPECT_EQ(list.default_shift(), c.mins);
    }
}

TEST_F(StartCardTest, ARunDisablesTheCardWithoutHidingAnything) {
    add({"cam.264", "b.mp4"});
    select(0);
    v().rb_custom->setChecked(true);
    card->set_busy(true);
    for (QWidget* c : {static_cast<QWidget*>(v().rb_video), static_cast<QWidget*>(v().rb_custom),
                       static_cast<QWidget*>(v().dt_edit), static_cast<QWidget*>(v().btn_custom_all),
                       static_cast<QWidget*>(v().sp_shift), static_cast<QWidget*>(v().cb_fold)})
        EXPECT_FALSE(c->isEnabled());
    EXPECT_TRUE(shown(v().btn_custom_all));
    EXPECT_TRUE(v().btn_fps->isEnabled()) << "Apply follows the run only when the row is filled";
    select(1);
    select(0);
    EXPECT_FALSE(v().btn_fps->isEnabled());
    // Edits are refused meanwhile.
    v()._custom_to_all();
    EXPECT_EQ(files.at(1)->mode, L("video"));
    card->set_busy(false);
    EXPECT_TRUE(v().rb_video->isEnabled());
}

TEST_F(StartCardTest, ARunsProgressLeavesTheCardAsItWasUntilTheRunEnds) {
    // The run reports on the current file many times a second; the card
    // shows none of it, and Apply keeps the state the run found.
    add({"cam.264"});
    select(0);
    card->set_busy(true);
    files.at(0)->status = L("Working... 40%");
    files.touch(files.at(0));
    EXPECT_TRUE(v().btn_fps->isEnabled());
    // What changed meanwhile is shown when the run has ended.
    files.at(0)->mode = L("custom");
    files.at(0)->custom_naive = wall(2024, 7, 4, 9, 0, 0);
    files.touch(files.at(0));
    EXPECT_TRUE(v().rb_video->isChecked());
    card->set_busy(false);
    EXPECT_TRUE(v().rb_custom->isChecked());
    EXPECT_EQ(kronoframe::naive_from_qdt(v().dt_edit->dateTime()), wall(2024, 7, 4, 9, 0, 0));
    EXPECT_TRUE(v().btn_fps->isEnabled());
}

TEST_F(StartCardTest, TheOfferOfOneTimeForAllFollowsTheListsLength) {
    add({"a.mp4"});
    v().rb_custom->setChecked(true);
    EXPECT_FALSE(shown(v().btn_custom_all)) << "one file";
    files.append({unread("b.mp4")});
    EXPECT_TRUE(shown(v().btn_custom_all));
    files.remove(1);
    EXPECT_FALSE(shown(v().btn_custom_all));
}

}  // namespace
