// test-labels: gui
// The preview pane on Qt's offscreen platform, over a FileList whose
// records are put in by hand, rendered by a fake renderer
// (fake_renderer.h): the empty page, the debounce of settings changes and
// slider moves, generations and the four preview files, a request made
// while a render runs, results that came too late, failed renders and
// pictures that do not load, the private folder, the close, the slider
// and stamp line following the list, the frame times of a clip whose rate
// varies, and the slider's steps.
#include "preview_pane_fixture.h"

#include "stamp_engine/foundation/ffmpeg_log.h"
#include "support/time_helpers.h"

#include <QDir>
#include <QLabel>
#include <QMetaMethod>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using kf_test::spin_until;
using stamp_engine::MediaInfo;
using stamp_engine::StampSettings;

QString L(const char* s) { return QString::fromUtf8(s); }

const QString RENDERING = QStringLiteral("Rendering preview with FFmpeg...");
const QString DRAWN = QStringLiteral("The preview frame is drawn by FFmpeg exactly as the finished video will look.");

using PreviewPaneTest = kf_test::PreviewPaneTest;

// A phone clip whose rate changes, as the probe reads it: 4 s at 30 fps,
// 1 s at 10 fps, then 61 frames at 60 fps, the last at 6.0 s, with the
// average rate (31.7 fps); and its frame times.
MediaInfo sections_info(const QString& path) {
    MediaInfo m = kf_test::video_info(path);
    m.fmt_name = L("mov,mp4,m4a,3gp,3g2,mj2");
    m.duration = 6.0 + 1.0 / 60;
    m.v_duration = m.duration;
    m.nb_frames = 191;
    m.fps = 191 / m.duration;
    return m;
}
std::vector<double> sections_times() {
    std::vector<double> t;
    for (int k = 0; k < 120; ++k) t.push_back(k / 30.0);
    for (int k = 0; k < 10; ++k) t.push_back(4.0 + k / 10.0);
    for (int k = 0; k <= 60; ++k) t.push_back(5.0 + k / 60.0);
    return t;
}

TEST_F(PreviewPaneTest, BeforeAnythingIsListed) {
    EXPECT_EQ(pv().stack->currentWidget(), pv().empty);
    EXPECT_EQ(pv().slider->minimum(), 0);
    EXPECT_EQ(pv().slider->maximum(), 1000);
    EXPECT_EQ(pv().time_lbl->text(), L("0:00 / 0:00"));
    EXPECT_TRUE(pv().stamp_now->text().isEmpty());
    EXPECT_EQ(pv().pv_note->text(), L("The preview is drawn exactly as the finished stamped copy will look."));
    EXPECT_EQ(pv().stamp_now->objectName(), L("stampNow"));
    QStringList texts;
    for (const QLabel* l : pv().empty->findChildren<QLabel*>()) texts << l->text();
    EXPECT_TRUE(texts.contains(L("Drop videos or photos here")));
    EXPECT_TRUE(texts.contains(L("MP4, MOV, AVI, MKV, WMV, MTS, VOB and more  \u00B7  photos: JPG, PNG, HEIC, TIFF  "
                                 "\u00B7  no size limit")));
    EXPECT_FALSE(pv()._pv_timer->isActive()) << "the settings it starts with are no change";
}

TEST_F(PreviewPaneTest, TheEmptyPageComesAndGoesWithTheList) {
    auto* add_button = pv().empty->findChild<QPushButton*>();
    ASSERT_NE(add_button, nullptr);
    EXPECT_EQ(add_button->text(), L("Add Files"));
    EXPECT_EQ(add_button->objectName(), L("primary"));
    int asked = 0;
    QObject::connect(pane.get(), &kronoframe::PreviewPane::add_files_clicked, pane.get(), [&] { ++asked; });
    add_button->click();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(pv().stack->currentWidget(), pv().empty);

    add({"a.mp4"});
    EXPECT_EQ(pv().stack->currentWidget(), pv().preview);
    wait_renders(1);
    EXPECT_FALSE(pv().preview->image().isNull());
    pv().slider->setValue(700);
    files.clear();
    EXPECT_EQ(pv().stack->currentWidget(), pv().empty);
    EXPECT_TRUE(pv().preview->image().isNull()) << "the picture is forgotten";
    EXPECT_EQ(pv().slider->value(), 0) << "the handle goes back to the start with the time label";
    EXPECT_EQ(pv().time_lbl->text(), L("0:00 / 0:00"));

    // The last row leaving is an empty list too.
    add({"b.mp4"});
    EXPECT_EQ(pv().stack->currentWidget(), pv().preview);
    files.remove(0);
    EXPECT_EQ(pv().stack->currentWidget(), pv().empty);
}

TEST_F(PreviewPaneTest, ASelectionPreviewsAtOnce) {
    add({"a.mp4"});
    wait_renders(1);
    const kf_test::RenderCall first = renderer.calls().at(0);
    EXPECT_EQ(first.st, st);
    EXPECT_DOUBLE_EQ(first.at, 0.0);
    EXPECT_EQ(first.path, files.at(0)->path);
    EXPECT_EQ(QFileInfo(first.png).absolutePath(), pv()._pv_dir);
    EXPECT_EQ(pv()._pv_gen, 1);
    EXPECT_EQ(pv().preview->image().size(), QSize(160, 90));
    EXPECT_EQ(pv().pv_note->text(), DRAWN);
}

// Regression: a photo's note said it was drawn "exactly as the finished
// video will look". It speaks of the finished photo, a video's of the
// video.
TEST_F(PreviewPaneTest, APhotosNoteSpeaksOfThePhoto) {
    // Its start as a video's is found: the photo engine is not needed.
    const auto photo = read_record(dir_.file(L("p.jpg")), kf_test::video_info(dir_.file(L("p.jpg"))));
    MediaInfo m = *photo->info;
    m.fmt_name = L("photo");
    m.duration = 0;
    photo->info = std::make_shared<const MediaInfo>(m);
    append({photo});
    add({"a.mp4"});
    wait_renders(1);
    EXPECT_EQ(pv().pv_note->text(), L("The preview is drawn exactly as the finished photo will look."));
    files.select(1);
    wait_renders(2);
    EXPECT_EQ(pv().pv_note->text(), DRAWN);
}

TEST_F(PreviewPaneTest, DebounceOfChangesAndSliderMoves) {
    add({"a.mp4"});
    wait_renders(1);
    // Three settings changes in a row: one render, 350 ms after the last.
    change([](StampSettings& s) { s.shadow = true; });
    change([](StampSettings& s) { s.margin_x = 40; });
    change([](StampSettings& s) { s.date_fmt = L("ymd_dash"); });
    EXPECT_EQ(pv()._pv_timer->interval(), 350);
    EXPECT_TRUE(pv()._pv_timer->isActive());
    EXPECT_EQ(renderer.count(), 1u);
    wait_renders(2);
    EXPECT_EQ(renderer.calls().at(1).st, st);

    // Dragging the slider: the stamp line follows every step, one render
    // 180 ms after the slider stops, at the moment it stopped at.
    QStringList lines;
    for (int ms : {1000, 2000, 3000, 4000}) {
        pv().slider->setValue(ms);
        lines << pv().stamp_now->text();
        EXPECT_EQ(pv()._pv_timer->interval(), 180);
    }
    EXPECT_EQ(lines.removeDuplicates(), 0) << "a new stamp text at every step";
    EXPECT_EQ(pv().time_lbl->text(), L("0:04 / 0:42"));
    EXPECT_EQ(renderer.count(), 2u);
    wait_renders(3);
    EXPECT_DOUBLE_EQ(renderer.calls().at(2).at, 4.0);
}

TEST_F(PreviewPaneTest, GenerationsTakeTheFourFilesInTurn) {
    add({"a.mp4"});
    wait_renders(1);
    for (std::size_t n = 2; n <= 5; ++n) {
        pv()._schedule_preview(0);
        wait_renders(n);
    }
    std::vector<QString> names;
    for (std::size_t i = 0; i < 5; ++i) names.push_back(shown_file_name(i));
    EXPECT_EQ(names, (std::vector<QString>{L("pv1.png"), L("pv2.png"), L("pv3.png"), L("pv0.png"), L("pv1.png")}));
    EXPECT_EQ(pv()._pv_gen, 5);
}

TEST_F(PreviewPaneTest, AChangeDuringARenderWaitsForIt) {
    add({"a.mp4"});
    wait_renders(1);
    renderer.hold();
    renderer.paint(Qt::green, {200, 100});
    pv()._schedule_preview(0);
    ASSERT_TRUE(spin_until([&] { return renderer.running(); }, 5000));
    EXPECT_EQ(pv().pv_note->text(), RENDERING);
    // Changes and a slider move while it runs: no second render.
    change([](StampSettings& s) { s.margin_y = 55; });
    pv().slider->setValue(7000);
    ASSERT_TRUE(spin_until([&] { return pv()._pv_pending; }, 5000));
    EXPECT_EQ(renderer.count(), 2u);
    renderer.release_one();
    // The running render's picture first, then the re-run with what the
    // settings and the slider hold now.
    ASSERT_TRUE(spin_until([&] { return renderer.count() == 3; }, 5000));
    EXPECT_EQ(pv().preview->image().size(), QSize(200, 100));
    renderer.paint(Qt::blue, {300, 100});
    renderer.release();
    wait_renders(3);
    EXPECT_EQ(pv().preview->image().size(), QSize(300, 100));
    EXPECT_EQ(renderer.calls().at(2).st.margin_y, 55);
    EXPECT_DOUBLE_EQ(renderer.calls().at(2).at, 7.0);
}

TEST_F(PreviewPaneTest, AWaitingRequestDoesNotDependOnTheResultArriving) {
    add({"a.mp4"});
    wait_renders(1);
    renderer.hold();
    pv()._schedule_preview(0);
    ASSERT_TRUE(spin_until([&] { return renderer.running(); }, 5000));
    pv()._schedule_preview(0);
    ASSERT_TRUE(spin_until([&] { return pv()._pv_pending; }, 5000));
    // As if the result had been taken already while the thread still ran:
    // only the thread's end is left to serve the waiting request.
    ASSERT_TRUE(pv()._pv_worker);
    ASSERT_TRUE(QObject::disconnect(pv()._pv_worker, QMetaMethod::fromSignal(&kronoframe::PreviewWorker::done),
                                    pane.get(), QMetaMethod()));
    renderer.release();
    wait_renders(3);
}

// Regression: between a render's end and the start of the request that
// waited for it, the pane looked settled while it still showed the older
// picture, so whoever waited for the preview to settle took that picture
// for the answer. While the request waits, the pane says a render is
// under way over the older picture; the request then renders once, at the
// moment asked for, and its picture is the one on show.
TEST_F(PreviewPaneTest, ARequestWaitsVisiblyUntilItsRenderStarts) {
    add({"a.mp4"});
    wait_renders(1);
    renderer.hold();
    renderer.paint(Qt::green, {200, 100});
    pv()._schedule_preview(0);
    ASSERT_TRUE(spin_until([&] { return renderer.running(); }, 5000));
    pv().slider->setValue(300);
    ASSERT_TRUE(spin_until([&] { return !pv()._pv_timer->isActive(); }, 5000));
    // The running render ends and its result is taken; its thread's end is
    // served without the event loop turning after it.
    ASSERT_TRUE(pv()._pv_worker);
    ASSERT_TRUE(QObject::disconnect(pv()._pv_worker, &QThread::finished, pane.get(), nullptr));
    renderer.release_one();
    ASSERT_TRUE(pv()._pv_worker->wait(5000));
    QCoreApplication::processEvents();
    pv()._on_preview_finished();
    EXPECT_EQ(pv().preview->image().size(), QSize(200, 100)) << "the older picture stays meanwhile";
    EXPECT_EQ(pv().pv_note->text(), RENDERING) << "the older picture passes for the answer";
    EXPECT_EQ(renderer.count(), 2u);

    renderer.paint(Qt::blue, {300, 100});
    renderer.release();
    ASSERT_TRUE(spin_until([&] { return renderer.count() >= 3 && pv().pv_note->text() == DRAWN; }, 10000));
    EXPECT_DOUBLE_EQ(renderer.calls().at(2).at, 0.3);
    EXPECT_EQ(pv().preview->image().size(), QSize(300, 100)) << "its own picture";
    // Once: nothing else follows.
    QTest::qWait(100);
    EXPECT_EQ(renderer.count(), 3u);
}

TEST_F(PreviewPaneTest, ResultsOfAnOvertakenRenderAreIgnored) {
    add({"a.mp4"});
    wait_renders(1);
    const QString note = pv().pv_note->text();
    const QSize size = pv().preview->image().size();
    for (const QString& err : {QString(), L("Preview failed:\nboom")}) {
        pv()._on_preview(pv()._pv_gen - 1, err.isEmpty() ? renderer.calls().at(0).png : QString(), err);
        EXPECT_EQ(pv().pv_note->text(), note);
        EXPECT_EQ(pv().preview->image().size(), size);
        EXPECT_TRUE(pv().preview->text().isEmpty());
    }
}

// Regression: the picture area kept the last 300 characters of a failure,
// so a longer sentence lost its first letters ("Fmpeg could not decode...")
// and, unwrapped, its end as well. The sentence (the first line) is shown
// whole and wrapped; only what follows it is shortened, at a word.
TEST_F(PreviewPaneTest, AFailedRenderShowsItsWholeSentence) {
    add({"a.mp4"});
    wait_renders(1);
    const QString sentence = L("FFmpeg could not decode this file's video; it may be damaged or incomplete. ") +
                             QString(40, QLatin1Char(' ')).replace(L(" "), L("Long words follow here. "));
    const QString words = L("more words ").repeated(100);
    struct Case {
        const char* name;
        QString err;
        QString shown;
    };
    const Case cases[] = {
        {"a long sentence alone", sentence, L("Preview not available:\n") + sentence.trimmed()},
        {"a long sentence, then more", sentence + L("\n") + words,
         L("Preview not available:\n") + sentence.trimmed() + L("\n") +
             L("more words ").repeated(27).trimmed() + L("...")},
        {"a short one", L("FFmpeg not found"), L("Preview not available:\nFFmpeg not found")},
    };
    std::size_t n = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        renderer.fail_with(c.err);
        pv()._schedule_preview(0);
        wait_renders(++n);
        EXPECT_EQ(pv().preview->text(), c.shown);
        EXPECT_TRUE(pv().preview->wordWrap());
        EXPECT_TRUE(pv().preview->image().isNull());
        EXPECT_TRUE(pv().preview->pixmap().isNull()) << "the earlier picture is gone";
        EXPECT_TRUE(pv().pv_note->text().isEmpty());
    }
    // A resize keeps the message, and the next good render replaces it.
    pv().preview->resize(pv().preview->width() + 50, pv().preview->height() + 30);
    EXPECT_EQ(pv().preview->text(), L("Preview not available:\nFFmpeg not found"));
    renderer.fail_with(std::nullopt);
    pv()._schedule_preview(0);
    wait_renders(++n);
    EXPECT_FALSE(pv().preview->pixmap().isNull());
    EXPECT_EQ(pv().pv_note->text(), DRAWN);
}

// Every render reports its record and outcome, for the list to note what
// the render learned of the file.
TEST_F(PreviewPaneTest, EachRenderReportsItsRecordAndOutcome) {
    add({"a.mp4", "b.mp4"});
    wait_renders(1);
    std::vector<std::pair<std::shared_ptr<kronoframe::FileItem>, QString>> told;
    QObject::connect(pane.get(), &kronoframe::PreviewPane::rendered, pane.get(),
                     [&](const std::shared_ptr<kronoframe::FileItem>& item, const QString& err) {
                         told.emplace_back(item, err);
                     });
    renderer.fail_with(stamp_engine::COULD_NOT_DECODE + L("\n(FFmpeg said: header damaged)"));
    pv()._schedule_preview(0);
    wait_renders(2);
    renderer.fail_with(std::nullopt);
    files.select(1);
    wait_renders(3);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0].first, files.at(0));
    EXPECT_EQ(told[0].second, stamp_engine::COULD_NOT_DECODE + L("\n(FFmpeg said: header damaged)"));
    EXPECT_EQ(told[1].first, files.at(1));
    EXPECT_TRUE(told[1].second.isEmpty());
}

TEST_F(PreviewPaneTest, APictureThatDoesNotLoadIsAFailedPreview) {
    add({"a.mp4"});
    wait_renders(1);
    ASSERT_FALSE(pv().preview->pixmap().isNull());
    renderer.write_garbage(true);
    pv()._schedule_preview(0);
    wait_renders(2);
    EXPECT_EQ(pv().preview->text(), L("Preview not available: the rendered frame could not be read."));
    EXPECT_TRUE(pv().preview->pixmap().isNull()) << "the old picture must not pass for the new one";
    EXPECT_TRUE(pv().preview->image().isNull());
    EXPECT_TRUE(pv().pv_note->text().isEmpty());
}

TEST_F(PreviewPaneTest, NoRenderWithoutAReadFileAndAStart) {
    const auto slow = read_record(dir_.file(L("slow.mp4")), std::nullopt);
    append({slow});
    pv()._schedule_preview(0);
    ASSERT_TRUE(spin_until([&] { return idle(); }, 5000));
    EXPECT_EQ(renderer.count(), 0u) << "a file being read";
    // Read now: the reader's touch previews it.
    read_into(*slow, kf_test::video_info(slow->path));
    files.touch(slow);
    wait_renders(1);

    // A custom start the clocks skip (2:30 on Chicago's spring-forward
    // night): no render, and what was shown stays.
    const QString note = pv().pv_note->text();
    slow->mode = L("custom");
    slow->custom_naive = kf_test::wall(2024, 3, 10, 2, 30, 0);
    files.touch(slow);
    ASSERT_FALSE(files.current()->start());
    ASSERT_TRUE(spin_until([&] { return idle(); }, 5000));
    EXPECT_EQ(renderer.count(), 1u);
    EXPECT_EQ(pv().pv_note->text(), note);
    EXPECT_FALSE(pv().preview->pixmap().isNull());
    EXPECT_TRUE(pv().stamp_now->text().isEmpty());
}

// The current record is touched for every change of its fields, a run's
// progress on it included: only a change of what the preview draws
// previews again.
TEST_F(PreviewPaneTest, ATouchThatLeavesMediaAndStartAsTheyWereRendersNothing) {
    add({"a.mp4", "b.mp4"});
    wait_renders(1);
    const auto a = files.at(0);
    const auto b = files.at(1);
    struct Case {
        const char* name;
        std::shared_ptr<kronoframe::FileItem> item;
        std::function<void(kronoframe::FileItem&)> edit;
        bool renders;
    };
    const Case cases[] = {
        {"a run's progress", a, [](kronoframe::FileItem& it) { it.status = L("Stamping... 40%"); }, false},
        {"a noted problem", a, [](kronoframe::FileItem& it) { it.problem = stamp_engine::COULD_NOT_DECODE; }, false},
        {"a new start of the current file", a, [](kronoframe::FileItem& it) { it.shift_min = 30; }, true},
        {"a new start of another file", b, [](kronoframe::FileItem& it) { it.shift_min = 30; }, false},
        {"the file read again", a,
         [](kronoframe::FileItem& it) {
             MediaInfo m = *it.info;
             m.duration = 20;
             it.info = std::make_shared<const MediaInfo>(m);
         },
         true},
    };
    std::size_t renders = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString line = pv().stamp_now->text();
        c.edit(*c.item);
        files.touch(c.item);
        if (c.renders) {
            EXPECT_TRUE(pv()._pv_timer->isActive());
            EXPECT_EQ(pv()._pv_timer->interval(), 350);
            wait_renders(++renders);
        } else {
            EXPECT_FALSE(pv()._pv_timer->isActive());
            EXPECT_EQ(pv().stamp_now->text(), line);
        }
    }
    EXPECT_EQ(pv().slider->maximum(), 20000) << "the slider follows the new length";
    EXPECT_EQ(pv().stamp_now->text(), L("Stamp at this moment:  3:34:05 PM  /  May 1, 2024"));
}

TEST_F(PreviewPaneTest, TheSliderFollowsTheRecordingsLength) {
    answers[L("short.mp4")] = [](const QString& p) {
        MediaInfo m = kf_test::video_info(p);
        m.duration = 12.3456;
        return m;
    };
    answers[L("ten.mp4")] = [](const QString& p) {
        MediaInfo m = kf_test::video_info(p);
        m.duration = 10;
        return m;
    };
    add({"short.mp4", "ten.mp4", "a.mp4"});
    int moves = 0;
    QObject::connect(pv().slider, &QSlider::valueChanged, pv().slider, [&](int) { ++moves; });
    files.select(0);
    EXPECT_EQ(pv().slider->maximum(), 12345);
    files.select(2);
    pv().slider->setValue(30000);
    moves = 0;
    files.select(1);
    EXPECT_EQ(pv().slider->maximum(), 10000);
    EXPECT_EQ(pv().slider->value(), 10000);
    pv().slider->setValue(5000);
    moves = 0;
    files.select(2);
    EXPECT_EQ(pv().slider->value(), 5000);
    EXPECT_EQ(moves, 0) << "loading never runs the slider's handler";
    EXPECT_TRUE(pv()._pv_timer->isActive());
    EXPECT_EQ(pv()._pv_timer->interval(), 0) << "a selection previews at once";
}

TEST_F(PreviewPaneTest, AVanishedPreviewFolderIsMadeAgain) {
    add({"a.mp4"});
    wait_renders(1);
    const QString old = pv()._pv_dir;
    ASSERT_TRUE(QDir(old).removeRecursively());
    pv()._schedule_preview(0);
    wait_renders(2);
    EXPECT_NE(pv()._pv_dir, old);
    EXPECT_EQ(QFileInfo(renderer.calls().at(1).png).absolutePath(), pv()._pv_dir);
    EXPECT_EQ(pv().pv_note->text(), DRAWN);
}

TEST_F(PreviewPaneTest, PreviewFolderIsPrivateAndMadeAgainUnderANewName) {
    const QString first = pv()._pv_dir;
    struct stat sb {};
    ASSERT_EQ(::lstat(first.toUtf8().constData(), &sb), 0);
    EXPECT_TRUE(S_ISDIR(sb.st_mode));
    EXPECT_EQ(sb.st_mode & 0777, 0700u);
    EXPECT_TRUE(QFileInfo(first).fileName().startsWith(L("kronoframe_ui_")));
    EXPECT_EQ(pv()._ensure_pv_dir(), first);

    ASSERT_TRUE(QDir(first).removeRecursively());
    const QString second = pv()._ensure_pv_dir();
    EXPECT_NE(second, first);
    EXPECT_TRUE(QFileInfo(second).isDir());

    // Someone puts a folder of the same name back: it is not ours.
    ASSERT_TRUE(QDir(second).removeRecursively());
    ASSERT_TRUE(QDir().mkdir(second));
    const QString third = pv()._ensure_pv_dir();
    EXPECT_NE(third, second);
    ASSERT_TRUE(QDir().rmdir(second));
}

// The pane's part of the window's close: after close_down nothing starts,
// stop_workers hands over the running render told to stop, and the folder
// goes when asked, after the wait.
TEST_F(PreviewPaneTest, TheCloseStopsThePreviewAndHandsOverTheRunningOne) {
    add({"a.mp4"});
    wait_renders(1);
    renderer.hold();
    pv()._schedule_preview(0);
    ASSERT_TRUE(spin_until([&] { return renderer.running(); }, 5000));
    const QPointer<kronoframe::WorkerThread> running = pv()._pv_worker;
    pv()._schedule_preview(0);
    ASSERT_TRUE(spin_until([&] { return pv()._pv_pending; }, 5000));
    pv()._schedule_preview(350);

    pane->close_down();
    EXPECT_FALSE(pv()._pv_timer->isActive());
    const std::vector<QPointer<QThread>> threads = pane->stop_workers();
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads[0].data(), running.data());
    ASSERT_TRUE(running);
    EXPECT_TRUE(running->cancel.is_set());
    ASSERT_TRUE(spin_until([&] { return !renderer.running() && (!running || !running->isRunning()); }, 10000));
    const QString dir = pv()._pv_dir;
    EXPECT_TRUE(QFileInfo(dir).isDir()) << "the folder stays until asked";
    pane->remove_pv_dir();
    EXPECT_FALSE(QFileInfo::exists(dir));

    spin_until([] { return false; }, 500);
    pv()._render_preview();
    pv()._schedule_preview(0);
    change([](StampSettings& s) { s.shadow = true; });
    files.select(0);
    spin_until([] { return false; }, 100);
    EXPECT_EQ(renderer.count(), 2u);
    EXPECT_FALSE(pv()._pv_timer->isActive());
}

// A clip whose rate varies is first shown as its rate predicts, while its
// frame times are read on another thread; once they arrive, the stamp line
// names the frame on show by its own time and the preview is drawn again
// with them. Each clip is read once: shown again, it needs no new read, and
// a clip its rate times is not drawn again when its read finds nothing.
TEST_F(PreviewPaneTest, AVariableRateClipFollowsItsOwnFrameTimesOnceRead) {
    answers[L("phone.mp4")] = sections_info;
    frame_times.set(L("phone.mp4"), sections_times());
    frame_times.hold();
    add({"phone.mp4", "steady.mp4"});
    wait_renders(1);
    pv().slider->setValue(4000);
    wait_renders(2);
    // The average rate puts 4.0 s in the frame that starts at 3.97 s.
    EXPECT_EQ(pv().stamp_now->text(), L("Stamp at this moment:  3:04:08 PM  /  May 1, 2024"));
    EXPECT_TRUE(renderer.calls().at(1).times.empty());
    ASSERT_TRUE(frame_times.running()) << "the read still runs, the pane goes on meanwhile";
    ASSERT_EQ(frame_times.threads().size(), 1u);
    EXPECT_NE(frame_times.threads().at(0), std::this_thread::get_id()) << "read off the GUI thread";

    frame_times.release();
    wait_renders(3);
    EXPECT_EQ(pv().stamp_now->text(), L("Stamp at this moment:  3:04:09 PM  /  May 1, 2024"))
        << "the frame on show starts on 4.0 s";
    EXPECT_EQ(renderer.calls().at(2).times, sections_times());
    EXPECT_DOUBLE_EQ(renderer.calls().at(2).at, 4.0);

    files.select(1);
    wait_renders(4);
    ASSERT_TRUE(spin_until([&] { return !frame_times.running() && !pv()._times_worker; }, 5000));
    spin_until([] { return false; }, 100);
    EXPECT_EQ(renderer.count(), 4u) << "a clip its rate times is drawn once";
    EXPECT_TRUE(renderer.calls().at(3).times.empty());
    files.select(0);
    EXPECT_EQ(pv().stamp_now->text(), L("Stamp at this moment:  3:04:09 PM  /  May 1, 2024"))
        << "known at once when shown again";
    wait_renders(5);
    EXPECT_EQ(renderer.calls().at(4).times, sections_times());
    EXPECT_EQ(frame_times.reads(), (std::vector<QString>{L("phone.mp4"), L("steady.mp4")})) << "one read per clip";
}

// Regression: a clip whose times jump 1000 s forward after 10 s ran its
// slider to 1010 s, though its stamped copy, which leaves the jump out, is
// 20 s long. Once its frame times are read, the slider and the time label
// run to the copy's end, a moment past it moves back onto it, and the
// preview there is drawn with those times.
TEST_F(PreviewPaneTest, AClipWhoseTimesJumpRunsItsSliderToTheCopysEnd) {
    answers[L("jumps.ts")] = [](const QString& path) {
        MediaInfo m = kf_test::video_info(path);
        m.fmt_name = L("mpegts");
        m.fps = 30;
        m.duration = 1010;
        m.v_duration = 1010;
        return m;
    };
    stamp_engine::FrameTimes read{.length = 20, .stream = L("i:0x100")};
    for (int k = 0; k < 600; ++k) {
        read.times.push_back(k / 30.0);
        read.sources.push_back({k < 300 ? k / 30.0 : 990 + k / 30.0, 0});
    }
    frame_times.set(L("jumps.ts"), read);
    frame_times.hold();
    add({"jumps.ts"});
    wait_renders(1);
    EXPECT_EQ(pv().slider->maximum(), 1010000) << "until they are read, the clip's own length";
    pv().slider->setValue(500000);
    wait_renders(2);

    frame_times.release();
    wait_renders(3);
    EXPECT_EQ(pv().slider->maximum(), 20000);
    EXPECT_EQ(pv().slider->value(), 20000);
    EXPECT_EQ(pv().time_lbl->text(), L("0:20 / 0:20"));
    EXPECT_EQ(renderer.calls().at(2).times, read.times);
    EXPECT_DOUBLE_EQ(renderer.calls().at(2).at, 20.0);
}

// The read of a clip that is no longer on show is stopped rather than
// waited for, and the clip is read when shown again; the close hands over
// a running read, told to stop.
TEST_F(PreviewPaneTest, AReadForAClipNoLongerShownIsStopped) {
    frame_times.hold();
    add({"long.mp4", "b.mp4"});
    ASSERT_TRUE(spin_until([&] { return frame_times.running(); }, 5000));
    files.select(1);
    ASSERT_TRUE(spin_until([&] { return frame_times.reads().size() == 2; }, 5000));
    EXPECT_EQ(frame_times.reads().at(1), L("b.mp4"));
    frame_times.release();
    ASSERT_TRUE(spin_until([&] { return !frame_times.running() && !pv()._times_worker; }, 5000));
    files.select(0);
    ASSERT_TRUE(spin_until([&] { return !frame_times.running() && !pv()._times_worker; }, 5000));
    EXPECT_EQ(frame_times.reads(), (std::vector<QString>{L("long.mp4"), L("b.mp4"), L("long.mp4")}));

    frame_times.hold();
    add({"c.mp4"});
    files.select(2);
    ASSERT_TRUE(spin_until([&] { return frame_times.running(); }, 5000));
    const QPointer<kronoframe::FrameTimesWorker> reading = pv()._times_worker;
    ASSERT_TRUE(reading);
    pane->close_down();
    const std::vector<QPointer<QThread>> threads = pane->stop_workers();
    EXPECT_TRUE(std::find(threads.begin(), threads.end(), QPointer<QThread>(reading.data())) != threads.end());
    EXPECT_TRUE(reading->cancel.is_set());
    ASSERT_TRUE(spin_until([&] { return !frame_times.running(); }, 5000));
    files.select(1);
    files.select(2);
    spin_until([] { return false; }, 100);
    EXPECT_EQ(frame_times.reads().size(), 4u) << "no read starts after the close";
}

// The slider's keys step a frame (by the clip's own frame times once they
// are known) and a second; a click on the groove puts the handle there.
TEST_F(PreviewPaneTest, TheSliderStepsAFrameASecondAndJumpsToAClick) {
    answers[L("thirty.mp4")] = [](const QString& p) {
        MediaInfo m = kf_test::video_info(p);
        m.fps = 30;
        return m;
    };
    answers[L("phone.mp4")] = sections_info;
    frame_times.set(L("phone.mp4"), sections_times());
    add({"thirty.mp4", "phone.mp4"});
    pane->resize(1000, 600);
    pane->show();
    auto* slider = pv().slider;
    const auto press = [&](Qt::Key key, int times = 1) {
        for (int i = 0; i < times; ++i) QTest::keyClick(slider, key);
        return slider->value();
    };
    struct Step {
        const char* name;
        int row;
        int from;
        Qt::Key key;
        int times;
        int to;
    };
    const Step steps[] = {
        {"40 frames at 30 fps", 0, 0, Qt::Key_Right, 40, 1334},
        {"and back", 0, 1334, Qt::Key_Left, 40, 0},
        {"from inside a frame to the next one", 0, 1350, Qt::Key_Right, 1, 1367},
        {"from inside a frame to the one before", 0, 1350, Qt::Key_Left, 1, 1300},
        {"Page Up: a second on", 0, 1350, Qt::Key_PageUp, 1, 2350},
        {"Page Down: a second back", 0, 1350, Qt::Key_PageDown, 1, 350},
        {"no frame before the first", 0, 0, Qt::Key_Left, 1, 0},
        {"no frame after the last", 0, 42000, Qt::Key_Right, 1, 42000},
        {"the last 30 fps frame to the first 10 fps one", 1, 3967, Qt::Key_Right, 1, 4000},
        {"a 10 fps frame on", 1, 4000, Qt::Key_Right, 1, 4100},
        {"a 60 fps frame on", 1, 5000, Qt::Key_Right, 1, 5017},
        {"back over the seam", 1, 4000, Qt::Key_Left, 1, 3967},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        files.select(s.row);
        if (s.row == 1) {
            ASSERT_TRUE(spin_until([&] { return !pv()._times_worker; }, 5000));
        }
        slider->setValue(s.from);
        EXPECT_EQ(press(s.key, s.times), s.to);
    }

    files.select(0);
    QStyleOptionSlider opt;
    opt.initFrom(slider);
    opt.orientation = Qt::Horizontal;
    opt.minimum = slider->minimum();
    opt.maximum = slider->maximum();
    opt.sliderPosition = opt.sliderValue = slider->value();
    const QRect groove = slider->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, slider);
    for (const double share : {0.75, 0.25, 0.5}) {
        SCOPED_TRACE(share);
        const QPoint at(groove.left() + int(share * groove.width()), slider->height() / 2);
        QTest::mouseClick(slider, Qt::LeftButton, {}, at);
        EXPECT_NEAR(slider->value(), share * slider->maximum(), 0.03 * slider->maximum()) << "the click jumps there";
    }
}

}  // namespace
