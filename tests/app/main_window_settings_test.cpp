// test-labels: gui
// How the main window meets its settings panel, on Qt's offscreen platform:
// a window made over stored settings asks for no preview, every change of
// the panel reaches the preview after its pause, and a busy run makes the
// panel say that a change is for the next run. The panel itself is tested
// in settings/settings_panel_test.cpp.
#include "app/shell/main_window.h"

#include "window_fixture.h"

#include <QLabel>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using kf_test::spin_until;
using stamp_engine::StampSettings;

QString L(const char* s) { return QString::fromUtf8(s); }

class SettingsWiringTest : public kf_test::ListWindowTest {
protected:
    StampSettings saved_record() const {
        return StampSettings::from_json(view(w).settings->value(L("stamp")).toString());
    }
};

TEST_F(SettingsWiringTest, AWindowOverStoredSettingsAsksForNoPreview) {
    StampSettings stored_st;
    stored_st.motion = L("random");
    stored_st.out_dir = L("/srv/out");
    stored()->setValue(L("stamp"), stored_st.to_json());
    stored()->setValue(L("migrate/report_off_1114"), true);
    reopen();
    EXPECT_FALSE(view(w).pv._pv_timer->isActive()) << "no preview was asked for";
    EXPECT_EQ(view(w).settings_panel.collect().motion, L("random"));
}

TEST_F(SettingsWiringTest, EveryChangeSavesAtOnceAndPreviewsAfterAPause) {
    const auto panel = [&] { return view(w).settings_panel; };
    struct Case {
        const char* name;
        std::function<void()> change;
        std::function<bool(const StampSettings&)> saved;
    };
    const std::vector<Case> cases = {
        {"date list", [&] { panel().cb_date->setCurrentIndex(panel().cb_date->findData(L("ymd_dash"))); },
         [](const StampSettings& s) { return s.date_fmt == u"ymd_dash"; }},
        {"margin", [&] { panel().sp_mx->setValue(33); }, [](const StampSettings& s) { return s.margin_x == 33; }},
        {"text colour", [&] { panel().btn_color->set_color(L("#ffff00"), true); },
         [](const StampSettings& s) { return s.color == u"#FFFF00"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view(w).pv._pv_timer->stop();
        c.change();
        EXPECT_TRUE(c.saved(saved_record()));
        EXPECT_EQ(panel().st, saved_record());
        EXPECT_TRUE(view(w).pv._pv_timer->isActive());
        EXPECT_EQ(view(w).pv._pv_timer->interval(), 350);
    }
}

// A change made while the window's run is busy is told to be for the next
// run, and the preview still follows the change.
TEST_F(SettingsWiringTest, ChangesDuringARunAreToldToApplyToTheNextRun) {
    w->show();
    const auto note = [&] { return w->findChild<QLabel*>(L("runNote")); };
    ASSERT_NE(note(), nullptr);
    EXPECT_TRUE(note()->isHidden()) << "told with no run busy";

    auto* run = new kf_test::HeldRun;
    run->launch();
    view(w)._worker = run;
    view(w).refresh_ui();
    EXPECT_TRUE(note()->isHidden()) << "told before anything was changed";
    view(w).pv._pv_timer->stop();
    view(w).settings_panel.btn_color->set_color(L("#ff0000"), true);
    EXPECT_EQ(saved_record().color, L("#FF0000"));
    EXPECT_TRUE(view(w).pv._pv_timer->isActive()) << "the preview follows the panel";
    EXPECT_FALSE(note()->isHidden()) << "a change during the run went without a word";
    // The window follows every change of the list: the note stays.
    view(w).refresh_ui();
    EXPECT_FALSE(note()->isHidden());

    run->release = true;
    ASSERT_TRUE(spin_until([&] { return !view(w).busy(); }, 10000));
    view(w).refresh_ui();
    EXPECT_TRUE(note()->isHidden()) << "still told after the run";
}

}  // namespace
