// test-labels: gui
// The stamp settings panel of the main window on Qt's offscreen platform,
// files read by a fake FFprobe and previewed by a fake renderer: what the
// panel holds at first, that building it and applying stored settings save
// nothing, what each stored value shows as, what the controls read back
// as, the start of a manual size, the enabling rules, a click on the grid,
// saving on every change, the output folder, and the note while a run
// holds its settings.
#include "app/shell/main_window.h"

#include "app/widgets/color_button.h"
#include "app/widgets/position_grid.h"
#include "stamp_engine/probe/probe.h"
#include "stamp_engine/stamp/font_table.h"
#include "stamp_engine/stamp/fonts.h"
#include "support/modal_watch.h"
#include "window_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using kf_test::spin_until;
using kronoframe::MainWindowTestAccess;
using stamp_engine::MediaInfo;
using stamp_engine::StampSettings;
using stamp_engine::UserFps;

QString L(const char* s) { return QString::fromUtf8(s); }

class SettingsPanelTest : public kf_test::ListWindowTest {
protected:
    void answers(kf_test::FakeEngine& fake) override {
        fake.on(L("huge.mp4"), [](const QString& p, const UserFps&) {
            MediaInfo m = kf_test::video_info(p);
            m.width = 20000;
            m.height = 10000;
            return m;
        });
    }

    QString saved() const { return view(w).settings->value(L("stamp")).toString(); }
    StampSettings saved_record() const { return StampSettings::from_json(saved()); }
    void press(QWidget* target, QPoint at) {
        QMouseEvent e(QEvent::MouseButtonPress, QPointF(at), target->mapToGlobal(QPointF(at)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &e);
    }
    static QStringList keys(const QComboBox* cb) {
        QStringList out;
        for (int i = 0; i < cb->count(); ++i) out << cb->itemData(i).toString();
        return out;
    }
};

TEST_F(SettingsPanelTest, WhatThePanelHoldsWithNoStoredSettings) {
    EXPECT_EQ(keys(view(w).cb_time), (QStringList{L("hms12"), L("hm12"), L("hms24"), L("hm24"), L("el_ms"), L("el_hms"),
                                             L("none")}));
    EXPECT_EQ(keys(view(w).cb_date), (QStringList{L("long"), L("short"), L("mdy_slash"), L("dmy_slash"), L("ymd_slash"),
                                             L("mdy_dash"), L("dmy_dash"), L("ymd_dash"), L("none")}));
    EXPECT_EQ(view(w).cb_date->itemText(0), L("December 1, 2026"));
    EXPECT_EQ(keys(view(w).cb_motion),
              (QStringList{L("fixed"), L("random"), L("move_h"), L("move_v"), L("move_d")}));
    EXPECT_EQ(keys(view(w).cb_style), (QStringList{L("Normal"), L("Bold"), L("Italic"), L("Bold Italic")}));
    EXPECT_EQ(keys(view(w).cb_font), stamp_engine::available_fonts());

    EXPECT_EQ(view(w).cb_time->currentText(), L("h:mm:ss AM/PM"));
    EXPECT_EQ(view(w).cb_date->currentText(), L("Dec 1, 2026"));
    EXPECT_EQ(view(w).cb_style->currentText(), L("Bold"));
    EXPECT_TRUE(view(w).chk_auto->isChecked());
    EXPECT_EQ(view(w).sp_size->value(), 32);
    EXPECT_FALSE(view(w).sp_size->isEnabled());
    EXPECT_EQ(view(w).btn_color->color(), L("#FFFFFF"));
    EXPECT_TRUE(view(w).chk_outline->isChecked());
    EXPECT_EQ(view(w).btn_outline_color->color(), L("#000000"));
    EXPECT_FALSE(view(w).chk_shadow->isChecked());
    EXPECT_EQ(view(w).pos_grid->value(), L("bl"));
    EXPECT_EQ(view(w).sp_mx->value(), 20);
    EXPECT_EQ(view(w).sp_my->value(), 20);
    EXPECT_EQ(view(w).cb_motion->currentText(), L("Fixed position"));
    EXPECT_DOUBLE_EQ(view(w).sp_interval->value(), 5.0);
    EXPECT_TRUE(view(w).rb_same->isChecked());
    EXPECT_TRUE(view(w).ed_folder->text().isEmpty());
    EXPECT_TRUE(view(w).ed_folder->isReadOnly());
    EXPECT_FALSE(view(w).chk_join->isChecked());
    EXPECT_FALSE(view(w).chk_join->isEnabled());
    // The tip names "<first video>" literally: Qt must not take it for markup.
    EXPECT_FALSE(Qt::mightBeRichText(view(w).chk_join->toolTip()));
    EXPECT_EQ(view(w).lbl_encoder->text(), L("Checking encoders..."));
    EXPECT_EQ(view(w).lbl_interval->text(), L("Interval"));
    EXPECT_EQ(view(w).collect(), view(w).st) << "the panel shows the default record";
}

TEST_F(SettingsPanelTest, BuildingAndApplyingSaveNothing) {
    StampSettings stored_st;
    stored_st.font_size = 5;
    stored_st.date_fmt = L("bogus");
    stored_st.motion = L("random");
    stored_st.out_dir = L("/srv/out");
    const QString text = stored_st.to_json();
    stored()->setValue(L("stamp"), text);
    stored()->setValue(L("migrate/report_off_1114"), true);
    reopen();
    EXPECT_FALSE(view(w).pv._pv_timer->isActive()) << "no preview was asked for";
    EXPECT_EQ(saved(), text);
    EXPECT_EQ(view(w).st, stored_st) << "the record stays as loaded until a control changes";
    EXPECT_EQ(view(w).sp_size->value(), 10);
    EXPECT_EQ(view(w).cb_date->currentData().toString(), L("long"));
    // The first change saves what the controls show.
    view(w).chk_shadow->setChecked(true);
    EXPECT_EQ(saved_record().font_size, 10);
    EXPECT_EQ(saved_record().date_fmt, L("long"));
    EXPECT_TRUE(saved_record().shadow);
}

TEST_F(SettingsPanelTest, WhatEachStoredValueShowsAs) {
    struct Case {
        const char* name;
        std::function<void(StampSettings&)> stored;
        std::function<void(const MainWindowTestAccess&)> check;
    };
    const std::vector<Case> cases = {
        {"size 0 is Auto", [](StampSettings& s) { s.font_size = 0; },
         [](const MainWindowTestAccess& w) {
             EXPECT_TRUE(w.chk_auto->isChecked());
             EXPECT_EQ(w.sp_size->value(), 32);
             EXPECT_FALSE(w.sp_size->isEnabled());
         }},
        {"a size below 0 is Auto", [](StampSettings& s) { s.font_size = -4; },
         [](const MainWindowTestAccess& w) {
             EXPECT_TRUE(w.chk_auto->isChecked());
             EXPECT_EQ(w.sp_size->value(), 32);
         }},
        {"size 48", [](StampSettings& s) { s.font_size = 48; },
         [](const MainWindowTestAccess& w) {
             EXPECT_FALSE(w.chk_auto->isChecked());
             EXPECT_EQ(w.sp_size->value(), 48);
             EXPECT_TRUE(w.sp_size->isEnabled());
         }},
        {"size 5 shows the least", [](StampSettings& s) { s.font_size = 5; },
         [](const MainWindowTestAccess& w) { EXPECT_EQ(w.sp_size->value(), 10); }},
        {"a size beyond any box shows the most", [](StampSettings& s) { s.font_size = 5'000'000'000; },
         [](const MainWindowTestAccess& w) { EXPECT_EQ(w.sp_size->value(), 300); }},
        {"margins beyond the range", [](StampSettings& s) { s.margin_x = 5'000'000'000, s.margin_y = -7; },
         [](const MainWindowTestAccess& w) {
             EXPECT_EQ(w.sp_mx->value(), 2000);
             EXPECT_EQ(w.sp_my->value(), 0);
         }},
        {"an interval to one decimal", [](StampSettings& s) { s.interval = 3.14; },
         [](const MainWindowTestAccess& w) { EXPECT_DOUBLE_EQ(w.sp_interval->value(), 3.1); }},
        {"an interval beyond the range", [](StampSettings& s) { s.interval = 9999; },
         [](const MainWindowTestAccess& w) { EXPECT_DOUBLE_EQ(w.sp_interval->value(), 600.0); }},
        {"an interval of 0 is the default", [](StampSettings& s) { s.interval = 0; },
         [](const MainWindowTestAccess& w) { EXPECT_DOUBLE_EQ(w.sp_interval->value(), 5.0); }},
        {"an interval that is no number is the default",
         [](StampSettings& s) { s.interval = std::numeric_limits<double>::quiet_NaN(); },
         [](const MainWindowTestAccess& w) { EXPECT_DOUBLE_EQ(w.sp_interval->value(), 5.0); }},
        {"an unknown font is the first", [](StampSettings& s) { s.font_family = L("No Such Font"); },
         [](const MainWindowTestAccess& w) { EXPECT_EQ(w.cb_font->currentIndex(), w.cb_font->count() ? 0 : -1); }},
        {"an unknown motion is the first", [](StampSettings& s) { s.motion = L("spin"); },
         [](const MainWindowTestAccess& w) { EXPECT_EQ(w.cb_motion->currentData().toString(), L("fixed")); }},
        {"an unknown position is bottom left", [](StampSettings& s) { s.position = L("zz"); },
         [](const MainWindowTestAccess& w) { EXPECT_EQ(w.pos_grid->value(), L("bl")); }},
        {"colours upper-cased", [](StampSettings& s) { s.color = L("#ff0000"), s.outline_color = L("#00ff00"); },
         [](const MainWindowTestAccess& w) {
             EXPECT_EQ(w.btn_color->text(), L("Red"));
             EXPECT_EQ(w.btn_outline_color->color(), L("#00FF00"));
         }},
        {"no outline", [](StampSettings& s) { s.outline = false; },
         [](const MainWindowTestAccess& w) {
             EXPECT_FALSE(w.chk_outline->isChecked());
             EXPECT_FALSE(w.btn_outline_color->isEnabled());
         }},
        {"beside each source", [](StampSettings& s) { s.out_dir.clear(); },
         [](const MainWindowTestAccess& w) {
             EXPECT_TRUE(w.rb_same->isChecked());
             EXPECT_TRUE(w.ed_folder->text().isEmpty());
             EXPECT_FALSE(w.ed_folder->isEnabled());
             EXPECT_FALSE(w.btn_browse->isEnabled());
         }},
        {"a folder, blanks and all", [](StampSettings& s) { s.out_dir = L(" /srv/ out "); },
         [](const MainWindowTestAccess& w) {
             EXPECT_TRUE(w.rb_folder->isChecked());
             EXPECT_EQ(w.ed_folder->text(), L(" /srv/ out "));
             EXPECT_TRUE(w.btn_browse->isEnabled());
         }},
    };
    const QString before = saved();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StampSettings s;
        c.stored(s);
        view(w)._apply_settings(s);
        c.check(view(w));
        EXPECT_FALSE(view(w)._loading);
        EXPECT_EQ(saved(), before) << "applying saves nothing";
        EXPECT_FALSE(view(w).pv._pv_timer->isActive());
    }
}

TEST_F(SettingsPanelTest, WhatTheControlsReadBackAs) {
    const QStringList fonts = stamp_engine::available_fonts();
    StampSettings every;  // every field a control carries, away from its default
    every.date_fmt = L("ymd_dash");
    every.time_fmt = L("hm24");
    every.font_family = fonts.size() > 1 ? fonts[1] : stamp_engine::DEFAULT_FONT;
    every.font_style = L("Italic");
    every.font_size = 48;
    every.color = L("#123ABC");
    every.outline = false;
    every.outline_color = L("#FF0000");
    every.shadow = true;
    every.position = L("tr");
    every.margin_x = 5;
    every.margin_y = 1999;
    every.motion = L("move_v");
    every.interval = 12.5;
    every.out_dir = L("/data/ stamped /");
    StampSettings fixed_fields;  // what the panel has no control for
    fixed_fields.quality = L("low");
    fixed_fields.encoder = L("libx264");
    fixed_fields.deinterlace = L("off");
    fixed_fields.report = true;
    fixed_fields.box = true;
    fixed_fields.box_color = L("#FFFFFF");
    fixed_fields.box_opacity = 10;
    struct Case {
        const char* name;
        StampSettings applied;
        StampSettings collected;
    };
    const std::vector<Case> cases = {
        {"the default record", StampSettings{}, StampSettings{}},
        {"every control's field", every, every},
        {"the fields without a control take the panel's values", fixed_fields, StampSettings{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view(w)._apply_settings(c.applied);
        EXPECT_EQ(view(w).collect(), c.collected);
    }

    // The folder choice: "Same folder" keeps the field's text for later.
    view(w)._apply_settings(every);
    view(w).rb_same->setChecked(true);
    EXPECT_TRUE(view(w).collect().out_dir.isEmpty());
    EXPECT_EQ(view(w).ed_folder->text(), L("/data/ stamped /"));
    view(w).rb_folder->setChecked(true);
    EXPECT_EQ(view(w).collect().out_dir, L("/data/ stamped /"));
    // Auto wins over the number in the box.
    view(w).chk_auto->setChecked(true);
    EXPECT_EQ(view(w).collect().font_size, 0);
    EXPECT_EQ(view(w).sp_size->value(), 48);
    EXPECT_FALSE(view(w).sp_size->isEnabled());
    EXPECT_EQ(saved_record().font_size, 0);
    // No font found on this PC: the default family.
    view(w).cb_font->clear();
    EXPECT_EQ(view(w).collect().font_family, stamp_engine::DEFAULT_FONT);
}

TEST_F(SettingsPanelTest, SwitchingAutoOffStartsAtTheSizeAutoDrew) {
    StampSettings auto_size;
    auto_size.font_size = 0;
    const std::int64_t hd = stamp_engine::auto_font_size(auto_size, 1920, 1080);
    ASSERT_GE(hd, 14);
    struct Case {
        const char* name;
        std::function<void()> select;
        int shown;
    };
    const std::vector<Case> cases = {
        {"nothing selected", [&] { view(w).list->setCurrentRow(-1); }, 48},
        {"a 1920x1080 video", [&] { view(w).list->setCurrentRow(0); }, int(hd)},
        {"beyond the box", [&] { view(w).list->setCurrentRow(1); }, 300},
        {"a file still being read", [&] { view(w).list->setCurrentRow(2); }, 48},
    };
    add({"a.mp4", "huge.mp4"});
    fake.hold(L("slow.mp4"));
    add_named({"slow.mp4"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StampSettings manual;
        manual.font_size = 48;
        view(w)._apply_settings(manual);
        view(w).chk_auto->setChecked(true);
        c.select();
        view(w).chk_auto->setChecked(false);
        EXPECT_EQ(view(w).sp_size->value(), c.shown);
        EXPECT_TRUE(view(w).sp_size->isEnabled());
        EXPECT_EQ(saved_record().font_size, c.shown) << "saved at once, with the new size";
        EXPECT_FALSE(view(w)._loading);
    }
    fake.release();
    settle();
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
        view(w).cb_motion->setCurrentIndex(view(w).cb_motion->findData(L(c.motion)));
        EXPECT_EQ(view(w).sp_interval->isEnabled(), c.moving);
        EXPECT_EQ(view(w).lbl_interval->text(), L(c.caption));
        EXPECT_EQ(view(w).pos_grid->dimmed(), c.moving);
        EXPECT_EQ(!view(w).lbl_pos_hint->isHidden(), c.moving);
        EXPECT_EQ(view(w).pos_grid->toolTip(), c.moving ? moving_tip : fixed_tip);
        EXPECT_TRUE(view(w).pos_grid->isEnabled()) << "dimmed is a look, not a lock";
        EXPECT_EQ(saved_record().motion, L(c.motion));
    }
    // The other dependants.
    view(w).chk_outline->setChecked(false);
    EXPECT_FALSE(view(w).btn_outline_color->isEnabled());
    view(w).chk_outline->setChecked(true);
    EXPECT_TRUE(view(w).btn_outline_color->isEnabled());
    view(w).rb_folder->setChecked(true);
    EXPECT_TRUE(view(w).ed_folder->isEnabled());
    EXPECT_TRUE(view(w).btn_browse->isEnabled());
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
        view(w)._apply_settings(s);
        view(w).settings->remove(L("stamp"));
        press(view(w).pos_grid, view(w).pos_grid->cell_center(L(c.clicked)));
        EXPECT_EQ(view(w).cb_motion->currentData().toString(), L(c.motion_after));
        EXPECT_EQ(view(w).pos_grid->value(), L(c.position_after));
        EXPECT_EQ(view(w).settings->contains(L("stamp")), c.saves);
        if (c.saves) {
            EXPECT_EQ(saved_record().motion, L(c.motion_after));
            EXPECT_EQ(saved_record().position, L(c.position_after));
            EXPECT_FALSE(view(w).pos_grid->dimmed());
        }
    }
}

TEST_F(SettingsPanelTest, EveryChangeSavesAtOnceAndPreviewsAfterAPause) {
    struct Case {
        const char* name;
        std::function<void()> change;
        std::function<bool(const StampSettings&)> saved;
    };
    const std::vector<Case> cases = {
        {"date list", [&] { view(w).cb_date->setCurrentIndex(view(w).cb_date->findData(L("ymd_dash"))); },
         [](const StampSettings& s) { return s.date_fmt == u"ymd_dash"; }},
        {"time list", [&] { view(w).cb_time->setCurrentIndex(view(w).cb_time->findData(L("none"))); },
         [](const StampSettings& s) { return s.time_fmt == u"none"; }},
        {"style list", [&] { view(w).cb_style->setCurrentIndex(0); },
         [](const StampSettings& s) { return s.font_style == u"Normal"; }},
        {"margin", [&] { view(w).sp_mx->setValue(33); }, [](const StampSettings& s) { return s.margin_x == 33; }},
        {"interval", [&] { view(w).sp_interval->setValue(7.5); }, [](const StampSettings& s) { return s.interval == 7.5; }},
        {"shadow", [&] { view(w).chk_shadow->setChecked(true); }, [](const StampSettings& s) { return s.shadow; }},
        {"text colour", [&] { view(w).btn_color->set_color(L("#ffff00"), true); },
         [](const StampSettings& s) { return s.color == u"#FFFF00"; }},
        {"outline colour", [&] { view(w).btn_outline_color->set_color(L("#0000ff"), true); },
         [](const StampSettings& s) { return s.outline_color == u"#0000FF"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view(w).pv._pv_timer->stop();
        c.change();
        EXPECT_TRUE(c.saved(saved_record()));
        EXPECT_EQ(view(w).st, saved_record());
        EXPECT_TRUE(view(w).pv._pv_timer->isActive());
        EXPECT_EQ(view(w).pv._pv_timer->interval(), 350);
    }
}

TEST_F(SettingsPanelTest, TheOutputFolder) {
    const QString out = dir_.file(L("out"));
    ASSERT_TRUE(QDir().mkpath(out));
    const QString last = dir_.file(L("last"));
    ASSERT_TRUE(QDir().mkpath(last));
    struct Case {
        const char* name;
        QString field;       // before the button is pressed
        QString last_dir;    // the store's
        QString chosen;      // empty: the dialog is cancelled
        QString opened_at;   // the dialog's folder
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
        view(w)._apply_settings(s);
        view(w).settings->setValue(L("last_dir"), c.last_dir);
        view(w).settings->remove(L("stamp"));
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
        view(w)._browse_out();
        EXPECT_EQ(opened, c.opened_at);
        EXPECT_EQ(title, L("Save stamped videos in"));
        EXPECT_EQ(view(w).ed_folder->text(), c.field_after);
        EXPECT_EQ(view(w).settings->value(L("last_dir")).toString(), c.last_dir) << "the chooser never writes last_dir";
        if (c.chosen.isEmpty()) {
            EXPECT_FALSE(view(w).settings->contains(L("stamp")));
        } else {
            EXPECT_TRUE(view(w).rb_folder->isChecked());
            EXPECT_EQ(saved_record().out_dir, c.field_after);
        }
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
        view(w)._apply_settings(s);
        (c.folder ? view(w).rb_folder : view(w).rb_same)->setChecked(true);
        EXPECT_EQ(view(w)._out_dir_refusal(), L(c.refusal)) << c.folder << " " << c.field;
    }
}

}  // namespace

// A run stamps with the settings it started with. While one is busy the
// panel says that a change now is for the next run (the preview follows the
// change at once, the file being stamped does not), and the cards stay
// where they were when the note comes and goes.
TEST_F(SettingsPanelTest, ChangesDuringARunAreToldToApplyToTheNextRun) {
    w->show();
    const auto where = [&] {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        return view(w).rb_same->mapTo(w.get(), QPoint(0, 0));
    };
    const auto note = [&] { return w->findChild<QLabel*>(L("runNote")); };
    ASSERT_NE(note(), nullptr);
    EXPECT_EQ(note()->text(), L("Changes apply to the next run."));
    EXPECT_TRUE(note()->isHidden()) << "told with no run busy";
    const QPoint save_at = where();

    auto* run = new kf_test::HeldRun;
    run->launch();
    view(w)._worker = run;
    view(w)._refresh_ui();
    EXPECT_FALSE(note()->isHidden()) << "a run holds its settings without a word";
    EXPECT_EQ(where(), save_at) << "the cards moved for the note";
    // The change runs the panel's own enabling rules, which keep the note.
    view(w).btn_color->set_color(L("#ff0000"), true);
    EXPECT_EQ(saved_record().color, L("#FF0000"));
    EXPECT_TRUE(view(w).pv._pv_timer->isActive()) << "the preview follows the panel";
    EXPECT_FALSE(note()->isHidden());

    run->release = true;
    ASSERT_TRUE(spin_until([&] { return !view(w)._busy(); }, 10000));
    view(w)._refresh_ui();
    EXPECT_TRUE(note()->isHidden()) << "still told after the run";
    EXPECT_EQ(where(), save_at);
}
