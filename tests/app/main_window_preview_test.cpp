// test-labels: gui
// The centre pane and the live preview of the main window on Qt's offscreen
// platform, files read by a fake FFprobe and rendered by a fake renderer
// (fake_renderer.h): the empty page, the debounce of settings changes and
// slider moves, generations and the four preview files, a request made
// while a render runs, results that came too late, failed renders and
// pictures that do not load, the close, and the stamp line.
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
using stamp_engine::MediaInfo;
using stamp_engine::StampSettings;
using stamp_engine::UserFps;

QString L(const char* s) { return QString::fromUtf8(s); }

const QString RENDERING = QStringLiteral("Rendering preview with FFmpeg...");
const QString DRAWN = QStringLiteral("The preview frame is drawn by FFmpeg exactly as the finished video will look.");

class PreviewTest : public kf_test::ListWindowTest {
protected:
    void answers(kf_test::FakeEngine& fake) override {
        // September: its long and short month names differ.
        fake.on(L("sep.mp4"), [](const QString& p, const UserFps&) {
            return kf_test::video_info(p, {{L("creation_time"), L("2024-09-05T20:04:05.000000Z")}});
        });
    }
    // Every render asked for has run and reported, and nothing waits.
    bool idle() const { return !view(w)._pv_running && !view(w)._pv_timer->isActive() && !view(w)._pv_pending; }
    void wait_idle() { ASSERT_TRUE(spin_until([&] { return idle(); }, 10000)); }
    // Waits for n renders in all, and for the window to have taken the last.
    void wait_renders(std::size_t n) {
        ASSERT_TRUE(spin_until([&] { return renderer.count() >= n && idle(); }, 10000));
        EXPECT_EQ(renderer.count(), n);
    }
    QString shown_file_name(std::size_t i) const { return QFileInfo(renderer.calls().at(i).png).fileName(); }
};

TEST_F(PreviewTest, BeforeAnythingIsListed) {
    EXPECT_EQ(view(w).stack->currentWidget(), view(w).empty);
    EXPECT_EQ(view(w).slider->minimum(), 0);
    EXPECT_EQ(view(w).slider->maximum(), 1000);
    EXPECT_EQ(view(w).time_lbl->text(), L("0:00 / 0:00"));
    EXPECT_TRUE(view(w).stamp_now->text().isEmpty());
    EXPECT_EQ(view(w).pv_note->text(), L("The preview is drawn exactly as the finished stamped copy will look."));
    EXPECT_EQ(view(w).stamp_now->objectName(), L("stampNow"));
    QStringList texts;
    for (const QLabel* l : view(w).empty->findChildren<QLabel*>()) texts << l->text();
    EXPECT_TRUE(texts.contains(L("Drop videos or photos here")));
    EXPECT_TRUE(texts.contains(L("MP4, MOV, AVI, MKV, WMV, MTS, VOB and more  \u00B7  photos: JPG, PNG, HEIC, TIFF  "
                                 "\u00B7  no size limit")));
}

TEST_F(PreviewTest, TheEmptyPageComesAndGoesWithTheList) {
    auto* add_button = view(w).empty->findChild<QPushButton*>();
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
    EXPECT_EQ(view(w).stack->currentWidget(), view(w).empty);

    add({"a.mp4"});
    EXPECT_EQ(view(w).stack->currentWidget(), view(w).preview);
    wait_renders(1);
    EXPECT_FALSE(view(w).preview->image().isNull());
    view(w).file_pane()._clear();
    EXPECT_EQ(view(w).stack->currentWidget(), view(w).empty);
    EXPECT_TRUE(view(w).preview->image().isNull()) << "the picture is forgotten";
}

TEST_F(PreviewTest, ASelectionPreviewsAtOnce) {
    add({"a.mp4"});
    wait_renders(1);
    const kf_test::RenderCall first = renderer.calls().at(0);
    EXPECT_EQ(first.st, view(w).collect());
    EXPECT_DOUBLE_EQ(first.at, 0.0);
    EXPECT_EQ(first.path, view(w).items.at(0)->path);
    EXPECT_EQ(QFileInfo(first.png).absolutePath(), view(w)._pv_dir);
    EXPECT_EQ(view(w)._pv_gen, 1);
    EXPECT_EQ(view(w).preview->image().size(), QSize(160, 90));
    EXPECT_EQ(view(w).pv_note->text(), DRAWN);
}

TEST_F(PreviewTest, DebounceOfChangesAndSliderMoves) {
    add({"a.mp4"});
    wait_renders(1);
    // Three settings changes in a row: one render, 350 ms after the last.
    view(w).chk_shadow->setChecked(true);
    view(w).sp_mx->setValue(40);
    view(w).cb_date->setCurrentIndex(view(w).cb_date->findData(L("ymd_dash")));
    EXPECT_EQ(view(w)._pv_timer->interval(), 350);
    EXPECT_TRUE(view(w)._pv_timer->isActive());
    EXPECT_EQ(renderer.count(), 1u);
    wait_renders(2);
    EXPECT_EQ(renderer.calls().at(1).st, view(w).collect());

    // Dragging the slider: the stamp line follows every step, one render
    // 180 ms after the slider stops, at the moment it stopped at.
    QStringList lines;
    for (int ms : {1000, 2000, 3000, 4000}) {
        view(w).slider->setValue(ms);
        lines << view(w).stamp_now->text();
        EXPECT_EQ(view(w)._pv_timer->interval(), 180);
    }
    EXPECT_EQ(lines.removeDuplicates(), 0) << "a new stamp text at every step";
    EXPECT_EQ(view(w).time_lbl->text(), L("0:04 / 0:42"));
    EXPECT_EQ(renderer.count(), 2u);
    wait_renders(3);
    EXPECT_DOUBLE_EQ(renderer.calls().at(2).at, 4.0);
}

TEST_F(PreviewTest, GenerationsTakeTheFourFilesInTurn) {
    add({"a.mp4"});
    wait_renders(1);
    for (std::size_t n = 2; n <= 5; ++n) {
        view(w)._schedule_preview(0);
        wait_renders(n);
    }
    std::vector<QString> names;
    for (std::size_t i = 0; i < 5; ++i) names.push_back(shown_file_name(i));
    EXPECT_EQ(names, (std::vector<QString>{L("pv1.png"), L("pv2.png"), L("pv3.png"), L("pv0.png"), L("pv1.png")}));
    EXPECT_EQ(view(w)._pv_gen, 5);
}

TEST_F(PreviewTest, AChangeDuringARenderWaitsForIt) {
    add({"a.mp4"});
    wait_renders(1);
    renderer.hold();
    renderer.paint(Qt::green, {200, 100});
    view(w)._schedule_preview(0);
    ASSERT_TRUE(spin_until([&] { return renderer.running(); }, 5000));
    EXPECT_EQ(view(w).pv_note->text(), RENDERING);
    // Changes and a slider move while it runs: no second render.
    view(w).sp_my->setValue(55);
    view(w).slider->setValue(7000);
    ASSERT_TRUE(spin_until([&] { return view(w)._pv_pending; }, 5000));
    EXPECT_EQ(renderer.count(), 2u);
    renderer.release_one();
    // The running render's picture first, then the re-run with what the
    // panel and the slider hold now.
    ASSERT_TRUE(spin_until([&] { return renderer.count() == 3; }, 5000));
    EXPECT_EQ(view(w).preview->image().size(), QSize(200, 100));
    renderer.paint(Qt::blue, {300, 100});
    renderer.release();
    wait_renders(3);
    EXPECT_EQ(view(w).preview->image().size(), QSize(300, 100));
    EXPECT_EQ(renderer.calls().at(2).st.margin_y, 55);
    EXPECT_DOUBLE_EQ(renderer.calls().at(2).at, 7.0);
}

TEST_F(PreviewTest, AWaitingRequestDoesNotDependOnTheResultArriving) {
    add({"a.mp4"});
    wait_renders(1);
    renderer.hold();
    view(w)._schedule_preview(0);
    ASSERT_TRUE(spin_until([&] { return renderer.running(); }, 5000));
    view(w)._schedule_preview(0);
    ASSERT_TRUE(spin_until([&] { return view(w)._pv_pending; }, 5000));
    // As if the result had been taken already while the thread still ran:
    // only the thread's end is left to serve the waiting request.
    ASSERT_TRUE(view(w)._pv_worker);
    ASSERT_TRUE(QObject::disconnect(view(w)._pv_worker, QMetaMethod::fromSignal(&kronoframe::PreviewWorker::done), w.get(),
                                    QMetaMethod()));
    renderer.release();
    wait_renders(3);
}

TEST_F(PreviewTest, ResultsOfAnOvertakenRenderAreIgnored) {
    add({"a.mp4"});
    wait_renders(1);
    const QString note = view(w).pv_note->text();
    const QSize size = view(w).preview->image().size();
    for (const QString& err : {QString(), L("Preview failed:\nboom")}) {
        view(w)._on_preview(view(w)._pv_gen - 1, err.isEmpty() ? renderer.calls().at(0).png : QString(), err);
        EXPECT_EQ(view(w).pv_note->text(), note);
        EXPECT_EQ(view(w).preview->image().size(), size);
        EXPECT_TRUE(view(w).preview->text().isEmpty());
    }
}

TEST_F(PreviewTest, AFailedRenderShowsTheEndOfItsMessage) {
    add({"a.mp4"});
    wait_renders(1);
    const QString tail = QString(300, QLatin1Char('y'));
    renderer.fail_with(L("Preview failed:\n") + QString(700, QLatin1Char('x')) + tail);
    view(w)._schedule_preview(0);
    wait_renders(2);
    EXPECT_EQ(view(w).preview->text(), L("Preview not available:\n") + tail);
    EXPECT_TRUE(view(w).preview->image().isNull());
    EXPECT_TRUE(view(w).preview->pixmap().isNull()) << "the earlier picture is gone";
    EXPECT_TRUE(view(w).pv_note->text().isEmpty());
    // A resize keeps the message.
    view(w).preview->resize(view(w).preview->width() + 50, view(w).preview->height() + 30);
    EXPECT_EQ(view(w).preview->text(), L("Preview not available:\n") + tail);
    // A short message is shown whole, and the next good render replaces it.
    renderer.fail_with(L("FFmpeg not found"));
    view(w)._schedule_preview(0);
    wait_renders(3);
    EXPECT_EQ(view(w).preview->text(), L("Preview not available:\nFFmpeg not found"));
    renderer.fail_with(std::nullopt);
    view(w)._schedule_preview(0);
    wait_renders(4);
    EXPECT_FALSE(view(w).preview->pixmap().isNull());
    EXPECT_EQ(view(w).pv_note->text(), DRAWN);
}

// A preview FFmpeg could not decode marks the file's row before Start, so
// the run's failure comes as no surprise; a frame rendered later clears it.
TEST_F(PreviewTest, APreviewFFmpegCouldNotDecodeMarksTheRowBeforeStart) {
    add({"a.mp4", "b.mp4"});
    wait_renders(1);
    const QString row = view(w).list->item(0)->text();
    EXPECT_FALSE(row.contains(stamp_engine::COULD_NOT_DECODE));
    renderer.fail_with(stamp_engine::COULD_NOT_DECODE + L("\n(FFmpeg said: header damaged)"));
    view(w)._schedule_preview(0);
    wait_renders(2);
    EXPECT_EQ(view(w).list->item(0)->text(), row + L("\n") + stamp_engine::COULD_NOT_DECODE);
    EXPECT_FALSE(view(w).list->item(1)->text().contains(stamp_engine::COULD_NOT_DECODE));
    renderer.fail_with(std::nullopt);
    view(w)._schedule_preview(0);
    wait_renders(3);
    EXPECT_EQ(view(w).list->item(0)->text(), row);
}

TEST_F(PreviewTest, APictureThatDoesNotLoadIsAFailedPreview) {
    add({"a.mp4"});
    wait_renders(1);
    ASSERT_FALSE(view(w).preview->pixmap().isNull());
    renderer.write_garbage(true);
    view(w)._schedule_preview(0);
    wait_renders(2);
    EXPECT_EQ(view(w).preview->text(), L("Preview not available: the rendered frame could not be read."));
    EXPECT_TRUE(view(w).preview->pixmap().isNull()) << "the old picture must not pass for the new one";
    EXPECT_TRUE(view(w).preview->image().isNull());
    EXPECT_TRUE(view(w).pv_note->text().isEmpty());
}

TEST_F(PreviewTest, NoRenderWithoutAReadFileAndAStart) {
    fake.hold(L("slow.mp4"));
    add_named({"slow.mp4"});
    view(w)._schedule_preview(0);
    ASSERT_TRUE(spin_until([&] { return idle(); }, 5000));
    EXPECT_EQ(renderer.count(), 0u) << "a file being read";
    fake.release();
    settle();
    wait_renders(1);

    // A custom start the clocks skip (2:30 on Chicago's spring-forward
    // night): no render, and what was shown stays.
    const QString note = view(w).pv_note->text();
    view(w).rb_custom->setChecked(true);
    view(w).dt_edit->setDateTime(kronoframe::qdt_from_naive(kf_test::wall(2024, 3, 10, 2, 30, 0)));
    ASSERT_FALSE(view(w)._current()->start());
    ASSERT_TRUE(spin_until([&] { return idle(); }, 5000));
    EXPECT_EQ(renderer.count(), 1u);
    EXPECT_EQ(view(w).pv_note->text(), note);
    EXPECT_FALSE(view(w).preview->pixmap().isNull());
    EXPECT_TRUE(view(w).stamp_now->text().isEmpty());
}

TEST_F(PreviewTest, AVanishedPreviewFolderIsMadeAgain) {
    add({"a.mp4"});
    wait_renders(1);
    const QString old = view(w)._pv_dir;
    ASSERT_TRUE(QDir(old).removeRecursively());
    view(w)._schedule_preview(0);
    wait_renders(2);
    EXPECT_NE(view(w)._pv_dir, old);
    EXPECT_EQ(QFileInfo(renderer.calls().at(1).png).absolutePath(), view(w)._pv_dir);
    EXPECT_EQ(view(w).pv_note->text(), DRAWN);
}

TEST_F(PreviewTest, ClosingStopsThePreviewAndWaitsForTheRunningOne) {
    add({"a.mp4"});
    wait_renders(1);
    renderer.hold();
    view(w)._schedule_preview(0);
    ASSERT_TRUE(spin_until([&] { return renderer.running(); }, 5000));
    const QPointer<kronoframe::WorkerThread> running = view(w)._pv_worker;
    // A request waiting for the running render, and a countdown under way.
    view(w)._schedule_preview(0);
    ASSERT_TRUE(spin_until([&] { return view(w)._pv_pending; }, 5000));
    view(w)._schedule_preview(350);
    EXPECT_TRUE(w->close());
    EXPECT_FALSE(view(w)._pv_timer->isActive());
    EXPECT_FALSE(renderer.running()) << "the close waited for the render it cancelled";
    EXPECT_TRUE(!running || !running->isRunning());
    // Nothing more starts: not the waiting request, not the countdown, not
    // a new one.
    spin_until([] { return false; }, 500);
    view(w)._render_preview();
    view(w)._schedule_preview(0);
    spin_until([] { return false; }, 100);
    EXPECT_EQ(renderer.count(), 2u);
    EXPECT_FALSE(view(w)._pv_timer->isActive());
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
    EXPECT_EQ(view(w).stamp_now->text(), L("Stamp at this moment:  15:04  /  September 5, 2024"));
    EXPECT_EQ(view(w).st.date_fmt, L("bogus")) << "the stored record itself waits for the first change";
    // A change shows at once in the line.
    view(w).cb_time->setCurrentIndex(view(w).cb_time->findData(L("none")));
    EXPECT_EQ(view(w).stamp_now->text(), L("Stamp at this moment:  September 5, 2024"));
}

}  // namespace
