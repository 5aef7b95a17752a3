// test-labels: integration
// The one-frame preview on clips made by the built FFmpeg: the picture's
// size, overlapping calls, and the frame drawn, read from its picture, as
// the frame the stamp line names, in each container, on a clip whose rate
// varies and on MPEG-TS clips with few key frames; and as the frame the
// stamped copy shows at that moment, in MP4, Matroska, MPEG-TS and program
// streams, in MPEG-TS whose clock wraps, jumps or starts again, and with
// B-frames in AVI, ASF, MP4, WTV and NUT; and the copy stamped at each
// frame's own time, read back from the turns of its burned stamp.
#include "preview_fixture.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/jobs/encode_command.h"
#include "stamp_engine/probe/probe.h"
#include "stamp_engine/probe/timing.h"
#include "stamp_engine/stamp/preview_frame.h"
#include "support/file_bytes.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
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
        const FrameTimes read = read_frame_times(info);
        const std::vector<double>& times = read.times;
        ASSERT_EQ(times.size(), 191u) << name << ": the rate varies, so its own times are followed";
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(c.at));
            const PreviewFrame shown = preview_frame(info, c.at, times);
            EXPECT_EQ(shown.index, c.index);
            EXPECT_NEAR(shown.elapsed, c.elapsed, 1e-4) << "the stamp line names the frame's own time";
            const QString png = render_preview(info, utc_start(), StampSettings{}, c.at, out_png(),
                                               {.frame_times = &read});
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
        EXPECT_TRUE(read_frame_times(probe(work_.file(L(name)))).times.empty()) << name;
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

namespace {

// A still grey picture of 160x120 whose patch carries the frame number
// (modulo 31) in its grey, on a background of `background` (a geq
// expression: "128" is still, "96+64*random(1)" is noise, which makes each
// frame large enough to start a program stream's pack of its own, so that
// each carries its own presentation time).
QString numbered(int rate, double seconds, const char* background = "128") {
    return QStringLiteral("color=c=gray:s=160x120:r=%1:d=%2,format=yuv420p,"
                          "geq=lum='if(between(X\\,64\\,95)*between(Y\\,0\\,31)\\,16+7*mod(N\\,31)\\,%3)':"
                          "cb=128:cr=128")
        .arg(rate)
        .arg(seconds)
        .arg(QString::fromUtf8(background));
}

}  // namespace

// The preview against the stamped copy: the copy made by the encode's own
// command, and what each shows at a moment read back from its picture.
class PreviewAndCopy : public Preview {
protected:
    void SetUp() override {
        Preview::SetUp();
        if (!QFile::exists(kf_test::built_ffmpeg()) || !QFile::exists(kf_test::built_ffprobe()))
            GTEST_SKIP() << "the built FFmpeg is missing";
        detail::TOOLS.set({kf_test::built_ffmpeg(), kf_test::built_ffprobe()});
    }

    QString make(const char* name, const QStringList& args) {
        return kf_test::make_with_built_ffmpeg(work_, L(name), args);
    }

    // Where stamped_copy leaves the latest copy.
    QString copy_path() const { return work_.file(L("copy.mp4")); }

    QString stamped_copy(const MediaInfo& info) {
        const kf_test::TempDir job;
        const QString copy = copy_path();
        QFile::remove(copy);
        const auto r = _run(build_encode_cmd(info, utc_start(), StampSettings{}, L("libopenh264"), copy, job.path()),
                            300, job.path());
        EXPECT_EQ(r.returncode, 0) << r.stderr.toStdString();
        return copy;
    }

    // A frame on show: the number it carries and its time on the stamp's
    // clock, which its stamp text is made of.
    struct Shown {
        int number = -1;
        double elapsed = 0.0;
    };

    // The stamped copy as it plays: each frame's time and the number it
    // carries (the mean grey of the patch number_in reads), decoded once.
    struct Copy {
        std::vector<double> times;
        std::vector<int> numbers;
    };
    Copy played(const QString& copy) {
        Copy c{packet_times(copy), {}};
        QFile f(kf_test::make_with_built_ffmpeg(
            work_, L("copy_patches.gray"),
            {L("-i"), copy, L("-vf"), L("crop=16:16:72:8,format=gray"), L("-fps_mode"), L("passthrough"), L("-f"),
             L("rawvideo")}));
        const QByteArray b = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        for (qsizetype at = 0; at + 256 <= b.size(); at += 256) {
            double sum = 0;
            for (qsizetype i = at; i < at + 256; ++i) sum += uchar(b[i]);
            c.numbers.push_back(int(std::lround((sum / 256.0) * 219.0 / 255.0 / 7.0)));
        }
        EXPECT_EQ(c.numbers.size(), c.times.size()) << "every frame of the copy read";
        return c;
    }

    // The frames of a stamped copy at which its burned stamp turns over
    // (the stamp's corner, bottom left, differs from the frame before), on a
    // clip whose picture is still there. With a start on a whole second, a
    // copy stamped at each frame's own time turns at every 25th frame.
    std::vector<std::size_t> stamp_turns(const QString& copy) {
        QFile f(kf_test::make_with_built_ffmpeg(
            work_, L("copy_stamps.gray"),
            {L("-i"), copy, L("-vf"), L("crop=96:64:0:56,format=gray"), L("-fps_mode"), L("passthrough"), L("-f"),
             L("rawvideo")}));
        const QByteArray b = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        constexpr qsizetype AREA = 96 * 64;
        std::vector<std::size_t> turns;
        for (qsizetype at = AREA; at + AREA <= b.size(); at += AREA) {
            double changed = 0;
            for (qsizetype i = at; i < at + AREA; ++i) changed += std::abs(int(uchar(b[i])) - int(uchar(b[i - AREA])));
            if (changed / double(AREA) > 0.1) turns.push_back(std::size_t(at / AREA));
        }
        return turns;
    }

    // What the copy shows `at` seconds after the recording start on its
    // stamp's clock (its own times less the clock offset the stamp takes
    // off): its last frame that starts by then (the first before its first
    // one).
    static Shown copy_at(const Copy& copy, const MediaInfo& source, double at) {
        if (copy.times.empty() || copy.numbers.size() != copy.times.size()) return {};
        const auto after = std::upper_bound(copy.times.begin(), copy.times.end(), at + source.pts_offset + 1e-6);
        const std::size_t i = after == copy.times.begin() ? 0 : std::size_t(after - copy.times.begin()) - 1;
        return {copy.numbers[i], copy.times[i] - source.pts_offset};
    }

    // What the preview shows at `at`, with the clip's frame times read as
    // the window reads them.
    Shown preview_at(const MediaInfo& info, const FrameTimes& times, double at) {
        QFile::remove(out_png());
        Shown shown{-1, preview_frame(info, at, times.times).elapsed};
        try {
            shown.number = number_in(render_preview(info, utc_start(), StampSettings{}, at, out_png(),
                                                    {.frame_times = &times}));
        } catch (const ToolFailed& e) {
            ADD_FAILURE() << e.message().toStdString() << "\n" << e.log().toStdString();
        } catch (const Error& e) {
            ADD_FAILURE() << e.message().toStdString();
        }
        return shown;
    }

    // Checks the preview against the copy at each moment; returns the
    // clip's frame times and the copy's length.
    std::pair<FrameTimes, double> expect_preview_is_copy(const QString& clip, const std::vector<double>& moments) {
        const MediaInfo info = probe(clip);
        const FrameTimes times = read_frame_times(info);
        const QString stamped = stamped_copy(info);
        const Copy copy = played(stamped);
        for (const double at : moments) {
            SCOPED_TRACE("at " + std::to_string(at));
            const Shown want = copy_at(copy, info, at);
            const Shown got = preview_at(info, times, at);
            EXPECT_EQ(got.number, want.number) << "the preview shows the copy's frame";
            EXPECT_NEAR(got.elapsed, want.elapsed, 1e-3) << "the stamp line names the copy's frame time";
        }
        return {times, probe(stamped).duration};
    }
};

// Regression: an MPEG-TS whose times jump 1000 s forward after 10 s ran
// its slider to 1010 s and previewed its last frame before the jump from
// 10 s to 1001 s, and one whose times start again after 10 s previewed
// only its first 10 s, while the stamped copy of each runs on for 20 s
// without the jump, as FFmpeg times it. The two halves are joined byte by
// byte, each with its sound (the first half's running 0.3 s past its
// picture, which moves the copy's frames a little further after the
// jump). The preview, its stamp line and its length are the copy's.
TEST_F(PreviewAndCopy, AnMpegTsClipWhoseTimesJumpOrStartAgainShowsTheFrameTheCopyShows) {
    const auto half = [&](const char* name, const char* frames, double sound, double offset) {
        return make(name, {L("-f"), L("lavfi"), L("-i"), numbered(30, 20) + L(",") + L(frames) +
                                                             L(",setpts=PTS-STARTPTS"),
                           L("-f"), L("lavfi"), L("-i"), L("sine=r=48000:d=") + QString::number(sound), L("-c:v"),
                           L("libopenh264"), L("-b:v"), L("1M"), L("-g"), L("30"), L("-c:a"), L("aac"), L("-f"),
                           L("mpegts"), L("-output_ts_offset"), QString::number(offset)});
    };
    const auto joined = [&](const char* name, const QString& a, const QString& b) {
        return kf_test::joined_bytes(work_.file(L(name)), {a, b});
    };
    const QString first = half("first.ts", "trim=end_frame=300", 10.3, 0);
    const QString jump = joined("jumps.ts", first, half("later.ts", "trim=start_frame=300", 10, 1000));
    const QString again = joined("again.ts", first, half("again_half.ts", "trim=start_frame=300", 10, 0));
    ASSERT_NEAR(probe(jump).duration, 1010, 1) << "the clip's own times run to 1010 s";

    for (const QString& clip : {jump, again}) {
        SCOPED_TRACE(clip.toStdString());
        const auto [times, copy_length] = expect_preview_is_copy(clip, {5.02, 9.98, 10.12, 10.52, 15.02, 19.92});
        EXPECT_EQ(times.times.size(), 600u);
        EXPECT_NEAR(times.length, copy_length, 0.05) << "the slider runs to the copy's end";
    }
}

// Regression: a 20 s MPEG-TS whose clock wraps 12.3 s in (its start reads
// as -12.3 s) previewed one frame, the first after the wrap, at every
// moment before it, under the stamp of the moment named: FFmpeg timed the
// picture from 0 and dropped every frame timed before it. The preview is
// the frame the stamped copy shows, on both sides of the wrap.
TEST_F(PreviewAndCopy, AnMpegTsClipWhoseClockWrapsShowsTheFrameTheCopyShows) {
    // The clock's wrap, 2^33 ticks of 90 kHz, 12.3 s after the first frame,
    // which the muxer puts 1.4 s after the offset.
    const double wrap = double(std::int64_t{1} << 33) / 90000.0;
    const QString clip =
        make("wraps.ts", {L("-f"), L("lavfi"), L("-i"), numbered(30, 20), L("-c:v"), L("libopenh264"), L("-b:v"),
                          L("1M"), L("-g"), L("15"), L("-f"), L("mpegts"), L("-output_ts_offset"),
                          QString::number(wrap - 12.3 - 1.4, 'f', 6)});
    ASSERT_NEAR(probe(clip).f_start, -12.3, 0.01) << "the clock wraps 12.3 s in";
    expect_preview_is_copy(clip, {0.02, 6.02, 12.22, 12.32, 15.02, 19.92});
}

// 25 fps clips of 13 s whose patch carries the frame number, a key frame
// every 12 frames or every 10 s, with B-frames where the codec has them.
class ClipsAndCopies : public PreviewAndCopy {
protected:
    QString clip(const char* name, const char* background, const QStringList& codec) {
        QStringList args{L("-f"), L("lavfi"), L("-i"), numbered(25, 13, background)};
        return make(name, args << codec);
    }
    const QStringList mpeg2{L("-c:v"), L("mpeg2video"), L("-bf"), L("2"), L("-q:v"), L("6"),
                            L("-sc_threshold"), L("1000000000")};
    const QStringList h264{L("-c:v"), L("libopenh264"), L("-b:v"), L("1M")};
    static constexpr const char* NOISE = "96+64*random(1)";
    // Noise above and on the right, and still where the stamp's turns are
    // read (the macroblocks of its corner, 0..111 x 48..119).
    static constexpr const char* NOISE_ABOVE = "if(lt(Y\\,48)+gte(X\\,112)\\,96+64*random(1)\\,128)";
    const QStringList mpeg4{L("-c:v"), L("mpeg4"), L("-bf"), L("2"), L("-q:v"), L("6"),
                            L("-sc_threshold"), L("1000000000")};
    // The frames at which a copy stamped at each frame's own time turns to
    // the next second: every 25th.
    static std::vector<std::size_t> every_second() {
        std::vector<std::size_t> turns;
        for (std::size_t n = 25; n < 13 * 25; n += 25) turns.push_back(n);
        return turns;
    }
    // Around each key frame, and past the second when they are 10 s apart.
    const std::vector<double> moments{2.02, 5.02, 8.02, 11.02};
};

// The preview at a moment is the frame the stamped copy shows then, under
// the same stamp, in the containers whose seek lands on the key frame
// before the point asked for, and in MPEG-TS.
TEST_F(ClipsAndCopies, MP4MatroskaAndMpegTsShowTheFrameTheCopyShows) {
    expect_preview_is_copy(clip("clip.mp4", "128", QStringList(h264) << L("-g") << L("12")), moments);
    expect_preview_is_copy(clip("clip.mkv", NOISE, QStringList(mpeg2) << L("-g") << L("250")), moments);
    expect_preview_is_copy(clip("clip.ts", NOISE, QStringList(mpeg2) << L("-g") << L("250") << L("-f") << L("mpegts")),
                           moments);
}

// Regression: in an MPEG program stream (.mpg, .vob, .mod, .tod, and
// H.264 as DVRs export it), whose seek lands on any packet, a clip with a
// key frame every 12 frames previewed the next key frame (frame 60 at
// 2.02 s, 132 at 5.02 s) under the stamp of the moment named; with a key
// frame every 10 s it showed the same frame from 2 s to 8 s and failed past
// 10 s. The preview is the frame the stamped copy shows, as in MP4.
TEST_F(ClipsAndCopies, AProgramStreamShowsTheFrameTheCopyShows) {
    struct Case {
        const char* name;
        QString clip;
    };
    const Case cases[] = {
        {"a key frame every 12 frames", clip("every12.vob", NOISE, QStringList(mpeg2) << L("-g") << L("12") << L("-f")
                                                                                      << L("vob"))},
        {"a key frame every 10 s", clip("every10s.mpg", NOISE, QStringList(mpeg2) << L("-g") << L("250") << L("-f")
                                                                                  << L("vob"))},
        {"H.264", clip("h264.mpg", "128", QStringList(h264) << L("-g") << L("250") << L("-f") << L("mpeg"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_preview_is_copy(c.clip, moments);
    }
}

// Regression: with B-frames, an AVI (MPEG-4 as Xvid writes it) and an ASF
// previewed a grey or broken picture in their first group of frames (up
// to 0.13 s): FFmpeg seeks such a stream 3/23 s before the point asked, so
// before the file's start, where their seek fails and loses the first key
// frame. An MP4 previewed its key frame (frame 276) at 11.02 s, where the
// B-frame shown before it but decoded after it is on show: MP4 finds its
// key frame by decode time. A Windows Media Center recording, whose seek
// lands on a key frame after the point, previewed frame 12 at 0.22 s and
// 0.42 s. And a NUT, which states no start, was stamped a frame late (its
// first frame at 0.04 s, where its muxer put it for the B-frames' delay),
// and previewed the frame before the one of each moment. The preview is
// the frame the copy shows, and the copy's stamp turns over on each whole
// second's frame.
TEST_F(ClipsAndCopies, BFramesInAviAsfMp4WtvAndNutShowTheFrameTheCopyShowsAtItsOwnTime) {
    struct Case {
        const char* name;
        QString clip;
    };
    const Case cases[] = {
        {"AVI", clip("xvid.avi", "128", QStringList(mpeg4) << L("-g") << L("12") << L("-vtag") << L("XVID"))},
        {"ASF", clip("b.wmv", NOISE_ABOVE, QStringList(mpeg4) << L("-g") << L("250") << L("-f") << L("asf"))},
        {"MP4", clip("b.mp4", "128", QStringList(mpeg4) << L("-g") << L("12"))},
        {"WTV", clip("b.wtv", "128", QStringList(mpeg2) << L("-g") << L("12"))},
        {"NUT", clip("b.nut", "128", QStringList(mpeg4) << L("-g") << L("12"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_preview_is_copy(c.clip, {0.02, 0.06, 0.1, 0.22, 0.42, 2.02, 5.02, 8.02, 11.02});
        EXPECT_EQ(stamp_turns(copy_path()), every_second());
    }
}

// Regression: in an MPEG program stream whose small pictures share a pack,
// so that FFprobe shows no presentation time for some of them, the probe
// took the first frame's lead over its decode time (40 ms at 25 fps, the
// frame MPEG-2 holds back, with B-frames or without) for a decoder delay
// and took it off the clock: the copy was stamped 40 ms early, turning to
// each second a frame late, and the preview showed the copy's next frame.
// Its first packet carries its presentation time, and every frame is shown
// and stamped at its own; so also in H.264, and with pictures large enough
// for a pack each.
TEST_F(ClipsAndCopies, AProgramStreamWhosePicturesSharePacksIsStampedAtEachFramesOwnTime) {
    struct Case {
        const char* name;
        QString clip;
    };
    const Case cases[] = {
        {"MPEG-2", clip("small.mpg", "128", QStringList(mpeg2) << L("-g") << L("12") << L("-f") << L("vob"))},
        {"MPEG-2 without B-frames",
         clip("small_ip.mpg", "128", {L("-c:v"), L("mpeg2video"), L("-bf"), L("0"), L("-q:v"), L("6"), L("-g"), L("12"),
                                      L("-f"), L("vob")})},
        {"H.264", clip("small_h264.mpg", "128", QStringList(h264) << L("-g") << L("12") << L("-f") << L("mpeg"))},
        {"MPEG-2, large pictures",
         clip("large.mpg", NOISE_ABOVE, QStringList(mpeg2) << L("-g") << L("12") << L("-f") << L("vob"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_preview_is_copy(c.clip, moments);
        EXPECT_EQ(stamp_turns(copy_path()), every_second());
    }
}
