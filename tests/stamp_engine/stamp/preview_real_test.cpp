// test-labels: integration
// The one-frame preview on clips made by the built FFmpeg: the picture's
// size, overlapping calls, and the frame drawn, read from its picture, as
// the frame the stamp line names, in each container, on a clip whose rate
// varies and on MPEG-TS clips with few key frames.
#include "preview_fixture.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/probe/probe.h"
#include "stamp_engine/stamp/preview_frame.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace stamp_engine;

namespace {

// Width and height from a PNG's header; zeros when it is no PNG.
std::pair<int, int> png_size(const QString& path) {
    const QByteArray b = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.read(24) : QByteArray();
    }();
    if (b.size() < 24 || !b.startsWith("\x89PNG")) return {0, 0};
    auto be = [&](int at) {
        return int((uchar(b[at]) << 24) | (uchar(b[at + 1]) << 16) | (uchar(b[at + 2]) << 8) | uchar(b[at + 3]));
    };
    return {be(16), be(20)};
}

}  // namespace

TEST_F(Preview, RealFrames) {
    if (!QFile::exists(kf_test::built_ffmpeg()) || !QFile::exists(kf_test::built_ffprobe()))
        GTEST_SKIP() << "the built FFmpeg is missing";
    detail::TOOLS.set({kf_test::built_ffmpeg(), kf_test::built_ffprobe()});
    const auto make = [&](const QString& name) {
        const auto r = _run({kf_test::built_ffmpeg(), L("-hide_banner"), L("-loglevel"), L("error"), L("-f"),
                             L("lavfi"), L("-i"), L("testsrc=size=320x240:rate=25:duration=2"), L("-c:v"),
                             L("libopenh264"), work_.file(name)});
        EXPECT_EQ(r.returncode, 0) << r.stderr.toStdString();
        return probe(work_.file(name));
    };
    struct Case {
        const char* name;
        std::int64_t max_width;
        std::pair<int, int> size;
    };
    const MediaInfo mp4 = make(L("clip.mp4"));
    const MediaInfo raw = make(L("clip.h264"));
    ASSERT_FALSE(raw.raw.isEmpty());
    // Overlapping calls each keep to their own folder and stamp files: four
    // different stamps rendered at once come out as they do one by one.
    std::vector<StampSettings> looks(4);
    looks[1].time_fmt = L("hms24");
    looks[2].date_fmt = L("long");
    looks[3].time_fmt = L("el_hms");
    const auto bytes = [](const QString& p) {
        QFile f(p);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    std::vector<QByteArray> alone;
    for (std::size_t i = 0; i < looks.size(); ++i)
        alone.push_back(bytes(render_preview(mp4, utc_start(), looks[i], 1.0, work_.file(L("alone.png")))));
    std::vector<std::thread> threads;
    std::vector<QString> pngs(looks.size());
    for (std::size_t i = 0; i < looks.size(); ++i)
        threads.emplace_back([&, i] {
            try {
                pngs[i] = render_preview(mp4, utc_start(), looks[i], 1.0,
                                         work_.file(L("together") + QString::number(i) + L(".png")));
            } catch (const std::exception& e) {
                pngs[i] = QString::fromUtf8(e.what());
            }
        });
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < looks.size(); ++i) {
        EXPECT_FALSE(alone[i].isEmpty());
        EXPECT_EQ(bytes(pngs[i]), alone[i]) << "look " << i << ": " << pngs[i].toStdString();
    }
    EXPECT_NE(alone[0], alone[1]);

    for (const MediaInfo* info : {&mp4, &raw}) {
        for (const Case& c : {Case{"scaled down", 160, {160, 120}}, Case{"never up", 1280, {320, 240}}}) {
            SCOPED_TRACE(info->path.toStdString() + " " + c.name);
            QFile::remove(out_png());
            const QString png = render_preview(*info, utc_start(), StampSettings{}, 1.5, out_png(),
                                               {.max_width = c.max_width});
            EXPECT_EQ(png_size(png), c.size);
        }
    }
}

// The frame FFmpeg renders is the frame preview_frame names, whose time the
// stamp line shows: at the start, in the middle, on a frame's first
// millisecond and at the slider's end of a 29.97 fps clip of 30 frames,
// whose length (1.001 s) lies past its last frame's start (0.968 s). Every frame carries
// its number in its grey level. MPEG-TS, whose seek lands on any packet,
// is decoded from the key frame before; Matroska rounds its times to
// milliseconds.
TEST_F(Preview, RendersTheFrameTheStampLineNames) {
    if (!QFile::exists(kf_test::built_ffmpeg()) || !QFile::exists(kf_test::built_ffprobe()))
        GTEST_SKIP() << "the built FFmpeg is missing";
    detail::TOOLS.set({kf_test::built_ffmpeg(), kf_test::built_ffprobe()});
    const auto ff = [&](const char* name, const QStringList& args) {
        return kf_test::make_with_built_ffmpeg(work_, L(name), args);
    };
    const QString mp4 = ff("clip.mp4", {L("-f"), L("lavfi"), L("-i"),
                                        L("color=c=black:s=160x120:r=30000/1001:d=1,format=yuv420p,"
                                          "geq=lum=16+7*N:cb=128:cr=128"),
                                        L("-c:v"), L("libopenh264"), L("-b:v"), L("1M")});
    for (const char* name : {"clip.ts", "clip.mkv", "clip.h264"}) ff(name, {L("-i"), mp4, L("-c"), L("copy")});
    for (const char* name : {"clip.mp4", "clip.ts", "clip.mkv", "clip.h264"}) {
        const MediaInfo info = probe(work_.file(L(name)));
        // The slider's end: the whole milliseconds of the length (1.001 s;
        // 1.2 s for the raw stream, which states no rate: 25 fps assumed).
        const double at_end = std::floor(info.duration * 1000.0) / 1000.0;
        for (const double at : {0.0, 0.5, 0.5005, 0.9, at_end}) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(at));
            const PreviewFrame shown = preview_frame(info, at);
            const QString png = render_preview(info, utc_start(), StampSettings{}, at, out_png());
            EXPECT_EQ(number_in(png), shown.index);
        }
        EXPECT_EQ(preview_frame(info, at_end).index, 29) << name;
    }
}

// A phone-like clip whose rate changes (4 s at 30 fps, 1 s at 10 fps, then
// 61 frames at 60 fps, the last at 6.0 s): at each seam, just before and on
// it, and at the slider's end, FFmpeg renders the very frame whose time the
// stamp line names, and that is the clip's own frame at that moment, not
// the one its average rate would predict. Every frame carries its number
// (modulo 31) in its grey level. The frame times are read once, by FFprobe;
// in MPEG-TS the clip's clock starts at 1.4 s.
TEST_F(Preview, RendersTheFrameTheStampLineNamesOnAVariableRateClip) {
    if (!QFile::exists(kf_test::built_ffmpeg()) || !QFile::exists(kf_test::built_ffprobe()))
        GTEST_SKIP() << "the built FFmpeg is missing";
    detail::TOOLS.set({kf_test::built_ffmpeg(), kf_test::built_ffprobe()});
    const auto ff = [&](const char* name, const QStringList& args) {
        return kf_test::make_with_built_ffmpeg(work_, L(name), args);
    };
    const QString mp4 = ff("phone.mp4", {L("-f"), L("lavfi"), L("-i"),
                                         L("color=c=black:s=160x120:r=30:d=4[a];color=c=black:s=160x120:r=10:d=1[b];"
                                           "color=c=black:s=160x120:r=60:d=1.01[c];[a][b][c]concat=n=3:v=1:a=0,"
                                           "settb=1/90000,format=yuv420p,geq=lum=16+7*mod(N\\,31):cb=128:cr=128"),
                                         L("-fps_mode"), L("passthrough"), L("-enc_time_base:v"), L("1/90000"),
                                         L("-video_track_timescale"), L("90000"), L("-c:v"), L("libopenh264"),
                                         L("-b:v"), L("1M")});
    ff("phone.ts", {L("-i"), mp4, L("-c"), L("copy")});
    struct Case {
        double at;
        int index;       // the clip's own frame on show
        double elapsed;  // its time
    };
    const Case cases[] = {
        {3.999, 119, 119 / 30.0}, {4.0, 120, 4.0},   {4.999, 129, 4.9},
        {5.0, 130, 5.0},          {5.999, 189, 5.0 + 59 / 60.0}, {6.016, 190, 6.0},
    };
    for (const char* name : {"phone.mp4", "phone.ts"}) {
        const MediaInfo info = probe(work_.file(L(name)));
        const std::vector<double> times = read_varying_frame_times(info);
        ASSERT_EQ(times.size(), 191u) << name << ": the rate varies, so its own times are followed";
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(c.at));
            const PreviewFrame shown = preview_frame(info, c.at, times);
            EXPECT_EQ(shown.index, c.index);
            EXPECT_NEAR(shown.elapsed, c.elapsed, 1e-4) << "the stamp line names the frame's own time";
            const QString png = render_preview(info, utc_start(), StampSettings{}, c.at, out_png(),
                                               {.frame_times = times});
            EXPECT_EQ(number_in(png), c.index % 31) << "FFmpeg renders the frame the stamp line names";
        }
    }
}

// A clip its rate times needs no frame times: the constant-rate path serves
// it, before and after they are read.
TEST_F(Preview, AConstantRateClipFollowsItsRate) {
    if (!QFile::exists(kf_test::built_ffmpeg()) || !QFile::exists(kf_test::built_ffprobe()))
        GTEST_SKIP() << "the built FFmpeg is missing";
    detail::TOOLS.set({kf_test::built_ffmpeg(), kf_test::built_ffprobe()});
    const QString mp4 = kf_test::make_with_built_ffmpeg(
        work_, L("clip.mp4"),
        {L("-f"), L("lavfi"), L("-i"), L("color=c=black:s=160x120:r=30000/1001:d=1"), L("-c:v"), L("libopenh264")});
    for (const char* name : {"clip.mp4", "clip.mkv", "clip.ts"}) {
        if (QString::fromUtf8(name) != L("clip.mp4"))
            kf_test::make_with_built_ffmpeg(work_, L(name), {L("-i"), mp4, L("-c"), L("copy")});
        EXPECT_TRUE(read_varying_frame_times(probe(work_.file(L(name)))).empty()) << name;
    }
}

// Regression: in MPEG-TS, whose seek lands on any packet, a clip with a key
// frame every 10 s (as security recorders write them) previewed the next
// key frame (frame 300) at 5 s and at 8 s, under the stamp of 5 s and 8 s,
// and failed at 15 s; with one key frame only, every moment past 4 s
// failed. The frame drawn is the frame the stamp line names, decoded from
// the key frame before it, as in Matroska, whose seek lands on one. Every
// frame carries its number (modulo 31) in the grey of a patch, on a still
// background, so that the encoder adds no key frame of its own.
TEST_F(Preview, AnMpegTsClipWithFewKeyFramesShowsTheFrameTheStampLineNames) {
    if (!QFile::exists(kf_test::built_ffmpeg()) || !QFile::exists(kf_test::built_ffprobe()))
        GTEST_SKIP() << "the built FFmpeg is missing";
    detail::TOOLS.set({kf_test::built_ffmpeg(), kf_test::built_ffprobe()});
    const auto clip = [&](const char* name, const char* gop) {
        return kf_test::make_with_built_ffmpeg(
            work_, L(name),
            {L("-f"), L("lavfi"), L("-i"),
             L("color=c=gray:s=160x120:r=30:d=20,format=yuv420p,"
               "geq=lum='if(between(X\\,64\\,95)*between(Y\\,0\\,31)\\,16+7*mod(N\\,31)\\,128)':cb=128:cr=128"),
             L("-c:v"), L("libopenh264"), L("-b:v"), L("1M"), L("-g"), L(gop), L("-f"), L("mpegts")});
    };
    // The key frames each clip really has.
    const auto key_frames = [](const QString& path) {
        const auto r = _run({kf_test::built_ffprobe(), L("-v"), L("error"), L("-select_streams"), L("v:0"),
                             L("-show_entries"), L("packet=flags"), L("-of"), L("csv=p=0"), path});
        return r.stdout.count(QLatin1Char('K'));
    };
    const QString ten = clip("every10s.ts", "300");
    const QString one = clip("once.ts", "100000");
    ASSERT_EQ(key_frames(ten), 2) << "a key frame at 0 s and at 10 s";
    ASSERT_EQ(key_frames(one), 1) << "a key frame at 0 s only";
    kf_test::make_with_built_ffmpeg(work_, L("every10s.mkv"), {L("-i"), ten, L("-c"), L("copy")});

    for (const char* name : {"every10s.ts", "once.ts", "every10s.mkv"}) {
        const MediaInfo info = probe(work_.file(L(name)));
        for (const double at : {0.0, 5.0, 8.0, 10.0, 12.0, 15.0, 19.9}) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(at));
            const PreviewFrame shown = preview_frame(info, at);
            ASSERT_EQ(shown.index, std::lround(at * 30));
            QFile::remove(out_png());
            try {
                const QString png = render_preview(info, utc_start(), StampSettings{}, at, out_png());
                EXPECT_EQ(number_in(png), shown.index % 31) << "FFmpeg renders the frame the stamp line names";
            } catch (const Error& e) {
                ADD_FAILURE() << e.message().toStdString();
            }
        }
    }
}
