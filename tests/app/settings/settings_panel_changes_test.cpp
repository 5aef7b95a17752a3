// test-labels: gui
// The stamp settings panel on its own, on Qt's offscreen platform, as the
// user changes it: the start of a manual size, the enabling rules, a click
// on the grid, saving and telling on every change, the output folder, and
// what the window tells it: the join box, the encoder line and the note
// while a run holds its settings.
#include "app/settings/settings_panel.h"

#include "settings_panel_fixture.h"
#include "stamp_engine/stamp/fonts.h"
#include "app/wheel_notch.h"
#include "support/modal_watch.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QClipboard>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

namespace {

using kf_test::SettingsPanelTest;
using kronoframe::SettingsPanel;
using kronoframe::SettingsPanelTestAccess;
using stamp_engine::StampSettings;

QString L(const char* s) { return QString::fromUtf8(s); }

TEST_F(SettingsPanelTest, SwitchingAutoOffStartsAtTheSizeAutoDrew) {
    StampSettings auto_size;
    auto_size.font_size = 0;
    const std::int64_t hd = stamp_engine::auto_font_size(auto_size, 1920, 1080);
    ASSERT_GE(hd, 14);
    files.append({record("a.mp4", QSize(1920, 1080)), record("huge.mp4", QSize(20000, 10000)),
                  record("slow.mp4", std::nullopt)});
    struct Case {
        const char* name;
        int row;
        int shown;
    };
    for (const Case& c : {Case{"nothing selected", -1, 48}, Case{"a 1920x1080 video", 0, int(hd)},
                          Case{"beyond the box", 1, 300}, Case{"a file still being read", 2, 48}}) {
        SCOPED_TRACE(c.name);
        StampSettings manual;
        manual.font_size = 48;
        v()._apply_settings(manual);
        v().chk_auto->setChecked(true);
        files.select(c.row);
        v().chk_auto->setChecked(false);
        EXPECT_EQ(v().sp_size->value(), c.shown);
        EXPECT_TRUE(v().sp_size->isEnabled());
        EXPECT_EQ(saved_record().font_size, c.shown) << "saved at once, with the new size";
        EXPECT_FALSE(v()._loading);
    }
}

// Regression: with Auto on, the greyed size box said "32 px" while the
// stamp was drawn at 14 px. While Auto is on the box shows the size the
// stamp is drawn at on the selected file's frame, following the selection,
// the file's reading and the settings the size depends on; with no frame
// known it keeps the number it had. Nothing of it is saved: Auto is.
TEST_F(SettingsPanelTest, TheAutoSizeShowsTheSizeDrawn) {
    const auto drawn = [](StampSettings st, int w, int h) {
        st.font_size = 0;
        return int(stamp_engine::auto_font_size(st, w, h));
    };
    auto photo = record("p.jpg", QSize(4000, 3000));
    {
        stamp_engine::MediaInfo m = *photo->info;
        m.fmt_name = L("photo");
        photo->info = std::make_shared<const stamp_engine::MediaInfo>(m);
    }
    const auto slow = record("slow.mp4", std::nullopt);
    files.append({record("a.mp4", QSize(1920, 1080)), record("small.mp4", QSize(640, 360)), photo, slow});
    StampSettings manual;
    manual.font_size = 48;
    v()._apply_settings(manual);
    v().chk_auto->setChecked(true);
    const std::size_t told_before = told.size();
    struct Case {
        const char* name;
        int row;
        int shown;
    };
    const StampSettings now = v().collect();
    for (const Case& c : {Case{"nothing selected", -1, 48}, Case{"a 1920x1080 video", 0, drawn(now, 1920, 1080)},
                          Case{"a 640x360 video", 1, drawn(now, 640, 360)},
                          Case{"a photo", 2, drawn(now, 4000, 3000)}, Case{"a file still being read", 3, 48}}) {
        SCOPED_TRACE(c.name);
        files.select(c.row);
        EXPECT_EQ(v().sp_size->value(), c.shown);
        EXPECT_FALSE(v().sp_size->isEnabled());
    }
    ASSERT_NE(drawn(now, 1920, 1080), drawn(now, 640, 360)) << "the sizes differ";
    EXPECT_EQ(told.size(), told_before) << "a selection is no change of the settings";
    EXPECT_EQ(saved_record().font_size, 0);

    // The file read: its frame's size.
    files.select(3);
    stamp_engine::MediaInfo m = kf_test::video_info(slow->path);
    m.width = 640;
    m.height = 360;
    slow->info = std::make_shared<const stamp_engine::MediaInfo>(m);
    files.touch(slow);
    EXPECT_EQ(v().sp_size->value(), drawn(now, 640, 360));

    // A wide margin above and below leaves less room for the lines.
    files.select(0);
    v().sp_my->setValue(450);
    ASSERT_LT(drawn(v().collect(), 1920, 1080), drawn(now, 1920, 1080));
    EXPECT_EQ(v().sp_size->value(), drawn(v().collect(), 1920, 1080));
    EXPECT_EQ(saved_record().font_size, 0);
    EXPECT_EQ(saved_record().margin_y, 450);

    // Switched off, the size drawn is where the manual size starts.
    const int shown = v().sp_size->value();
    v().chk_auto->setChecked(false);
    EXPECT_EQ(v().sp_size->value(), shown);
    EXPECT_EQ(saved_record().font_size, shown);
}

TEST_F(SettingsPanelTest, EnablingRulesFollowTheMotion) {
    const QString moving_tip = L("The stamp is set to move. Click a square to fix it in that spot.");
    const QString fixed_tip = L("Click a square to place the stamp in that corner, edge or centre.");
    struct Case {
        const char* motion;
        const char* caption;
        bool moving;
    };
    for (const Case c : {Case{"fixed", "Interval", false}, Case{"random", "Jump every", true},
                         Case{"move_h", "Cross in", true}, Case{"move_v", "Cross in", true},
                         Case{"move_d", "Cross in", true}}) {
        SCOPED_TRACE(c.motion);
        v().cb_motion->setCurrentIndex(v().cb_motion->findData(L(c.motion)));
        EXPECT_EQ(v().sp_interval->isEnabled(), c.moving);
        EXPECT_EQ(v().lbl_interval->text(), L(c.caption));
        EXPECT_EQ(v().pos_grid->dimmed(), c.moving);
        EXPECT_EQ(!v().lbl_pos_hint->isHidden(), c.moving);
        EXPECT_EQ(v().pos_grid->toolTip(), c.moving ? moving_tip : fixed_tip);
        EXPECT_TRUE(v().pos_grid->isEnabled()) << "dimmed is a look, not a lock";
        EXPECT_EQ(saved_record().motion, L(c.motion));
    }
    // The other dependants.
    v().chk_outline->setChecked(false);
    EXPECT_FALSE(v().btn_outline_color->isEnabled());
    v().chk_outline->setChecked(true);
    EXPECT_TRUE(v().btn_outline_color->isEnabled());
    v().rb_folder->setChecked(true);
    EXPECT_TRUE(v().ed_folder->isEnabled());
    EXPECT_TRUE(v().btn_browse->isEnabled());
}

TEST_F(SettingsPanelTest, AClickOnTheGrid) {
    struct Case {
        const char* name;
        const char* motion;
        const char* position;
        const char* clicked;
        const char* motion_after;
        const char* position_after;
        bool saves;
    };
    for (const Case& c : {
             Case{"moving, another square", "random", "bl", "tr", "fixed", "tr", true},
             Case{"moving, its own square", "move_h", "bl", "bl", "fixed", "bl", true},
             Case{"fixed, another square", "fixed", "bl", "c", "fixed", "c", true},
             Case{"fixed, its own square", "fixed", "c", "c", "fixed", "c", false},
         }) {
        SCOPED_TRACE(c.name);
        StampSettings s;
        s.motion = L(c.motion);
        s.position = L(c.position);
        v()._apply_settings(s);
        store->remove(L("stamp"));
        press(v().pos_grid, v().pos_grid->cell_center(L(c.clicked)));
        EXPECT_EQ(v().cb_motion->currentData().toString(), L(c.motion_after));
        EXPECT_EQ(v().pos_grid->value(), L(c.position_after));
        EXPECT_EQ(store->contains(L("stamp")), c.saves);
        if (c.saves) {
            EXPECT_EQ(saved_record().motion, L(c.motion_after));
            EXPECT_EQ(saved_record().position, L(c.position_after));
            EXPECT_FALSE(v().pos_grid->dimmed());
        }
    }
}

TEST_F(SettingsPanelTest, EveryChangeSavesAtOnceAndThenTellsTheRecord) {
    struct Case {
        const char* name;
        std::function<void()> change;
        std::function<bool(const StampSettings&)> saved;
    };
    const std::vector<Case> cases = {
        {"date list", [&] { v().cb_date->setCurrentIndex(v().cb_date->findData(L("ymd_dash"))); },
         [](const StampSettings& s) { return s.date_fmt == u"ymd_dash"; }},
        {"time list", [&] { v().cb_time->setCurrentIndex(v().cb_time->findData(L("none"))); },
         [](const StampSettings& s) { return s.time_fmt == u"none"; }},
        {"style list", [&] { v().cb_style->setCurrentIndex(0); },
         [](const StampSettings& s) { return s.font_style == u"Normal"; }},
        {"margin", [&] { v().sp_mx->setValue(33); }, [](const StampSettings& s) { return s.margin_x == 33; }},
        {"interval", [&] { v().sp_interval->setValue(7.5); }, [](const StampSettings& s) { return s.interval == 7.5; }},
        {"shadow", [&] { v().chk_shadow->setChecked(true); }, [](const StampSettings& s) { return s.shadow; }},
        {"text colour", [&] { v().btn_color->set_color(L("#ffff00"), true); },
         [](const StampSettings& s) { return s.color == u"#FFFF00"; }},
        {"outline colour", [&] { v().btn_outline_color->set_color(L("#0000ff"), true); },
         [](const StampSettings& s) { return s.outline_color == u"#0000FF"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        told.clear();
        // What was saved when the record was told.
        QString saved_when_told;
        const QMetaObject::Connection seen = QObject::connect(
            panel.get(), &SettingsPanel::changed, panel.get(), [&](const StampSettings&) { saved_when_told = saved(); });
        c.change();
        QObject::disconnect(seen);
        EXPECT_TRUE(c.saved(saved_record()));
        EXPECT_EQ(v().st, saved_record());
        ASSERT_EQ(told.size(), 1u) << "one change, told once";
        EXPECT_EQ(told[0], saved_record());
        EXPECT_EQ(saved_when_told, saved()) << "told after it was saved";
    }
}

// Regression: the wheel turned over Font or Style on the way down the
// panel swapped the font or made Bold Normal, silently.
TEST_F(SettingsPanelTest, TheWheelLeavesAnUnfocusedBoxAsItIs) {
    // The size and interval boxes take part too.
    v().chk_auto->setChecked(false);
    v().cb_motion->setCurrentIndex(1);
    panel->show();
    QCoreApplication::processEvents();
    if (QWidget* f = QApplication::focusWidget()) f->clearFocus();
    QList<QWidget*> boxes;
    for (QComboBox* b : panel->findChildren<QComboBox*>()) boxes << b;
    for (QAbstractSpinBox* b : panel->findChildren<QAbstractSpinBox*>()) boxes << b;
    ASSERT_EQ(boxes.size(), 9) << "five lists, four number boxes";
    // Each one away from its ends, so a turn either way would change it.
    v().cb_style->setCurrentIndex(1);
    if (v().cb_font->count() > 2) v().cb_font->setCurrentIndex(1);
    const StampSettings before = v().collect();
    told.clear();
    for (QWidget* box : boxes) {
        SCOPED_TRACE(box->metaObject()->className());
        ASSERT_TRUE(box->isEnabled());
        EXPECT_FALSE(kf_test::wheel_notch(box));
    }
    EXPECT_EQ(v().collect(), before);
    EXPECT_TRUE(told.empty());
}

TEST_F(SettingsPanelTest, TheOutputFolder) {
    const QString out = dir_.file(L("out"));
    ASSERT_TRUE(QDir().mkpath(out));
    const QString last = dir_.file(L("last"));
    ASSERT_TRUE(QDir().mkpath(last));
    struct Case {
        const char* name;
        QString field;      // before the button is pressed
        QString last_dir;   // the store's
        QString chosen;     // empty: the dialog is cancelled
        QString opened_at;  // the dialog's folder
        QString field_after;
    };
    const std::vector<Case> cases = {
        {"opens at the last folder", QString(), last, out + L("/"), last, out},
        {"opens at the folder shown", out, last, QString(), out, out},
        {"cancelled changes nothing", QString(), last, QString(), last, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StampSettings s;
        s.out_dir = c.field;
        v()._apply_settings(s);
        store->setValue(L("last_dir"), c.last_dir);
        store->remove(L("stamp"));
        told.clear();
        QString opened, title;
        kf_test::ModalWatch watch([&](QWidget* wd) {
            auto* d = qobject_cast<QFileDialog*>(wd);
            if (!d) return;
            opened = d->directory().absolutePath();
            title = d->windowTitle();
            if (c.chosen.isEmpty()) {
                d->reject();
            } else {
                // Into the folder, then accept it as the current one: a
                // typed name would be looked up in a listing that a busy
                // machine may not have read yet, and the dialog would then
                // stop on a "not found" box of its own.
                d->setDirectory(c.chosen);
                static_cast<QDialog*>(d)->accept();
            }
        });
        v()._browse_out();
        EXPECT_EQ(opened, c.opened_at);
        EXPECT_EQ(title, L("Save stamped videos in"));
        EXPECT_EQ(v().ed_folder->text(), c.field_after);
        EXPECT_EQ(store->value(L("last_dir")).toString(), c.last_dir) << "the chooser never writes last_dir";
        if (c.chosen.isEmpty()) {
            EXPECT_FALSE(store->contains(L("stamp")));
            EXPECT_TRUE(told.empty());
        } else {
            EXPECT_TRUE(v().rb_folder->isChecked());
            EXPECT_EQ(saved_record().out_dir, c.field_after);
            ASSERT_FALSE(told.empty());
            EXPECT_EQ(told.back().out_dir, c.field_after);
        }
    }
}

// Regression: "This folder:" took the focus like a field and ignored what
// was typed or pasted into it. A typed folder is taken as Browse's choice
// is: an existing folder, by its full path, in normal form. Regression: a
// refused one was wiped from the field; it stays there for the user to
// correct, while the folder in use stays the one the run takes and Start
// says why.
TEST_F(SettingsPanelTest, AFolderCanBeTypedOrPasted) {
    const QString out = dir_.file(L("out"));
    const QString other = dir_.file(L("other"));
    ASSERT_TRUE(QDir().mkpath(out));
    ASSERT_TRUE(QDir().mkpath(other));
    const QString file = kf_test::write_file(dir_.file(L("clip.mp4")), "");
    QString said;
    QObject::connect(panel.get(), &SettingsPanel::status, panel.get(), [&](const QString& s) { said = s; });
    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
    QLineEdit* ed = v().ed_folder;

    enum class How { typed, pasted, left };  // then Return, or the field left
    struct Case {
        const char* name;
        QString in_use;  // the folder before
        How how;
        QString text;
        QString field_after;  // and the folder saved, when taken
        bool taken;
        QString said;
    };
    const QString again = L(". Type the full path of an existing folder, or choose one with Browse.");
    const QString long_folder = out + L("/") + QString(400, QLatin1Char('x')) + L("/gone");
    const std::vector<Case> cases = {
        {"typed", out, How::typed, other, other, true, QString()},
        {"in normal form", other, How::typed, out + L("//./"), out, true, QString()},
        {"pasted with a blank", out, How::pasted, other + L(" "), other, true, QString()},
        {"taken when the field is left", other, How::left, out, out, true, QString()},
        {"a folder that is not there", other, How::typed, out + L("/gone"), out + L("/gone"), false,
         L("\"") + out + L("/gone\" is not a folder") + again},
        {"a file", other, How::typed, file, file, false, L("\"") + file + L("\" is not a folder") + again},
        {"not a full path", other, How::typed, L("out"), L("out"), false, L("\"out\" is not a full path") + again},
        // Quoted shortened in the middle; before, whole, and the reason was
        // cut off the status line.
        {"a very long folder", other, How::pasted, long_folder, long_folder, false,
         L("\"") + long_folder.left(39) + L("...") + long_folder.right(38) + L("\" is not a folder") + again},
        {"emptied: Start asks for one", out, How::typed, QString(), QString(), true, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StampSettings s = v().collect();
        s.out_dir = c.in_use;
        v()._apply_settings(s);
        v().st = s;
        store->setValue(L("stamp"), s.to_json());
        const QString before = saved();
        told.clear();
        said.clear();
        ed->setFocus();
        ed->selectAll();
        if (c.how == How::pasted) {
            QApplication::clipboard()->setText(c.text);
            QTest::keySequence(ed, QKeySequence::Paste);
        } else if (c.text.isEmpty()) {
            QTest::keyClick(ed, Qt::Key_Delete);
        } else {
            QTest::keyClicks(ed, c.text);
        }
        if (c.how == How::left)
            v().rb_folder->setFocus();
        else
            QTest::keyClick(ed, Qt::Key_Return);
        EXPECT_EQ(ed->text(), c.field_after);
        EXPECT_EQ(said, c.said);
        EXPECT_TRUE(v().rb_folder->isChecked());
        if (c.taken) {
            EXPECT_EQ(saved_record().out_dir, c.field_after);
            ASSERT_EQ(told.size(), 1u);
            EXPECT_EQ(told[0].out_dir, c.field_after);
        } else {
            EXPECT_EQ(saved(), before);
            EXPECT_TRUE(told.empty());
            EXPECT_EQ(v().collect().out_dir, c.in_use) << "the folder in use";
            EXPECT_EQ(v().out_dir_refusal(), c.said) << "Start says why";
        }
    }
    EXPECT_EQ(v().out_dir_refusal(), L("Choose a folder to save into.")) << "after the emptied field";
}

// Regression: the sentence that refused a typed folder stayed in the status
// line after a folder was taken. A new refusal withdraws the one before it,
// and taking a folder (typed, browsed for, the folder in use typed again,
// or the field emptied) withdraws the last; the same refusal met again
// says nothing new.
TEST_F(SettingsPanelTest, ARefusedFolderIsWithdrawnOnceAFolderIsTaken) {
    const QString out = dir_.file(L("out"));
    const QString other = dir_.file(L("other"));
    ASSERT_TRUE(QDir().mkpath(out));
    ASSERT_TRUE(QDir().mkpath(other));
    QStringList events;
    QObject::connect(panel.get(), &SettingsPanel::status, panel.get(),
                     [&](const QString& s) { events << L("said ") + s; });
    QObject::connect(panel.get(), &SettingsPanel::status_withdrawn, panel.get(),
                     [&](const QString& s) { events << L("withdrew ") + s; });
    StampSettings s = v().collect();
    s.out_dir = other;
    v()._apply_settings(s);
    v().st = s;
    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
    QLineEdit* ed = v().ed_folder;
    const QString again = L(" Type the full path of an existing folder, or choose one with Browse.");
    const QString gone = L("said \"") + out + L("/gone\" is not a folder.") + again;
    const QString relative = L("said \"rel\" is not a full path.") + again;
    const auto withdrew = [](const QString& said) { return L("withdrew ") + said.mid(5); };
    struct Step {
        const char* name;
        QString typed;  // "browse": Browse chooses `out`
        QStringList events;
    };
    const std::vector<Step> steps = {
        {"refused", out + L("/gone"), {gone}},
        {"the same again", out + L("/gone"), {}},
        {"refused for another reason", L("rel"), {withdrew(gone), relative}},
        {"a folder taken", out, {withdrew(relative)}},
        {"refused", out + L("/gone"), {gone}},
        {"the folder in use typed again", out, {withdrew(gone)}},
        {"refused", out + L("/gone"), {gone}},
        {"emptied", QString(), {withdrew(gone)}},
        {"refused", out + L("/gone"), {gone}},
        {"browsed for", L("browse"), {withdrew(gone)}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        events.clear();
        if (step.typed == u"browse") {
            kf_test::ModalWatch watch([&](QWidget* wd) {
                auto* d = qobject_cast<QFileDialog*>(wd);
                if (!d) return;
                // The dialog opens where the refused folder would be, its
                // name typed in: the user picks a folder instead.
                if (auto* name = d->findChild<QLineEdit*>(L("fileNameEdit"))) name->clear();
                d->setDirectory(out + L("/"));
                static_cast<QDialog*>(d)->accept();
            });
            v()._browse_out();
        } else {
            ed->setFocus();
            ed->selectAll();
            if (step.typed.isEmpty())
                QTest::keyClick(ed, Qt::Key_Delete);
            else
                QTest::keyClicks(ed, step.typed);
            QTest::keyClick(ed, Qt::Key_Return);
        }
        EXPECT_EQ(events, step.events);
    }
}

TEST_F(SettingsPanelTest, ThisFolderWithAnEmptyFieldIsRefused) {
    struct Case {
        bool folder;
        const char* field;
        const char* refusal;
    };
    for (const Case c : {Case{true, "", "Choose a folder to save into."}, Case{true, "/srv/out", ""},
                         Case{false, "", ""}, Case{false, "/srv/out", ""}}) {
        StampSettings s;
        s.out_dir = L(c.field);
        v()._apply_settings(s);
        (c.folder ? v().rb_folder : v().rb_same)->setChecked(true);
        EXPECT_EQ(v().out_dir_refusal(), L(c.refusal)) << c.folder << " " << c.field;
    }
}

// The box may be used only with two videos or more and no run busy; losing
// the second video unticks it for good, a run only holds it as it is.
TEST_F(SettingsPanelTest, TheJoinBoxFollowsTheFilesAndTheRun) {
    struct Case {
        const char* name;
        bool allowed;
        bool busy;
        bool ticked_before;
        bool enabled;
        bool ticked;
        bool wanted;
    };
    for (const Case c : {Case{"two videos, idle, ticked", true, false, true, true, true, true},
                         Case{"two videos, idle, not ticked", true, false, false, true, false, false},
                         Case{"two videos, busy, ticked", true, true, true, false, true, false},
                         Case{"fewer videos, idle, ticked", false, false, true, false, false, false},
                         Case{"fewer videos, busy, ticked", false, true, true, false, false, false}}) {
        SCOPED_TRACE(c.name);
        panel->set_busy(false);
        panel->set_join_allowed(true);
        v().chk_join->setChecked(c.ticked_before);
        panel->set_busy(c.busy);
        panel->set_join_allowed(c.allowed);
        EXPECT_EQ(v().chk_join->isEnabled(), c.enabled);
        EXPECT_EQ(v().chk_join->isChecked(), c.ticked);
        EXPECT_EQ(panel->join_wanted(), c.wanted);
        // The run's end gives the box back as the files allow.
        panel->set_busy(false);
        EXPECT_EQ(v().chk_join->isEnabled(), c.allowed);
        EXPECT_EQ(v().chk_join->isChecked(), c.ticked);
    }
    EXPECT_TRUE(told.empty()) << "the join box is no stamp setting";
}

TEST_F(SettingsPanelTest, TheEncoderLine) {
    const QString failed_style = L("color:#a12a2a;font-weight:600;");
    struct Case {
        const char* text;
        bool failed;
        QString style;
    };
    // A failed test's sentence may quote FFmpeg: never markup.
    for (const Case& c : {Case{"FFmpeg said <b>no</b>", true, failed_style},
                          Case{"Encoder available: CPU (OpenH264) (tested OK)", false, QString()},
                          Case{"OpenH264 is turned off - turn it on in About to stamp videos.", true,
                               failed_style}}) {
        SCOPED_TRACE(c.text);
        panel->set_encoder_line(L(c.text), c.failed);
        EXPECT_EQ(v().lbl_encoder->text(), L(c.text));
        EXPECT_EQ(v().lbl_encoder->textFormat(), Qt::PlainText);
        EXPECT_EQ(v().lbl_encoder->styleSheet(), c.style);
    }
}

// A run stamps with the settings it started with. A change made while one
// is busy is told to be for the next run (the change is still told at once,
// so the preview follows it): only once a change is made, until the run
// ends. Regression: the note sat at the foot of the column, ~360 px below a
// Time box that was changed, on one line with the preview's own note. It
// sits in the title row of the card that was changed, beside the title,
// and no card moves for it.
TEST_F(SettingsPanelTest, ChangesDuringARunAreToldToApplyToTheNextRun) {
    panel->resize(420, 860);
    panel->show();
    const auto settle = [] {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    };
    const auto at = [&](const QWidget* w) {
        settle();
        return w->mapTo(panel.get(), QPoint(0, 0));
    };
    const auto note = [&] { return panel->findChild<QLabel*>(L("runNote")); };
    // The card a control sits in, and its title.
    const auto card_of = [](QWidget* w) {
        while (w && w->objectName() != L("card")) w = w->parentWidget();
        return w;
    };
    const auto title_of = [](QWidget* card) { return card->findChild<QLabel*>(L("cardTitle")); };
    ASSERT_NE(note(), nullptr);
    EXPECT_EQ(note()->text(), L("Changes apply to the next run."));
    EXPECT_TRUE(note()->isHidden()) << "told with no run busy";
    const QPoint save_at = at(v().rb_same);
    const QPoint font_at = at(v().cb_font);
    const QPoint time_at = at(v().cb_time);

    panel->set_busy(true);
    EXPECT_TRUE(note()->isHidden()) << "told before anything was changed";
    struct Case {
        const char* name;
        QWidget* control;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"the text colour", v().btn_color, [&] { v().btn_color->set_color(L("#ff0000"), true); }},
        {"the time", v().cb_time, [&] { v().cb_time->setCurrentIndex(v().cb_time->currentIndex() == 0 ? 1 : 0); }},
        {"the folder", v().rb_same, [&] { v().rb_folder->setChecked(true); }},
    };
    std::size_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        ASSERT_EQ(told.size(), ++n) << "the preview follows the panel";
        ASSERT_FALSE(note()->isHidden()) << "a change during the run went without a word";
        settle();
        QWidget* card = card_of(c.control);
        ASSERT_NE(card, nullptr);
        EXPECT_TRUE(card->isAncestorOf(note())) << "not in the card that was changed";
        // On the title's line, to its right, above the change.
        const QRect title(at(title_of(card)), title_of(card)->size());
        const QRect shown(at(note()), note()->size());
        EXPECT_TRUE(shown.top() < title.center().y() && title.center().y() < shown.bottom()) << "not on the title's line";
        EXPECT_GE(shown.left(), title.right());
        EXPECT_LE(shown.right(), at(card).x() + card->width());
        EXPECT_LT(shown.bottom(), at(c.control).y());
        EXPECT_EQ(at(v().rb_same), save_at) << "the cards moved for the note";
        EXPECT_EQ(at(v().cb_font), font_at) << "the cards moved for the note";
        EXPECT_EQ(at(v().cb_time), time_at) << "the cards moved for the note";
    }
    EXPECT_EQ(saved_record().color, L("#FF0000"));
    // The run's state is told again at every change of the list.
    panel->set_busy(true);
    EXPECT_FALSE(note()->isHidden());

    panel->set_busy(false);
    EXPECT_TRUE(note()->isHidden()) << "still told after the run";
    EXPECT_EQ(at(v().rb_same), save_at);
    v().btn_color->set_color(L("#00ff00"), true);
    EXPECT_TRUE(note()->isHidden()) << "told for a change with no run busy";
}

}  // namespace
