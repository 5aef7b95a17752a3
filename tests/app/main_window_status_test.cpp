// test-labels: gui
// The footer's status line as the main window's panes say and withdraw
// their sentences, on Qt's offscreen platform with a fake FFprobe: what an
// add refused goes with the next add that refuses nothing, and a typed
// output folder's refusal goes once a folder is taken. The line then shows
// again what it showed before the sentence, unless another has come since.
// The footer's own rule is tested in run/footer_test.cpp.
#include "app/shell/main_window.h"

#include "fake_engine.h"
#include "window_fixture.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

QString L(const char* s) { return QString::fromUtf8(s); }

class StatusLineTest : public kf_test::ListWindowTest {
protected:
    // A file (empty) in the test's folder.
    QString file(const char* rel) { return kf_test::write_file(dir_.file(L(rel)), ""); }
    QString line() const { return view(w).status->text(); }
    // A folder typed into "This folder:" and taken as the field is left.
    void type_folder(const QString& folder) {
        view(w).settings_panel.rb_folder->setChecked(true);
        view(w).settings_panel.ed_folder->setText(folder);
        view(w).settings_panel._take_typed_folder();
    }
};

// Regression: an add that refused nothing left the earlier add's "Not
// added" line in place, as if it had refused those files too.
TEST_F(StatusLineTest, AnAddThatRefusesNothingTakesTheLastRefusalAway) {
    fake.not_a_video(L("doc.mp4"), L("Not a video."));
    const QString ready = line();
    struct Step {
        const char* name;
        std::function<void()> act;
        QString shown;
    };
    const std::vector<Step> steps = {
        {"a name not there", [&] { w->add_paths({dir_.file(L("gone.mp4"))}); },
         L("Not added - \u2068gone.mp4\u2069 (not found).")},
        {"then a video", [&] { w->add_paths({file("a.mp4")}); }, ready},
        {"a file that holds no video", [&] { w->add_paths({file("doc.mp4")}); },
         L("Not added - not a video: \u2068doc.mp4\u2069 (Not a video).")},
        {"then one listed already", [&] { w->add_paths({dir_.file(L("a.mp4"))}); }, ready},
        {"refused, then a run's summary", [&] {
             w->add_paths({dir_.file(L("lost.mp4"))});
             view(w)._on_all_done(1, 0, false);
         },
         L("All done - 1 stamped video saved.")},
        {"an add leaves the summary", [&] { w->add_paths({file("b.mp4")}); }, L("All done - 1 stamped video saved.")},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.act();
        settle();
        EXPECT_EQ(line(), s.shown);
    }
}

// Regression: a refused folder's sentence stayed in the status line after a
// folder was taken. It goes, and the line shows what it showed before.
TEST_F(StatusLineTest, ARefusedFolderIsToldUntilAFolderIsTaken) {
    const QString out = dir_.file(L("out"));
    ASSERT_TRUE(QDir().mkpath(out));
    add({"a.mp4"});
    view(w)._on_all_done(1, 0, false);
    const QString summary = line();
    const QString refused = L("\"") + out + L("/gone\" is not a folder. Type the full path of an existing folder, or "
                                             "choose one with Browse.");
    type_folder(out + L("/gone"));
    EXPECT_EQ(line(), refused);
    EXPECT_EQ(view(w).settings_panel.ed_folder->text(), out + L("/gone")) << "kept for the user to correct";
    // Start says the same, and starts nothing.
    view(w)._start();
    EXPECT_EQ(line(), refused);
    EXPECT_FALSE(view(w).busy());
    type_folder(out);
    EXPECT_EQ(line(), summary);
    EXPECT_EQ(view(w).settings_panel.collect().out_dir, out);
}

}  // namespace
