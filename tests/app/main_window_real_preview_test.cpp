// test-labels: gui integration
// The live preview with the real engine on Qt's offscreen platform: a clip
// and a photo made by the built FFmpeg are read by the real FFprobe, and
// the picture the window shows is the very frame that the engine's
// render_preview draws for the same file, start, settings and moment (the
// photo through the photo engine's hand-off), and the stamp read back from
// that picture is the one the stamp line under it names.
#include "app/shell/main_window.h"

#include "app/widgets/position_grid.h"
#include "app/widgets/preview_label.h"
#include "photo_engine/photo_engine.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/stamp/preview.h"
#include "stamp_engine/stamp/preview_frame.h"
#include "stamp_engine/stamp/stamp_text.h"
#include "stamp_verify/frame_readback.h"
#include "stamp_verify/stamp_ocr.h"
#include "support/pc_zone.h"
#include "window_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using kf_test::spin_until;
using kronoframe::MainWindow;

QString L(const char* s) { return QString::fromUtf8(s); }

class RealPreviewTest : public kf_test::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        if (!use_built_tools()) GTEST_SKIP() << "the built FFmpeg or the development codec is missing";
        stamp_engine::pin_time_locale();
        photo_engine::install();
    }

    // The window has shown the result of its newest render.
    static bool shown(MainWindow& w) {
        return !view(w)._pv_running && !view(w)._pv_timer->isActive() && !view(w)._pv_pending &&
               view(w).pv_note->text() != L("Rendering preview with FFmpeg...");
    }

    // The engine's own frame for what the window previews now.
    QImage engine_frame(MainWindow& w, const QString& name) {
        const auto it = view(w)._current();
        const QString png = dir_.file(name);
        stamp_engine::render_preview(*it->info, *it->start(), view(w).collect(), view(w)._preview_time(), png,
                                     {.max_width = kronoframe::PREVIEW_MAX_WIDTH});
        return QImage(png).convertToFormat(QImage::Format_RGB32);
    }

    kf_test::PcZone pc_{"America/Chicago"};
};

TEST_F(RealPreviewTest, TheWindowShowsTheEnginesFrame) {
    const QString clip = make(L("clip.mp4"), {L("-f"), L("lavfi"), L("-i"), L("testsrc2=size=320x240:rate=25:duration=1"),
                                              L("-c:v"), L("mpeg4"), L("-metadata"),
                                              L("creation_time=2024-05-01T20:04:05Z")});
    const QString photo = make(L("IMG_20240315_101530.jpg"),
                               {L("-f"), L("lavfi"), L("-i"), L("testsrc=size=200x150"), L("-frames:v"), L("1")});
    MainWindow w;
    w.add_paths({clip, photo});
    ASSERT_TRUE(spin_until([&] { return view(w).file_pane()._probers.empty(); }, 30000));
    ASSERT_TRUE(view(w).items.at(0)->ready()) << view(w).items.at(0)->status.toStdString();
    ASSERT_TRUE(spin_until([&] { return shown(w); }, 30000));
    ASSERT_EQ(view(w).pv_note->text(), L("The preview frame is drawn by FFmpeg exactly as the finished video will look."))
        << view(w).preview->text().toStdString();

    struct Step {
        const char* name;
        std::function<void()> act;
    };
    const std::vector<Step> steps = {
        {"the first frame", [] {}},
        {"half a second in, at the top right, 24-hour",
         [&] {
             view(w).cb_time->setCurrentIndex(view(w).cb_time->findData(L("hms24")));
             view(w).pos_grid->set_value(L("tr"), true);
             view(w).slider->setValue(500);
         }},
        {"the photo", [&] { view(w).list->setCurrentRow(1); }},
    };
    int n = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        const int gen = view(w)._pv_gen;
        s.act();
        if (n++ > 0) {
            ASSERT_TRUE(spin_until([&] { return view(w)._pv_gen > gen && shown(w); }, 30000));
        }
        const QImage in_window = view(w).preview->image().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(in_window.isNull()) << view(w).preview->text().toStdString();
        const QImage engine = engine_frame(w, L("engine.png"));
        EXPECT_EQ(in_window.size(), engine.size());
        EXPECT_TRUE(in_window == engine) << "the window shows another frame than the engine draws";
        EXPECT_FALSE(view(w).stamp_now->text().isEmpty());
    }
}

// The stamp line and the picture name one instant: at the start, between
// two frames, on a frame's first millisecond and at the slider's end of a
// 29.97 fps clip of 60 frames, whose end (2.002 s) lies past its last
// frame's start (1.969 s) and a second boundary; and on a photo. The stamp
// is read back from the picture on show with Tesseract.
TEST_F(RealPreviewTest, TheStampLineNamesTheFrameThePictureShows) {
    const auto tess = stamp_verify::tesseract_path();
    if (!tess) GTEST_SKIP() << "tesseract is not installed";
    const QString clip =
        make(L("ntsc.mp4"), {L("-f"), L("lavfi"), L("-i"), L("color=c=0x204060:size=640x360:rate=30000/1001:duration=2"),
                             L("-c:v"), L("libopenh264"), L("-b:v"), L("2M"), L("-metadata"),
                             L("creation_time=2024-05-01T20:04:05Z")});
    const QString photo = make(L("IMG_20240315_101530.jpg"), {L("-f"), L("lavfi"), L("-i"),
                                                              L("color=c=0x204060:size=640x360"), L("-frames:v"), L("1")});
    MainWindow w;
    w.add_paths({clip, photo});
    ASSERT_TRUE(spin_until([&] { return view(w).file_pane()._probers.empty(); }, 30000));
    ASSERT_TRUE(view(w).items.at(0)->ready()) << view(w).items.at(0)->status.toStdString();
    // A large time alone, so it reads back plainly.
    view(w).cb_date->setCurrentIndex(view(w).cb_date->findData(L("none")));
    view(w).chk_auto->setChecked(false);
    view(w).sp_size->setValue(48);

    struct Step {
        const char* name;
        int row;
        int slider;      // -1: the end
        const char* stamp;  // what the stamp line says
    };
    const Step steps[] = {
        {"the start", 0, 0, "Stamp at this moment:  3:04:05 PM"},
        {"between two frames, the second's last frame", 0, 1000, "Stamp at this moment:  3:04:05 PM"},
        {"a frame's first millisecond", 0, 1001, "Stamp at this moment:  3:04:06 PM"},
        {"the slider's end names the last frame", 0, -1, "Stamp at this moment:  3:04:06 PM"},
        {"the photo", 1, 0, "Stamp on this photo:  10:15:30 AM"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        const int gen = view(w)._pv_gen;
        view(w).list->setCurrentRow(s.row);
        view(w).slider->setValue(s.slider < 0 ? view(w).slider->maximum() : s.slider);
        ASSERT_TRUE(spin_until([&] { return view(w)._pv_gen > gen && shown(w); }, 30000));
        const QString line = view(w).stamp_now->text();
        EXPECT_EQ(line, L(s.stamp));

        const auto it = view(w)._current();
        const stamp_engine::StampSettings st = view(w).collect();
        if (it->info->fmt_name != u"photo") {
            const double elapsed = stamp_engine::preview_frame(*it->info, view(w)._preview_time()).elapsed;
            EXPECT_EQ(line, L("Stamp at this moment:  ") + stamp_engine::expected_text(*it->start(), elapsed, st));
        }
        const QString png = dir_.file(L("shown.png"));
        ASSERT_TRUE(view(w).preview->image().save(png)) << view(w).preview->text().toStdString();
        const QString text = line.mid(line.indexOf(L(":  ")) + 3);
        const QImage img(png);
        const stamp_verify::Box box = stamp_verify::stamp_box(st, img.width(), img.height(), text);
        EXPECT_EQ(stamp_verify::norm(stamp_verify::ocr_image(png, box, *tess, text)), stamp_verify::norm(text))
            << "the picture shows another stamp than the line under it";
    }
}

}  // namespace
