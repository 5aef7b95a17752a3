// test-labels: gui
// The left pane holds still, in the program's own look on Qt's offscreen
// platform: whatever the start-time card shows for the selected file (a
// video, a photo, a raw stream with its frame-rate row, a typed time, a
// typed time in the repeated hour, a recording from another zone), the
// pane keeps its width, the list its height, and the list's and the
// footer's buttons their places, so a click aimed at a button never lands
// on the list.
#include "app/shell/main_window.h"

#include "stamp_engine/start_time/corrections.h"
#include "support/time_helpers.h"
#include "window_fixture.h"

#include <QCoreApplication>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRect>
#include <QScrollArea>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using kf_test::wall;
using kronoframe::MainWindow;
using kronoframe::view;
using stamp_engine::MediaInfo;
using stamp_engine::UserFps;

QString L(const char* s) { return QString::fromUtf8(s); }

class LeftPaneTest : public kf_test::ListWindowTest {
protected:
    void SetUp() override {
        kf_test::themed_gui_app();
        ListWindowTest::SetUp();
        // A photo's capture time comes from the photo engine, which these
        // empty files do not feed: a guess from its name stands in.
        kronoframe::StartEngine engine = view(w).engine();
        const auto detect = engine.detect;
        engine.detect = [detect](const MediaInfo& info) {
            if (info.fmt_name != u"photo") return detect(info);
            stamp_engine::StartInfo s = stamp_engine::custom_start(wall(2024, 3, 15, 10, 15, 30));
            s.source = L("Date/time in the file name (20240315_101530) - no time recorded in the photo");
            s.key = L("filename");
            s.confidence = L("low");
            return s;
        };
        view(w).set_engine(engine);
    }
    void answers(kf_test::FakeEngine& fake) override {
        fake.on(L("tokyo.mp4"), [](const QString& p, const UserFps&) {
            return kf_test::video_info(p, {{L("com.apple.quicktime.creationdate"), L("2024-05-02T05:04:05+0900")}});
        });
        fake.on(L("IMG_20240315_101530.jpg"), [](const QString& p, const UserFps&) {
            MediaInfo m = kf_test::video_info(p, {});
            m.fmt_name = L("photo");
            m.duration = 0;
            return m;
        });
        fake.on(L("cam.264"), [](const QString& p, const UserFps&) {
            MediaInfo m = kf_test::video_info(p);
            m.raw = L("h264");
            m.fps_source = L("assumed");
            m.probe_notes = {L("Raw video stream with no frame rate recorded in it: 25 fps assumed. Set the "
                               "camera's real frame rate, otherwise the clock runs too fast or too slow.")};
            return m;
        });
    }

    // Where the things a user aims at are, in window coordinates.
    struct Layout {
        int pane_width = 0;
        QRect list;
        std::vector<QRect> buttons;
        bool operator==(const Layout&) const = default;
    };
    Layout layout() const {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        const auto at = [&](const QWidget* wd) { return QRect(wd->mapTo(w.get(), QPoint(0, 0)), wd->size()); };
        Layout l;
        l.pane_width = pane() != nullptr ? pane()->width() : -1;
        l.list = at(view(w).list);
        for (const char* text : {"Add Files", "Add Folder", "Remove", "Clear List", "Cancel"})
            l.buttons.push_back(at(button(text)));
        l.buttons.push_back(at(view(w).btn_go));
        return l;
    }
    // The window's button of this text (the first one: "Add Files" is on
    // the empty page too, which is not on show).
    const QPushButton* button(const char* text) const {
        for (const QPushButton* b : w->findChildren<QPushButton*>())
            if (b->text() == L(text) && b->isVisible()) return b;
        ADD_FAILURE() << "no button " << text;
        return view(w).btn_go;
    }
    // The left pane: the scroll area that holds the list's card.
    QWidget* pane() const {
        for (QWidget* p = view(w).list->parentWidget(); p != nullptr; p = p->parentWidget())
            if (qobject_cast<QScrollArea*>(p) != nullptr) return p;
        return nullptr;
    }
};

TEST_F(LeftPaneTest, SelectingAnotherFileMovesNothing) {
    w->resize(1360, 860);
    w->show();
    add({"clip.mp4", "IMG_20240315_101530.jpg", "cam.264", "typed.mp4", "repeated.mp4", "tokyo.mp4"});
    // Two files with a typed start; the second in the hour that happens twice.
    for (int row : {3, 4}) {
        view(w).list->setCurrentRow(row);
        view(w).card.rb_custom->setChecked(true);
    }
    view(w).card.dt_edit->setDateTime(kronoframe::qdt_from_naive(wall(2024, 11, 3, 1, 30, 0)));
    ASSERT_FALSE(view(w).card.cb_fold->isHidden());

    struct Case {
        const char* name;
        int row;
        std::function<bool()> shows;  // the card really shows this state
    };
    const Case cases[] = {
        {"a video", 0, [&] { return !view(w).card.shift_row->isHidden() && view(w).card.fps_row->isHidden(); }},
        {"a photo", 1, [&] { return view(w).card.start_label->text().contains(L("Photo taken")); }},
        {"a raw stream with its frame-rate row", 2, [&] { return !view(w).card.fps_row->isHidden(); }},
        {"a typed time", 3,
         [&] { return view(w).card.shift_row->isHidden() && !view(w).card.btn_custom_all->isHidden(); }},
        {"a typed time in the repeated hour", 4, [&] { return !view(w).card.cb_fold->isHidden(); }},
        {"another zone", 5, [&] { return view(w).card.zone_lbl->objectName() == L("zoneWarn"); }},
        {"the video again", 0, [&] { return view(w).card.cb_fold->isHidden(); }},
    };
    view(w).list->setCurrentRow(0);
    const Layout first = layout();
    ASSERT_NE(first.pane_width, -1);
    ASSERT_GE(first.list.height(), view(w).list->minimumHeight());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view(w).list->setCurrentRow(c.row);
        const Layout now = layout();
        ASSERT_TRUE(c.shows());
        EXPECT_EQ(now.pane_width, first.pane_width) << "the left pane changed its width";
        EXPECT_EQ(now.list, first.list) << "the list moved or changed its height";
        EXPECT_EQ(now.buttons, first.buttons) << "a button moved";
    }
}

TEST_F(LeftPaneTest, ALongStatusSentenceMovesNothing) {
    // The footer's lines carry whole sentences (a list of files not added,
    // a failure): they wrap in the room the footer keeps for them, and
    // never widen the window or push the buttons off the screen.
    w->resize(1360, 860);
    w->show();
    add({"clip.mp4"});
    const Layout first = layout();
    const int min_width = w->minimumSizeHint().width();
    QString sentence;
    while (sentence.size() < 400) sentence += L("Not added - empty_7.mp4 (The file is empty (0 bytes)); ");
    struct Case {
        const char* name;
        QString status;
        QString eta;
    };
    const Case cases[] = {
        {"a long status sentence", sentence, QString()},
        {"a time-left line", L("Ready."), L("About 2 min left")},
        {"both", sentence, L("Originals were not changed.")},
        {"both short again", L("Ready."), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view(w).status->setText(c.status);
        view(w).eta->setText(c.eta);
        EXPECT_EQ(w->minimumSizeHint().width(), min_width) << "the window grew wider";
        EXPECT_EQ(layout(), first) << "something moved";
    }
}

}  // namespace
