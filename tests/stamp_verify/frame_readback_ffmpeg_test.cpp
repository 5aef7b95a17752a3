// test-labels: integration
// The read-back parts against the built FFmpeg: frames taken out of a real
// clip, the stamp box compared with where FFmpeg really draws the stamp
// (a preview frame of a plain grey clip, every position), and the packet
// times of a container and of a raw stream.
#include "stamp_verify/frame_readback.h"

#include "photo_engine/image.h"
#include "stamp_engine/probe/probe.h"
#include "stamp_engine/stamp/preview.h"
#include "stamp_engine/stamp/stamp_text.h"
#include "stamp_engine/start_time/corrections.h"
#include "stamp_verify/frame_pixels.h"
#include "stamp_verify/synth_test_util.h"
#include "support/fake_tools.h"

#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

using namespace stamp_verify;
using stamp_engine::StampSettings;

namespace {

QString L(const char* s) { return QString::fromUtf8(s); }

class FrameReadback : public kf_test::BuiltToolsTest {};

TEST_F(FrameReadback, ExtractFrameTakesTheNumberedFrameAndReplacesThePng) {
    // testsrc draws a frame counter, so two frames differ.
    const QString clip = make(L("count.mp4"), {L("-f"), L("lavfi"), L("-i"), L("testsrc=s=160x120:r=10:d=2"),
                                               L("-c:v"), L("mpeg4"), L("-q:v"), L("2")});
    const QString first = dir_.file(L("f0.png"));
    const QString later = dir_.file(L("f15.png"));
    EXPECT_EQ(extract_frame(clip, 0, first), first);
    EXPECT_EQ(extract_frame(clip, 15, later), later);
    const Box all{0, 0, 160, 120};
    EXPECT_GT(region_changed(first, later, all), 1.0);

    // The same frame again, over a file of that name.
    kf_test::write_file(later, "old");
    extract_frame(clip, 15, later);
    EXPECT_EQ(photo_engine::Picture::open(later).width(), 160);
    const QString again = dir_.file(L("again.png"));
    extract_frame(clip, 15, again);
    EXPECT_EQ(region_changed(later, again, all), 0.0);
}

TEST_F(FrameReadback, ExtractFrameFailuresSayWhatFfmpegSaid) {
    const QString clip = make(L("short.mp4"), {L("-f"), L("lavfi"), L("-i"), L("testsrc=s=64x48:r=10:d=1"),
                                               L("-c:v"), L("mpeg4")});
    struct Case {
        const char* name;
        QString video;
        std::int64_t n;
    } cases[] = {
        {"no such file", dir_.file(L("gone.mp4")), 0},
        {"past the last frame", clip, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString png = dir_.file(L("out.png"));
        QFile::remove(png);
        const auto [kind, message] = kf_test::raised([&] { extract_frame(c.video, c.n, png); });
        EXPECT_EQ(kind, "RuntimeError");
        EXPECT_TRUE(message.startsWith(L("frame extract failed: "))) << message.toStdString();
        EXPECT_LE(message.size(), 22 + 500);
    }
}

// The pixels of picture that differ from the plain background by more than
// a little, against the box.
struct Coverage {
    int changed = 0;
    int inside = 0;
    Box ink{1 << 30, 1 << 30, -1, -1};
};

Coverage coverage(const QString& png, const Box& box, int background) {
    const detail::Pixels grey = detail::grey_crop(png, {0, 0, photo_engine::Picture::open(png).width(),
                                                        photo_engine::Picture::open(png).height()});
    Coverage c;
    for (int y = 0; y < grey.height; ++y)
        for (int x = 0; x < grey.width; ++x) {
            if (std::abs(grey.at(x, y) - background) <= 40) continue;
            ++c.changed;
            if (x >= box.left && x < box.right && y >= box.top && y < box.bottom) ++c.inside;
            c.ink = {std::min(c.ink.left, x), std::min(c.ink.top, y), std::max(c.ink.right, x + 1),
                     std::max(c.ink.bottom, y + 1)};
        }
    return c;
}

TEST_F(FrameReadback, StampBoxHoldsTheStampFfmpegDraws) {
    const QString clip = make(L("grey.mp4"), {L("-f"), L("lavfi"), L("-i"), L("color=c=0x606060:s=480x270:r=25:d=1"),
                                              L("-c:v"), L("mpeg4"), L("-q:v"), L("1")});
    const stamp_engine::MediaInfo info = stamp_engine::probe(clip);
    const auto start = stamp_engine::custom_start(synth_test::lt(2026, 12, 31, 23, 59, 58));
    for (const char* two_lines : {"short", "none"}) {
        for (const auto& pos : stamp_engine::POSITIONS) {
            SCOPED_TRACE(pos.key.toStdString() + " date " + two_lines);
            StampSettings st;
            st.position = pos.key;
            st.date_fmt = L(two_lines);
            const QString png = dir_.file(L("p_") + pos.key + L(two_lines) + L(".png"));
            stamp_engine::render_preview(info, start, st, 0.2, png, {.max_width = 480});
            const QString text = stamp_engine::expected_text(start, 0.2, st);
            const Box box = stamp_box(st, info.width, info.height, text);
            const Coverage c = coverage(png, box, 0x60);
            ASSERT_GT(c.changed, 50);
            // Nearly all of the stamp lies in the box (the outline's outer
            // edge may reach a pixel or two past it) ...
            EXPECT_GE(c.inside, c.changed * 97 / 100) << c.inside << " of " << c.changed;
            // ... and the box is the stamp's, not a much larger area.
            const int ink_area = (c.ink.right - c.ink.left) * (c.ink.bottom - c.ink.top);
            const int box_area = (box.right - box.left) * (box.bottom - box.top);
            EXPECT_LE(box_area, ink_area * 2) << box_area << " vs " << ink_area;
        }
    }
}

TEST_F(FrameReadback, FrameTimesOfAContainerAndOfARawStream) {
    const QString clip = make(L("t.mp4"), {L("-f"), L("lavfi"), L("-i"), L("testsrc=s=64x48:r=10:d=1"), L("-c:v"),
                                           L("mpeg4")});
    const std::vector<double> times = frame_times(clip);
    ASSERT_EQ(times.size(), 10u);
    for (size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], i * 0.1, 1e-6) << i;
    EXPECT_TRUE(frame_times(clip, L("a:0")).empty());  // no such stream
    EXPECT_TRUE(frame_times(dir_.file(L("gone.mp4"))).empty());

    // A raw elementary stream's packets carry no presentation times here;
    // source_elapsed still gives one time per frame from the rate.
    const QString raw = make(L("t.m4v"), {L("-f"), L("lavfi"), L("-i"), L("testsrc=s=64x48:r=10:d=1"), L("-c:v"),
                                          L("mpeg4"), L("-f"), L("m4v")});
    const auto [frames, f_start] = source_elapsed(raw, 10.0);
    EXPECT_EQ(frames.size(), 10u);
    EXPECT_EQ(f_start, 0.0);
}

}  // namespace
