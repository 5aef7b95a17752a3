// test-labels: gui
// How the preview pane meets the rest of the main window, on Qt's offscreen
// platform, files read by a fake FFprobe and rendered by a fake renderer
// (fake_renderer.h): the empty page's button and the list's Clear, a failed
// decode reaching the file's row, a probe result and a custom start
// reaching the preview, the close waiting for the running render, and the
// stamp line drawn with what the settings panel holds. The pane's own
// behaviour is tested in preview/preview_pane_test.cpp.
#include "app/shell/main_window.h"

#include "app/widgets/preview_label.h"
#include "stamp_engine/foundation/ffmpeg_log.h"
#include "support/modal_watch.h"
#include "support/time_helpers.h"
#include "window_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMetaMethod>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kf_test::spin_until;
using stamp_engine::StampSettings;
using stamp_engine::UserFps;

QString L(const char* s) { return QString::fromUtf8(s); }

class PreviewTest : public kf_test::ListWindowTest {
protected:
    void answers(kf_test::FakeEngine& fake) override {
        // September: its long and short month names differ.
        fake.on(L("sep.mp4"), [](const QString& p, const UserFps&) {
            return kf_test::video_info(p, {{L("creation_time"), L("2024-09-05T20:04:05.000000Z")}});
        });
    }
    // Every render asked for has run and reported, and nothing waits.
    bool idle() const { return !view(w).pv._pv_running && !view(w).pv._pv_timer->isActive() && !view(w).pv._pv_pending; }
    // Waits for n renders in all, and for the window to have taken the last.
    void wait_renders(std::size_t n) {
        ASSERT_TRUE(spin_until([&] { return renderer.count() >= n && idle(); }, 10000));
        EXPECT_EQ(renderer.count(), n);
    }
};

TEST_F(PreviewTest, TheEmptyPageComesAndGoesWithTheList) {
    auto* add_button = view(w).pv.empty->findChild<QPushButton*>();
    ASSERT_NE(add_button, nullptr);
    EXPECT_EQ(add_button->text(), L("Add Files"));
    EXPECT_EQ(add_button->objectName(), L("primary"));
    // Its button opens the Add Files dialog; cancelled, nothing changes.
    QString title;
    kf_test::ModalWatch watch([&](QWidget* wd) {
        if (auto* d = qobject_cast<QFileDialog*>(wd)) {
            title = d->windowTitle();
            d->reject();
        }
    });
    add_button->click();
    EXPECT_EQ(title, L("Add videos or photos"));
    EXPECT_EQ(view(w).pv.stack->currentWidget(), view(w).pv.empty);

    add({"a.mp4"});
    EXPECT_EQ(view(w).pv.stack->currentWidget(), view(w).pv.preview);
    wait_renders(1);
    EXPECT_FALSE(view(w).pv.preview->image().isNull());
    view(w)._clear();
    EXPECT_EQ(view(w).pv.stack->currentWidget(), view(w).pv.empty);
    EXPECT_TRUE(view(w).pv.preview->image().isNull()) << "the picture is forgotten";
}

// A preview FFmpeg could not decode marks the file's row before Start, so
// the run's failure comes as no surprise; a frame rendered later clears it.
TEST_F(PreviewTest, APreviewFFmpegCouldNotDecodeMarksTheRowBeforeStart) {
    add({"a.mp4", "b.mp4"});
    wait_renders(1);
    const QString row = view(w).list->item(0)->text();
    EXPECT_FALSE(row.contains(stamp_engine::COULD_NOT_DECODE));
    renderer.fail_with(stamp_engine::COULD_NOT_DECODE + L("\n(FFmpeg said: header damaged)"));
    view(w).pv._schedule_preview(0);
    wait_renders(2);
    EXPECT_EQ(view(w).list->item(0)->text(), row + L("\n") + stamp_engine::COULD_NOT_DECODE);
    EXPECT_FALSE(view(w).list->item(1)->text().contains(stamp_engine::COULD_NOT_DECODE));
    renderer.fail_with(std::nullopt);
    view(w).pv._schedule_preview(0);
    wait_renders(3);
    EXPECT_EQ(view(w).list->item(0)->text(), row);
}

TEST_F(PreviewTest, NoRenderWithoutAReadFileAndAStart) {
    fake.hold(L("slow.mp4"));
    add_named({"slow.mp4"});
    view(w).pv._schedule_preview(0);
    ASSERT_TRUE(spin_until([&] { return idle(); }, 5000));
    EXPECT_EQ(renderer.count(), 0u) << "a file being read";
    fake.release();
    settle();
    wait_renders(1);

    // A custom start the clocks skip (2:30 on Chicago's spring-forward
    // night): no render, and what was shown stays.
    const QString note = view(w).pv.pv_note->text();
    view(w).card.rb_custom->setChecked(true);
    view(w).card.dt_edit->setDateTime(kronoframe::qdt_from_naive(kf_test::wall(2024, 3, 10, 2, 30, 0)));
    ASSERT_FALSE(view(w)._current()->start());
    ASSERT_TRUE(spin_until([&] { return idle(); }, 5000));
    EXPECT_EQ(renderer.count(), 1u);
    EXPECT_EQ(view(w).pv.pv_note->text(), note);
    EXPECT_FALSE(view(w).pv.preview->pixmap().isNull());
    EXPECT_TRUE(view(w).pv.stamp_now->text().isEmpty());
}

TEST_F(PreviewTest, ClosingStopsThePreviewAndWaitsForTheRunningOne) {
    add({"a.mp4"});
    wait_renders(1);
    renderer.hold();
    view(w).pv._schedule_preview(0);
    ASSERT_TRUE(spin_until([&] { return renderer.running(); }, 5000));
    const QPointer<kronoframe::WorkerThread> running = view(w).pv._pv_worker;
    // A request waiting for the running render, and a countdown under way.
    view(w).pv._schedule_preview(0);
    ASSERT_TRUE(spin_until([&] { return view(w).pv._pv_pending; }, 5000));
    view(w).pv._schedule_preview(350);
    EXPECT_TRUE(w->close());
    EXPECT_FALSE(view(w).pv._pv_timer->isActive());
    EXPECT_FALSE(renderer.running()) << "the close waited for the render it cancelled";
    EXPECT_TRUE(!running || !running->isRunning());
    // Nothing more starts: not the waiting request, not the countdown, not
    // a new one.
    spin_until([] { return false; }, 500);
    view(w).pv._render_preview();
    view(w).pv._schedule_preview(0);
    spin_until([] { return false; }, 100);
    EXPECT_EQ(renderer.count(), 2u);
    EXPECT_FALSE(view(w).pv._pv_timer->isActive());
}

TEST_F(PreviewTest, TheStampLineShowsWhatThePreviewRenders) {
    // A stored record with a date format the list lacks: the list shows its
    // first entry, and the line must read as the preview is drawn.
    StampSettings stored_st;
    stored_st.date_fmt = L("bogus");
    stored_st.time_fmt = L("hm24");
    stored()->setValue(L("stamp"), stored_st.to_json());
    stored()->setValue(L("migrate/report_off_1114"), true);
    reopen();
    add({"sep.mp4"});
    wait_renders(1);
    EXPECT_EQ(renderer.calls().at(0).st.date_fmt, L("long"));
    EXPECT_EQ(view(w).pv.stamp_now->text(), L("Stamp at this moment:  15:04  /  September 5, 2024"));
    EXPECT_EQ(view(w).settings_panel.st.date_fmt, L("bogus")) << "the stored record itself waits for the first change";
    // A change shows at once in the line.
    view(w).settings_panel.cb_time->setCurrentIndex(view(w).settings_panel.cb_time->findData(L("none")));
    EXPECT_EQ(view(w).pv.stamp_now->text(), L("Stamp at this moment:  September 5, 2024"));
}

}  // namespace
