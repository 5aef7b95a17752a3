// test-labels: gui
// The stamp settings panel on its own, on Qt's offscreen platform: what it
// holds at first, the one-time migration of a stored record, that building
// it and applying stored settings save and tell nothing, what each stored
// value shows as and what the controls read back as.
#include "app/settings/settings_panel.h"

#include "settings_panel_fixture.h"
#include "stamp_engine/stamp/font_table.h"
#include "stamp_engine/stamp/fonts.h"

#include <QFile>
#include <QLabel>
#include <QSettings>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace {

using kf_test::SettingsPanelTest;
using kronoframe::SettingsPanel;
using kronoframe::SettingsPanelTestAccess;
using stamp_engine::StampSettings;

// Checks a settings panel through its real widgets, by comparing what the controls show, what
// collect() reads back from them and what the ini store holds under "stamp". The fixture has
// already built one panel over an empty store when a test starts. A test that needs other stored
// values writes them and calls reopen(), or builds a second panel over a file of its own. The
// tables of cases skip the store and push records straight into the one panel with
// _apply_settings(), so each case meets the state the one before it left.
QString L(const char* s) { return QString::fromUtf8(s); }

TEST_F(SettingsPanelTest, WhatThePanelHoldsWithNoStoredSettings) {
    // keys() reads each entry's data in list order, so an entry added, dropped or moved fails
    // here. These keys are what a record carries in its format, motion and style fields; the texts
    // the user reads are checked apart from them.
    EXPECT_EQ(keys(v().cb_time), (QStringList{L("hms12"), L("hm12"), L("hms24"), L("hm24"), L("el_ms"), L("el_hms"),
                                            L("none")}));
    EXPECT_EQ(keys(v().cb_date), (QStringList{L("long"), L("short"), L("mdy_slash"), L("dmy_slash"), L("ymd_slash"),
                                            L("mdy_dash"), L("dmy_dash"), L("ymd_dash"), L("none")}));
    EXPECT_EQ(v().cb_date->itemText(0), L("December 1, 2026"));
    EXPECT_EQ(keys(v().cb_motion), (QStringList{L("fixed"), L("random"), L("move_h"), L("move_v"), L("move_d")}));
    EXPECT_EQ(keys(v().cb_style), (QStringList{L("Normal"), L("Bold"), L("Italic"), L("Bold Italic")}));
    // The fonts differ from one machine to the next, and there may be none, so the list is held
    // against the engine's own answer and not against names written here.
    EXPECT_EQ(keys(v().cb_font), stamp_engine::available_fonts());

    EXPECT_EQ(v().cb_time->currentText(), L("h:mm:ss AM/PM"));
    // The default is not the list's first entry, which reads "December 1, 2026". An unknown stored
    // key does fall to that first entry, so a fresh panel has to take its choice from the default
    // record and not from the fallback.
    EXPECT_EQ(v().cb_date->currentText(), L("Dec 1, 2026"));
    EXPECT_EQ(v().cb_style->currentText(), L("Bold"));
    EXPECT_TRUE(v().chk_auto->isChecked());
    // With Auto on, 32 is only the number waiting in the disabled box: collect() gives a font size
    // of 0 in that state.
    EXPECT_EQ(v().sp_size->value(), 32);
    EXPECT_FALSE(v().sp_size->isEnabled());
    EXPECT_EQ(v().btn_color->color(), L("#FFFFFF"));
    EXPECT_TRUE(v().chk_outline->isChecked());
    EXPECT_EQ(v().btn_outline_color->color(), L("#000000"));
    EXPECT_FALSE(v().chk_shadow->isChecked());
    EXPECT_EQ(v().pos_grid->value(), L("bl"));
    EXPECT_EQ(v().sp_mx->value(), 20);
    EXPECT_EQ(v().sp_my->value(), 20);
    EXPECT_EQ(v().cb_motion->currentText(), L("Fixed position"));
    EXPECT_DOUBLE_EQ(v().sp_interval->value(), 5.0);
    EXPECT_TRUE(v().rb_same->isChecked());
    EXPECT_TRUE(v().ed_folder->text().isEmpty());
    EXPECT_FALSE(v().ed_folder->isReadOnly()) << "a folder may be typed";
    EXPECT_FALSE(v().chk_join->isChecked());
    EXPECT_FALSE(v().chk_join->isEnabled());
    // The tip names "<first video>" literally: Qt must not take it for markup.
    EXPECT_FALSE(Qt::mightBeRichText(v().chk_join->toolTip()));
    EXPECT_EQ(v().lbl_encoder->text(), L("Checking encoders..."));
    EXPECT_EQ(v().lbl_interval->text(), L("Interval"));
    // collect() reads the controls, so equality here means that no default is changed by passing
    // through its widget, for instance by a range limit or by rounding.
    EXPECT_EQ(v().collect(), v().st) << "the panel shows the default record";
}

// Three starts, told apart by which of the two keys the ini file has. Without the marker key, a
// start turns the report off, writes the record back and sets the marker. With the marker, a
// record stored with the report on is loaded as it is and its text stays untouched.
TEST_F(SettingsPanelTest, SettingsMigrationRunsOnce) {
    stamp_engine::StampSettings with_report;
    with_report.report = true;
    // A witness for the rest of the record: "tr" is not the default "bl", so finding it after the
    // start shows that the migration changed the report and did not replace the record with
    // defaults.
    with_report.position = L("tr");
    struct Case {
        const char* name;
        // An empty optional means the key is not written at all, which is how a store from before
        // the marker looks.
        std::optional<QString> stamp;  // stored before the start
        std::optional<bool> migrated;
        bool report_loaded;
        bool stamp_rewritten;
    };
    const std::vector<Case> cases = {
        {"first start, empty store", std::nullopt, std::nullopt, false, true},
        {"already migrated, report chosen later", with_report.to_json(), true, true, false},
        {"older store with report on", with_report.to_json(), std::nullopt, false, true},
    };
    // A file apart from the fixture's settings.ini: SetUp has already started a panel over that
    // one, and a start leaves the marker behind.
    const QString ini = dir_.file(L("migrated.ini"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The marker left by an earlier case would make "older store with report on" look
        // migrated, and its report would then stay on.
        QFile::remove(ini);
        {
            // The block ends this QSettings before the panel's own is opened. Its destructor
            // writes pending values out, so the panel starts from a stored file.
            QSettings s(ini, QSettings::IniFormat);
            if (c.stamp) s.setValue(L("stamp"), *c.stamp);
            if (c.migrated) s.setValue(L("migrate/report_off_1114"), *c.migrated);
        }
        const QString before = c.stamp.value_or(QString());
        {
            QSettings s(ini, QSettings::IniFormat);
            // The panel is declared after the store it uses and so is destroyed before it, the
            // order TearDown keeps too.
            SettingsPanel p(files, s);
            EXPECT_EQ(kronoframe::view(p).st.report, c.report_loaded);
            if (c.stamp) {
                EXPECT_EQ(kronoframe::view(p).st.position, L("tr"));
            }
            s.sync();
        }
        QSettings s(ini, QSettings::IniFormat);
        EXPECT_TRUE(s.value(L("migrate/report_off_1114")).toBool());
        const QString after = s.value(L("stamp")).toString();
        if (c.stamp_rewritten) {
            // For the empty store the old text is empty, so any record written counts as a
            // rewrite. For the older store the text differs because the report went from on to
            // off.
            EXPECT_NE(after, before);
            EXPECT_FALSE(stamp_engine::StampSettings::from_json(after).report);
        } else {
            EXPECT_EQ(after, before);
        }
    }
}

// A loaded record and the controls may disagree: a value no control can show is displayed as the
// nearest or first choice, while the record and the stored text keep the original until a control
// changes.
TEST_F(SettingsPanelTest, BuildingAndApplyingSaveNothing) {
    StampSettings stored_st;
    // 5 lies below the size box's least value of 10, and "bogus" is in no date list. The motion
    // and the folder can be shown as stored.
    stored_st.font_size = 5;
    stored_st.date_fmt = L("bogus");
    stored_st.motion = L("random");
    stored_st.out_dir = L("/srv/out");
    const QString text = stored_st.to_json();
    store->setValue(L("stamp"), text);
    // Without the marker the start would run the migration, which may write "stamp" itself, and
    // the stored text could no longer show what building alone does.
    store->setValue(L("migrate/report_off_1114"), true);
    reopen();
    EXPECT_TRUE(told.empty()) << "no change was told, so no preview is asked for";
    EXPECT_EQ(saved(), text);
    EXPECT_EQ(v().st, stored_st) << "the record stays as loaded until a control changes";
    EXPECT_EQ(v().sp_size->value(), 10);
    EXPECT_EQ(v().cb_date->currentData().toString(), L("long"));
    // The first change saves what the controls show.
    v().chk_shadow->setChecked(true);
    // One change saves the whole panel. Only the shadow box was touched, yet the stored 5 becomes
    // 10 and "bogus" becomes "long", because the saved record is read from the controls.
    EXPECT_EQ(saved_record().font_size, 10);
    EXPECT_EQ(saved_record().date_fmt, L("long"));
    EXPECT_TRUE(saved_record().shadow);
}

// Each case alters a fresh default record and applies it to the same panel. Applying therefore has
// to set every control, including those a case leaves at their defaults, or the values of the case
// before would remain.
TEST_F(SettingsPanelTest, WhatEachStoredValueShowsAs) {
    struct Case {
        const char* name;
        std::function<void(StampSettings&)> stored;
        std::function<void(const SettingsPanelTestAccess&)> check;
    };
    const std::vector<Case> cases = {
        {"size 0 is Auto", [](StampSettings& s) { s.font_size = 0; },
         [](const SettingsPanelTestAccess& w) {
             EXPECT_TRUE(w.chk_auto->isChecked());
             EXPECT_EQ(w.sp_size->value(), 32);
             EXPECT_FALSE(w.sp_size->isEnabled());
         }},
        {"a size below 0 is Auto", [](StampSettings& s) { s.font_size = -4; },
         [](const SettingsPanelTestAccess& w) {
             // Zero and below both stand for Auto. If -4 were only limited to the box's range it
             // would show as 10, as the stored 5 does below.
             EXPECT_TRUE(w.chk_auto->isChecked());
             EXPECT_EQ(w.sp_size->value(), 32);
         }},
        {"size 48", [](StampSettings& s) { s.font_size = 48; },
         [](const SettingsPanelTestAccess& w) {
             EXPECT_FALSE(w.chk_auto->isChecked());
             EXPECT_EQ(w.sp_size->value(), 48);
             EXPECT_TRUE(w.sp_size->isEnabled());
         }},
        {"size 5 shows the least", [](StampSettings& s) { s.font_size = 5; },
         [](const SettingsPanelTestAccess& w) { EXPECT_EQ(w.sp_size->value(), 10); }},
        {"a size beyond any box shows the most", [](StampSettings& s) { s.font_size = 5'000'000'000; },
         [](const SettingsPanelTestAccess& w) { EXPECT_EQ(w.sp_size->value(), 300); }},
        {"margins beyond the range", [](StampSettings& s) { s.margin_x = 5'000'000'000, s.margin_y = -7; },
         [](const SettingsPanelTestAccess& w) {
             // A spin box holds an int, and 5,000,000,000 is past the 32-bit limit of
             // 2,147,483,647, so the panel has to settle on 2000 for a number the box cannot take.
             // A negative margin has no meaning of its own, unlike a negative size, and goes to 0.
             EXPECT_EQ(w.sp_mx->value(), 2000);
             EXPECT_EQ(w.sp_my->value(), 0);
         }},
        {"an interval to one decimal", [](StampSettings& s) { s.interval = 3.14; },
         [](const SettingsPanelTestAccess& w) { EXPECT_DOUBLE_EQ(w.sp_interval->value(), 3.1); }},
        {"an interval beyond the range", [](StampSettings& s) { s.interval = 9999; },
         [](const SettingsPanelTestAccess& w) { EXPECT_DOUBLE_EQ(w.sp_interval->value(), 600.0); }},
        {"an interval of 0 is the default", [](StampSettings& s) { s.interval = 0; },
         [](const SettingsPanelTestAccess& w) { EXPECT_DOUBLE_EQ(w.sp_interval->value(), 5.0); }},
        {"an interval that is no number is the default",
         [](StampSettings& s) { s.interval = std::numeric_limits<double>::quiet_NaN(); },
         [](const SettingsPanelTestAccess& w) { EXPECT_DOUBLE_EQ(w.sp_interval->value(), 5.0); }},
        {"an unknown font is the first", [](StampSettings& s) { s.font_family = L("No Such Font"); },
         [](const SettingsPanelTestAccess& w) {
             // A combo box without entries has the current index -1, which is what a machine with
             // no usable font gives.
             EXPECT_EQ(w.cb_font->currentIndex(), w.cb_font->count() ? 0 : -1);
         }},
        {"an unknown motion is the first", [](StampSettings& s) { s.motion = L("spin"); },
         [](const SettingsPanelTestAccess& w) { EXPECT_EQ(w.cb_motion->currentData().toString(), L("fixed")); }},
        {"an unknown position is bottom left", [](StampSettings& s) { s.position = L("zz"); },
         [](const SettingsPanelTestAccess& w) { EXPECT_EQ(w.pos_grid->value(), L("bl")); }},
        {"colours upper-cased", [](StampSettings& s) { s.color = L("#ff0000"), s.outline_color = L("#00ff00"); },
         [](const SettingsPanelTestAccess& w) {
             // Both colours are stored in lower case. The first must still be recognised by name,
             // and the second must come back as upper-case text, since records compare colours as
             // strings.
             EXPECT_EQ(w.btn_color->text(), L("Red"));
             EXPECT_EQ(w.btn_outline_color->color(), L("#00FF00"));
         }},
        {"no outline", [](StampSettings& s) { s.outline = false; },
         [](const SettingsPanelTestAccess& w) {
             EXPECT_FALSE(w.chk_outline->isChecked());
             EXPECT_FALSE(w.btn_outline_color->isEnabled());
         }},
        {"beside each source", [](StampSettings& s) { s.out_dir.clear(); },
         [](const SettingsPanelTestAccess& w) {
             // The record has no separate flag for this choice: an empty out_dir is what means
             // "beside each source".
             EXPECT_TRUE(w.rb_same->isChecked());
             EXPECT_TRUE(w.ed_folder->text().isEmpty());
             EXPECT_FALSE(w.ed_folder->isEnabled());
             EXPECT_FALSE(w.btn_browse->isEnabled());
         }},
        {"a folder, blanks and all", [](StampSettings& s) { s.out_dir = L(" /srv/ out "); },
         [](const SettingsPanelTestAccess& w) {
             EXPECT_TRUE(w.rb_folder->isChecked());
             // Blanks can be part of a real folder name, so trimming them would point the copies
             // at another folder.
             EXPECT_EQ(w.ed_folder->text(), L(" /srv/ out "));
             EXPECT_TRUE(w.btn_browse->isEnabled());
         }},
    };
    // SetUp's start may already have written a record, so the test compares with the text found
    // here and not with an empty one.
    const QString before = saved();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StampSettings s;
        c.stored(s);
        v()._apply_settings(s);
        c.check(v());
        EXPECT_FALSE(v()._loading);
        EXPECT_EQ(saved(), before) << "applying saves nothing";
        EXPECT_TRUE(told.empty()) << "applying tells nothing";
    }
}

// Applies a record and reads it back. Fields with a control must return unchanged, and the others
// return as the default record has them.
TEST_F(SettingsPanelTest, WhatTheControlsReadBackAs) {
    const QStringList fonts = stamp_engine::available_fonts();
    StampSettings every;  // every field a control carries, away from its default
    every.date_fmt = L("ymd_dash");
    every.time_fmt = L("hm24");
    // Where there is a second font, it is not the entry an unknown family falls to, so getting it
    // back shows that the family was found by name.
    every.font_family = fonts.size() > 1 ? fonts[1] : stamp_engine::DEFAULT_FONT;
    every.font_style = L("Italic");
    every.font_size = 48;
    // Upper case on purpose: the panel hands colours back upper-cased, so a lower-case value would
    // not compare equal.
    every.color = L("#123ABC");
    every.outline = false;
    every.outline_color = L("#FF0000");
    every.shadow = true;
    every.position = L("tr");
    every.margin_x = 5;
    // Each number here must fit its control to survive the round trip: 1999 is just under the
    // margin limit of 2000, and 12.5 has the single decimal the interval box keeps.
    every.margin_y = 1999;
    every.motion = L("move_v");
    every.interval = 12.5;
    every.out_dir = L("/data/ stamped /");
    StampSettings fixed_fields;  // what the panel has no control for
    // collect() does not carry these over from the applied record: a quality of "low" goes in, and
    // the default record's quality comes out.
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
        v()._apply_settings(c.applied);
        EXPECT_EQ(v().collect(), c.collected);
        EXPECT_EQ(panel->collect(), c.collected) << "what the window reads";
    }

    // The folder choice: "Same folder" keeps the field's text for later.
    v()._apply_settings(every);
    v().rb_same->setChecked(true);
    EXPECT_TRUE(v().collect().out_dir.isEmpty());
    EXPECT_EQ(v().ed_folder->text(), L("/data/ stamped /"));
    v().rb_folder->setChecked(true);
    EXPECT_EQ(v().collect().out_dir, L("/data/ stamped /"));
    // Auto wins over the number in the box.
    v().chk_auto->setChecked(true);
    // The size box still holds 48 from the record applied above, so the number is there again when
    // Auto is switched off.
    EXPECT_EQ(v().collect().font_size, 0);
    EXPECT_EQ(v().sp_size->value(), 48);
    EXPECT_FALSE(v().sp_size->isEnabled());
    // Changing a control from code saves just as a user's click would; only _apply_settings() is
    // silent.
    EXPECT_EQ(saved_record().font_size, 0);
    // No font found on this PC: the default family.
    v().cb_font->clear();
    // With the list emptied there is no current font to read, and the record must still name a
    // family.
    EXPECT_EQ(v().collect().font_family, stamp_engine::DEFAULT_FONT);
}

// The Save card's line on the copies' names follows the list: a photo's
// copy keeps a photo's kind, a video's is an MP4.
TEST_F(SettingsPanelTest, TheSavedAsLineNamesTheKindsOfCopyTheListMakes) {
    // Finds the label by its opening words. If no label matches, the empty result fails the
    // comparison and shows what was expected.
    const auto saved_as = [&]() -> QString {
        for (const QLabel* l : panel->findChildren<QLabel*>())
            if (l->text().startsWith(L("Saved as"))) return l->text();
        return {};
    };
    // What makes a record a photo is the fmt_name in its media info, not its file name. The info
    // is shared and const, so it is copied, changed and put back as a new object. A size has to be
    // passed, because record() leaves the info null without one.
    const auto photo = [](const char* name) {
        auto it = record(name, QSize(4000, 3000));
        stamp_engine::MediaInfo m = *it->info;
        m.fmt_name = L("photo");
        it->info = std::make_shared<const stamp_engine::MediaInfo>(m);
        return it;
    };
    const QString never = L(" - an existing file is never replaced.");
    struct Case {
        const char* name;
        kronoframe::FileList::Records records;
        QString line;
    };
    // The ending follows from the source's: .JPG and .heic give jpg, .tiff gives tif and .png
    // stays png. Kinds are named once each in the order first met, so png, jpg, png reads "png or
    // jpg". A record without info counts as a video even when its name ends in .jpg.
    const Case cases[] = {
        {"an empty list", {}, L("Saved as <i>name</i>_stamped.mp4") + never},
        {"videos", {record("a.mp4", QSize(1920, 1080))}, L("Saved as <i>name</i>_stamped.mp4") + never},
        {"photos", {photo("p.JPG"), photo("q.heic")}, L("Saved as <i>name</i>_stamped.jpg") + never},
        {"photos of two kinds", {photo("p.png"), photo("q.jpg"), photo("r.png")},
         L("Saved as <i>name</i>_stamped.png or <i>name</i>_stamped.jpg") + never},
        {"a video and a photo", {record("a.mp4", QSize(1920, 1080)), photo("t.tiff")},
         L("Saved as <i>name</i>_stamped.mp4, a photo as <i>name</i>_stamped.tif") + never},
        {"a photo not read yet", {record("p.jpg", std::nullopt)}, L("Saved as <i>name</i>_stamped.mp4") + never},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        files.clear();
        files.append(c.records);
        // Read directly after append() with no event loop in between, so the panel has to update
        // the line during that call.
        EXPECT_EQ(saved_as(), c.line);
        // The choice beside the originals spoke of videos for photos too.
        EXPECT_EQ(v().rb_same->text(), L("Same folder as each original"));
    }
    // A photo read after it was listed.
    files.clear();
    files.append({record("p.jpg", std::nullopt)});
    auto read = photo("p.jpg");
    // Assigning the info tells nobody. touch() is what makes the panel look at the listed record
    // again and turn mp4 into jpg.
    files.at(0)->info = read->info;
    files.touch(files.at(0));
    EXPECT_EQ(saved_as(), L("Saved as <i>name</i>_stamped.jpg") + never);
}

}  // namespace
