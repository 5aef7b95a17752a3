// test-labels: gui integration
// The live preview with the real engine on Qt's offscreen platform: a clip
// and a photo made by the built FFmpeg are read by the real FFprobe, and
// the picture the pane shows is the very frame that the engine's
// render_preview draws for the same file, start, settings and moment (the
// photo through the photo engine's hand-off), and the stamp read back from
// that picture is the one the stamp line under it names, also on a clip
// whose rate varies, once its frame times are read.
#include "preview_pane_fixture.h"

#include "app/files/probe_worker.h"
#include "app/widgets/preview_label.h"
#include "photo_engine/photo_engine.h"
#include "stamp_engine/stamp/preview.h"
#include "stamp_engine/stamp/preview_frame.h"
#include "stamp_engine/stamp/stamp_text.h"
#include "stamp_verify/frame_readback.h"
#include "stamp_verify/stamp_ocr.h"

#include <QImage>
#include <QLabel>
#include <QSlider>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using kf_test::spin_until;

QString L(const char* s) { return QString::fromUtf8(s); }

class RealPreviewPaneTest : public kf_test::PreviewPaneTest {
protected:
    void SetUp() override {
        PreviewPaneTest::SetUp();
        if (!use_built_tools()) GTEST_SKIP() << "the built FFmpeg or the development codec is missing";
        photo_engine::install();
        pv()._pv_render = kronoframe::real_preview_renderer();
        pv()._pv_read_times = kronoframe::real_frame_times_reader();
    }

    // The files read as the file list reads them, listed.
    void add_read(const QStringList& paths) {
        const kronoframe::StartEngine engine = kronoframe::StartEngine::real();
        kronoframe::FileList::Records records;
        for (const QString& p : paths) {
            auto it = std::make_shared<kronoframe::FileItem>(p);
            it->info = std::make_shared<const stamp_engine::MediaInfo>(engine.probe(p, {}));
            it->detected = engine.detect(*it->info);
            records.push_back(it);
        }
        append(std::move(records));
    }

    // A large time alone, so that the stamp reads back plainly.
    void show_a_large_time_alone() {
        change([](stamp_engine::StampSettings& s) {
            s.date_fmt = L("none");
            s.font_size = 48;
        });
    }

    // The stamp burned into the picture on show, read back with Tesseract,
    // is the text of the stamp line under it.
    void expect_picture_reads(const QString& line, const QString& tess) {
        const QString png = dir_.file(L("shown.png"));
        ASSERT_TRUE(pv().preview->image().save(png)) << pv().preview->text().toStdString();
        const QString text = line.mid(line.indexOf(L(":  ")) + 3);
        const QImage img(png);
        const stamp_verify::Box box = stamp_verify::stamp_box(st, img.width(), img.height(), text);
        EXPECT_EQ(stamp_verify::norm(stamp_verify::ocr_image(png, box, tess, text)), stamp_verify::norm(text))
            << "the picture shows another stamp than the line under it; frame times known: "
            << (pv()._frame_times() ? int(pv()._frame_times()->times.size()) : -1);
    }

    // The pane has shown the result of its newest render, with the frame
    // times of the clip on show read.
    bool shown() {
        return !pv()._times_worker && !pv()._pv_running && !pv()._pv_timer->isActive() && !pv()._pv_pending &&
               pv().pv_note->text() != L("Rendering preview with FFmpeg...");
    }

    // The engine's own frame for what the pane previews now.
    QImage engine_frame(const QString& name) {
        const auto it = files.current();
        const QString png = dir_.file(name);
        stamp_engine::render_preview(*it->info, *it->start(), st, pv()._preview_time(), png,
                                     {.max_width = kronoframe::PREVIEW_MAX_WIDTH});
        return QImage(png).convertToFormat(QImage::Format_RGB32);
    }
};

TEST_F(RealPreviewPaneTest, ThePaneShowsTheEnginesFrame) {
    const QString clip = make(L("clip.mp4"), {L("-f"), L("lavfi"), L("-i"), L("testsrc2=size=320x240:rate=25:duration=1"),
                                              L("-c:v"), L("mpeg4"), L("-metadata"),
                                              L("creation_time=2024-05-01T20:04:05Z")});
    const QString photo = make(L("IMG_20240315_101530.jpg"),
                               {L("-f"), L("lavfi"), L("-i"), L("testsrc=size=200x150"), L("-frames:v"), L("1")});
    add_read({clip, photo});
    ASSERT_TRUE(files.at(0)->ready()) << files.at(0)->status.toStdString();
    ASSERT_TRUE(spin_until([&] { return shown(); }, 30000));
    ASSERT_EQ(pv().pv_note->text(), L("The preview frame is drawn by FFmpeg exactly as the finished video will look."))
        << pv().preview->text().toStdString();

    struct Step {
        const char* name;
        std::function<void()> act;
    };
    const std::vector<Step> steps = {
        {"the first frame", [] {}},
        {"half a second in, at the top right, 24-hour",
         [&] {
             change([](stamp_engine::StampSettings& s) {
                 s.time_fmt = L("hms24");
                 s.position = L("tr");
             });
             pv().slider->setValue(500);
         }},
        {"the photo", [&] { files.select(1); }},
    };
    int n = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        const int gen = pv()._pv_gen;
        s.act();
        if (n++ > 0) {
            ASSERT_TRUE(spin_until([&] { return pv()._pv_gen > gen && shown(); }, 30000));
        }
        const QImage in_pane = pv().preview->image().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(in_pane.isNull()) << pv().preview->text().toStdString();
        const QImage engine = engine_frame(L("engine.png"));
        EXPECT_EQ(in_pane.size(), engine.size());
        EXPECT_TRUE(in_pane == engine) << "the pane shows another frame than the engine draws";
        EXPECT_FALSE(pv().stamp_now->text().isEmpty());
    }
}

// The stamp line and the picture name one instant: at the start, between
// two frames, on a frame's first millisecond and at the slider's end of a
// 29.97 fps clip of 60 frames, whose end (2.002 s) lies past its last
// frame's start (1.969 s) and a second boundary; and on a photo. The stamp
// is read back from the picture on show with Tesseract.
TEST_F(RealPreviewPaneTest, TheStampLineNamesTheFrameThePictureShows) {
    const auto tess = stamp_verify::tesseract_path();
    if (!tess) GTEST_SKIP() << "tesseract is not installed";
    const QString clip =
        make(L("ntsc.mp4"), {L("-f"), L("lavfi"), L("-i"), L("color=c=0x204060:size=640x360:rate=30000/1001:duration=2"),
                             L("-c:v"), L("libopenh264"), L("-b:v"), L("2M"), L("-metadata"),
                             L("creation_time=2024-05-01T20:04:05Z")});
    const QString photo = make(L("IMG_20240315_101530.jpg"), {L("-f"), L("lavfi"), L("-i"),
                                                              L("color=c=0x204060:size=640x360"), L("-frames:v"), L("1")});
    add_read({clip, photo});
    ASSERT_TRUE(files.at(0)->ready()) << files.at(0)->status.toStdString();
    show_a_large_time_alone();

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
        const int gen = pv()._pv_gen;
        files.select(s.row);
        pv().slider->setValue(s.slider < 0 ? pv().slider->maximum() : s.slider);
        ASSERT_TRUE(spin_until([&] { return pv()._pv_gen > gen && shown(); }, 30000));
        const QString line = pv().stamp_now->text();
        EXPECT_EQ(line, L(s.stamp));

        const auto it = files.current();
        if (it->info->fmt_name != u"photo") {
            const double elapsed = stamp_engine::preview_frame(*it->info, pv()._preview_time()).elapsed;
            EXPECT_EQ(line, L("Stamp at this moment:  ") + stamp_engine::expected_text(*it->start(), elapsed, st));
        }
        expect_picture_reads(line, *tess);
    }
}

// The same on a phone-like clip whose rate changes: 4 s at 30 fps, 1 s at
// 10 fps, then 61 frames at 60 fps, the last at 6.0 s. Just before each
// seam the frame on show is the section's last, a second before the seam;
// on the seam it is the next section's first; at the slider's end it is
// the frame at 6.0 s. The average rate (31.7 fps) puts frames elsewhere,
// so picture and line agree only once the clip's own frame times are read.
TEST_F(RealPreviewPaneTest, TheStampLineNamesTheFrameThePictureShowsOnAVariableRateClip) {
    const auto tess = stamp_verify::tesseract_path();
    if (!tess) GTEST_SKIP() << "tesseract is not installed";
    const QString clip = make(
        L("phone.mp4"),
        {L("-f"), L("lavfi"), L("-i"),
         L("color=c=0x204060:s=640x360:r=30:d=4[a];color=c=0x204060:s=640x360:r=10:d=1[b];"
           "color=c=0x204060:s=640x360:r=60:d=1.01[c];[a][b][c]concat=n=3:v=1:a=0,settb=1/90000,format=yuv420p"),
         L("-fps_mode"), L("passthrough"), L("-enc_time_base:v"), L("1/90000"), L("-video_track_timescale"),
         L("90000"), L("-c:v"), L("libopenh264"), L("-b:v"), L("2M"), L("-metadata"),
         L("creation_time=2024-05-01T20:04:05Z")});
    add_read({clip});
    ASSERT_TRUE(files.at(0)->ready()) << files.at(0)->status.toStdString();
    show_a_large_time_alone();

    struct Step {
        const char* name;
        int slider;         // -1: the end
        const char* stamp;  // what the stamp line says
    };
    const Step steps[] = {
        {"just before 4 s, the last 30 fps frame", 3999, "Stamp at this moment:  3:04:08 PM"},
        {"on 4 s, the first 10 fps frame", 4000, "Stamp at this moment:  3:04:09 PM"},
        {"just before 5 s, the last 10 fps frame", 4999, "Stamp at this moment:  3:04:09 PM"},
        {"on 5 s, the first 60 fps frame", 5000, "Stamp at this moment:  3:04:10 PM"},
        {"just before 6 s", 5999, "Stamp at this moment:  3:04:10 PM"},
        {"the slider's end names the last frame, at 6 s", -1, "Stamp at this moment:  3:04:11 PM"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        const int gen = pv()._pv_gen;
        pv().slider->setValue(s.slider < 0 ? pv().slider->maximum() : s.slider);
        ASSERT_TRUE(spin_until([&] { return pv()._pv_gen > gen && shown(); }, 30000));
        const QString line = pv().stamp_now->text();
        EXPECT_EQ(line, L(s.stamp));

        expect_picture_reads(line, *tess);
    }
}

}  // namespace
