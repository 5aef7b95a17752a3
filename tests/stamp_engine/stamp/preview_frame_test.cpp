// Which frame the preview shows for a slider moment, and the seek that
// lands on it, from the frame timing of a probed record alone.
#include "stamp_engine/stamp/preview_frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace stamp_engine;

namespace {

QString L(const char* s) { return QString::fromUtf8(s); }

constexpr double NTSC = 30000.0 / 1001.0;

// A 29.97 fps MP4 of 360 frames: 12.012 s, so the slider's end (12.012)
// lies past the last frame's start (11.9786).
MediaInfo ntsc_mp4() {
    MediaInfo m{};
    m.path = L("/videos/clip.mp4");
    m.duration = 12.012;
    m.v_duration = 12.012;
    m.fps = NTSC;
    m.fps_str = L("30000/1001");
    m.nb_frames = 360;
    m.fmt_name = L("mov,mp4,m4a,3gp,3g2,mj2");
    return m;
}

// The same frames in MPEG-TS, whose clock starts at 1.4 s and which
// states no frame count.
MediaInfo ntsc_ts() {
    MediaInfo m = ntsc_mp4();
    m.path = L("/videos/clip.ts");
    m.fmt_name = L("mpegts");
    m.f_start = 1.4;
    m.v_start = 1.4;
    m.nb_frames = 0;
    return m;
}

double frame_time(int k) { return k / NTSC; }

}  // namespace

TEST(PreviewFrame, TheFrameOnShowAtAMoment) {
    struct Case {
        const char* name;
        MediaInfo info;
        double at;
        std::int64_t index;
        double elapsed;
    };
    MediaInfo late_video = ntsc_mp4();  // audio first: the picture starts 0.5 s in
    late_video.fps = 25;
    late_video.v_start = 0.5;
    late_video.duration = 10.5;
    late_video.v_duration = 10.0;
    late_video.nb_frames = 250;
    MediaInfo overstated = late_video;  // a header that claims more frames than the video holds
    overstated.v_start = 0;
    overstated.duration = 2.0;
    overstated.v_duration = 2.0;
    overstated.nb_frames = 1000;
    MediaInfo mkv = ntsc_mp4();  // neither a count nor a stream length
    mkv.fmt_name = L("matroska,webm");
    mkv.nb_frames = 0;
    mkv.v_duration = 0;
    MediaInfo raw = ntsc_mp4();
    raw.fmt_name = L("h264");
    raw.raw = L("h264");
    raw.fps = 25;
    raw.duration = 10.0;
    raw.v_duration = 0;
    raw.nb_frames = 250;
    raw.v_start = 3.0;  // no meaning for a raw stream: its frames count from 0
    MediaInfo no_rate = ntsc_mp4();
    no_rate.fps = 0;
    no_rate.duration = 10.0;
    MediaInfo empty = ntsc_mp4();
    empty.duration = 0;
    empty.v_duration = 0;
    empty.nb_frames = 0;

    const Case cases[] = {
        {"the start", ntsc_mp4(), 0.0, 0, 0.0},
        {"before the start", ntsc_mp4(), -3.0, 0, 0.0},
        {"the middle, between two frames", ntsc_mp4(), 6.0, 179, frame_time(179)},
        {"just before a frame starts", ntsc_mp4(), 1.0, 29, frame_time(29)},
        {"the slider's millisecond a frame starts on", ntsc_mp4(), 1.001, 30, frame_time(30)},
        {"the slider's end names the last frame", ntsc_mp4(), 12.012, 359, frame_time(359)},
        {"past the end", ntsc_mp4(), 99.0, 359, frame_time(359)},
        {"MPEG-TS with its own start, the middle", ntsc_ts(), 6.0, 179, frame_time(179)},
        {"MPEG-TS, the end, without a stated count", ntsc_ts(), 12.012, 359, frame_time(359)},
        {"Matroska, the end, from the container's length", mkv, 12.012, 359, frame_time(359)},
        {"a picture that starts late, the start", late_video, 0.0, 0, 0.5},
        {"a picture that starts late, the end", late_video, 10.5, 249, 0.5 + 249 / 25.0},
        {"a stated count the length does not allow", overstated, 5.0, 49, 49 / 25.0},
        {"a raw stream counts from 0", raw, 10.0, 249, 249 / 25.0},
        {"no rate: the moment, kept off the end", no_rate, 12.0, -1, 9.95},
        {"no rate, before the start", no_rate, -1.0, -1, 0.0},
        {"no length: the first frame", empty, 3.0, 0, 0.0},
        {"no number", ntsc_mp4(), std::numeric_limits<double>::quiet_NaN(), 0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PreviewFrame f = preview_frame(c.info, c.at);
        EXPECT_EQ(f.index, c.index);
        EXPECT_NEAR(f.elapsed, c.elapsed, 1e-9);
    }
}

// The seek aims a quarter of a frame before the frame (so rounding never
// gives the one before); a container drops everything before the frame by
// its source time; an MPEG-TS or program stream seek, which lands on any
// packet, goes to just before the key frame the frame is decoded from, or
// to the start.
TEST(PreviewFrame, TheSeekThatLandsOnIt) {
    const double quarter = 0.25 / NTSC;
    MediaInfo delayed = ntsc_mp4();  // no presentation times: a decoder delay off the clock
    delayed.pts_missing = true;
    delayed.pts_offset = 0.1;
    delayed.f_start = 0.2;
    delayed.v_start = 0.2;
    MediaInfo raw = ntsc_mp4();
    raw.raw = L("h264");
    raw.fmt_name = L("h264");
    MediaInfo no_rate = ntsc_mp4();
    no_rate.fps = 0;
    no_rate.pts_offset = 0.1;
    MediaInfo ts_no_rate = ntsc_ts();
    ts_no_rate.fps = 0;
    MediaInfo program = ntsc_ts();
    program.fmt_name = L("mpeg");
    struct Case {
        const char* name;
        MediaInfo info;
        double at;
        double ss;
        std::optional<double> pick;
        std::optional<double> key_frame{};
    };
    const Case cases[] = {
        {"MP4, the last frame", ntsc_mp4(), 12.012, frame_time(359) - quarter, frame_time(359) - quarter},
        {"MP4, the first frame never seeks below 0", ntsc_mp4(), 0.0, 0.0, -quarter},
        {"MPEG-TS starts just before the key frame", ntsc_ts(), 6.0, 3.0 - KEY_FRAME_LEAD,
         1.4 + frame_time(179) - quarter, 1.4 + 3.0},
        {"MPEG-TS, the key frame at its start", ntsc_ts(), 1.0, 0.0, 1.4 + frame_time(29) - quarter, 1.4},
        {"MPEG-TS, no key frame known: from the start", ntsc_ts(), 6.0, 0.0, 1.4 + frame_time(179) - quarter},
        {"MPEG-TS, no rate: the moment itself is picked", ts_no_rate, 6.0, 5.0 - KEY_FRAME_LEAD, 1.4 + 6.0,
         1.4 + 5.0},
        {"a program stream, as MPEG-TS, starts just before the key frame", program, 6.0, 3.0 - KEY_FRAME_LEAD,
         1.4 + frame_time(179) - quarter, 1.4 + 3.0},
        {"a decoder delay moves seek and pick", delayed, 6.0, frame_time(179) - quarter + 0.1,
         0.2 + 0.1 + frame_time(179) - quarter},
        {"a raw stream seeks on the output, without a pick", raw, 6.0, frame_time(179) - quarter, std::nullopt},
        {"no rate: the moment itself", no_rate, 3.0, 3.1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PreviewSeek s = preview_seek(c.info, preview_frame(c.info, c.at), c.key_frame);
        EXPECT_NEAR(s.ss, c.ss, 1e-9);
        ASSERT_EQ(s.pick.has_value(), c.pick.has_value());
        if (c.pick) {
            EXPECT_NEAR(*s.pick, *c.pick, 1e-9);
        }
    }
}

namespace {

// A phone clip whose rate changes: 4 s at 30 fps, 1 s at 10 fps, then 61
// frames at 60 fps, the last at 6.0 s; its average rate (31.7 fps) is
// what the probe gives it. Times as FFprobe reads them, from start.
MediaInfo sections_mp4(double start = 0.0) {
    MediaInfo m{};
    m.path = L("/videos/phone.mp4");
    m.duration = 6.0 + 1.0 / 60;
    m.v_duration = m.duration;
    m.nb_frames = 191;
    m.fps = 191 / m.duration;
    m.fps_str = L("11460/361");
    m.fmt_name = L("mov,mp4,m4a,3gp,3g2,mj2");
    m.f_start = start;
    m.v_start = start;
    return m;
}

std::vector<double> sections_times(double start = 0.0) {
    std::vector<double> t;
    for (int k = 0; k < 120; ++k) t.push_back(start + k / 30.0);
    for (int k = 0; k < 10; ++k) t.push_back(start + 4.0 + k / 10.0);
    for (int k = 0; k <= 60; ++k) t.push_back(start + 5.0 + k / 60.0);
    return t;
}

// The seconds of frame k of sections_times.
double section_time(int k) { return k < 120 ? k / 30.0 : k < 130 ? 4.0 + (k - 120) / 10.0 : 5.0 + (k - 130) / 60.0; }

}  // namespace

// On a clip whose rate varies the frame on show, and the time the stamp
// line names, come from the clip's own frame times: the last frame that
// starts at or before the moment, at each seam of its sections and at its
// end, where the average rate would name a frame a section away.
TEST(PreviewFrame, AVariableRateClipNamesItsOwnFrameTimes) {
    const std::vector<double> mp4 = sections_times();
    const std::vector<double> ts = sections_times(1.4);
    MediaInfo ts_info = sections_mp4(1.4);
    ts_info.fmt_name = L("mpegts");
    ts_info.nb_frames = 0;
    struct Case {
        const char* name;
        const MediaInfo info;
        const std::vector<double>& times;
        double at;
        std::int64_t index;
    };
    const Case cases[] = {
        {"the start", sections_mp4(), mp4, 0.0, 0},
        {"before the start", sections_mp4(), mp4, -2.0, 0},
        {"the last 30 fps frame, just before 4 s", sections_mp4(), mp4, 3.999, 119},
        {"the first 10 fps frame, on 4 s", sections_mp4(), mp4, 4.0, 120},
        {"the last 10 fps frame, just before 5 s", sections_mp4(), mp4, 4.999, 129},
        {"the first 60 fps frame, on 5 s", sections_mp4(), mp4, 5.0, 130},
        {"a 60 fps frame just before 6 s", sections_mp4(), mp4, 5.999, 189},
        {"the slider's end names the last frame, on 6 s", sections_mp4(), mp4, 6.016, 190},
        {"past the end", sections_mp4(), mp4, 99.0, 190},
        {"MPEG-TS counts from its own start", ts_info, ts, 4.999, 129},
        {"MPEG-TS, the end", ts_info, ts, 6.016, 190},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PreviewFrame f = preview_frame(c.info, c.at, c.times);
        EXPECT_EQ(f.index, c.index);
        EXPECT_NEAR(f.elapsed, section_time(int(c.index)), 1e-9);
        EXPECT_EQ(nth_frame(c.info, c.index, c.times), f) << "the frame of that number is the same frame";
    }
    EXPECT_EQ(preview_frame(sections_mp4(), 4.0, {}), preview_frame(sections_mp4(), 4.0))
        << "without times the rate serves";
}

// The seek into a clip of varying rate aims a quarter of the gap from the
// frame before (for the first frame, to the one after): inside the gap, so
// the pick drops the frame before and keeps this one, however long the
// frames around it last.
TEST(PreviewFrame, AVariableRateSeekAimsInsideTheGapBeforeTheFrame) {
    const std::vector<double> mp4 = sections_times();
    const std::vector<double> ts = sections_times(1.4);
    MediaInfo ts_info = sections_mp4(1.4);
    ts_info.fmt_name = L("mpegts");
    struct Case {
        const char* name;
        const MediaInfo info;
        const std::vector<double>& times;
        double at;
        double ss;
        double pick;
    };
    const Case cases[] = {
        {"the first frame", sections_mp4(), mp4, 0.0, 0.0, -0.25 / 30},
        {"after a 30 fps frame", sections_mp4(), mp4, 4.0, 4.0 - 0.25 / 30, 4.0 - 0.25 / 30},
        {"after a 10 fps frame", sections_mp4(), mp4, 5.0, 5.0 - 0.025, 5.0 - 0.025},
        {"a 60 fps frame", sections_mp4(), mp4, 5.999, 5.0 + 59 / 60.0 - 0.25 / 60, 5.0 + 59 / 60.0 - 0.25 / 60},
        {"MPEG-TS from its key frame, the pick in its own times", ts_info, ts, 5.0, 4.0 - KEY_FRAME_LEAD,
         1.4 + 5.0 - 0.025},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The key frame 1 s before the frame, in the clip's own times.
        const PreviewSeek s = preview_seek(c.info, preview_frame(c.info, c.at, c.times), c.info.f_start + c.at - 1.0);
        EXPECT_NEAR(s.ss, c.ss, 1e-9);
        ASSERT_TRUE(s.pick.has_value());
        EXPECT_NEAR(*s.pick, c.pick, 1e-9);
    }
}

// The frame times the preview follows: the clip's own where the rate does
// not predict them, none where it does (to Matroska's milliseconds), none
// for a raw stream or a file without presentation times, and never the
// frames an edit list cuts before the video's start.
TEST(PreviewFrame, TheFrameTimesThePreviewFollows) {
    std::vector<double> cfr;
    for (int k = 0; k < 360; ++k) cfr.push_back(frame_time(k));
    std::vector<double> mkv_times;
    for (const double t : cfr) mkv_times.push_back(std::round(t * 1000) / 1000);
    std::vector<double> cut = cfr;  // two frames an edit list drops
    cut.insert(cut.begin(), {-2 / NTSC, -1 / NTSC});
    std::vector<double> jitter = cfr;  // a phone's clock: 4 ms late now and then
    for (std::size_t k = 7; k < jitter.size(); k += 9) jitter[k] += 0.004;
    std::vector<double> missing_one = cfr;  // a frame dropped, the rest on time
    missing_one.erase(missing_one.begin() + 100);
    MediaInfo mkv = ntsc_mp4();
    mkv.fmt_name = L("matroska,webm");
    mkv.nb_frames = 0;
    MediaInfo raw = ntsc_mp4();
    raw.raw = L("h264");
    MediaInfo no_pts = ntsc_mp4();
    no_pts.pts_missing = true;
    MediaInfo no_rate = sections_mp4();
    no_rate.fps = 0;
    struct Case {
        const char* name;
        MediaInfo info;
        std::vector<double> times;
        std::vector<double> follows;
    };
    const std::vector<Case> cases = {
        {"a constant rate", ntsc_mp4(), cfr, {}},
        {"a constant rate in milliseconds", mkv, mkv_times, {}},
        {"frames an edit list cuts", ntsc_mp4(), cut, {}},
        {"sections of different rates", sections_mp4(), sections_times(), sections_times()},
        {"irregular frame times", ntsc_mp4(), jitter, jitter},
        {"a frame fewer than the rate counts", ntsc_mp4(), missing_one, missing_one},
        {"no rate to predict them", no_rate, sections_times(), sections_times()},
        {"a raw stream is timed by its rate", raw, jitter, {}},
        {"a file without presentation times", no_pts, jitter, {}},
        {"no times", sections_mp4(), {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(varying_frame_times(c.info, c.times), c.follows);
    }
}

// A clip whose times jump is read from its key frame's byte and keeps the
// frame by its own time, a quarter of a frame (of the gap before it, when
// its times chose it) either side, at least a millisecond; its stamp's
// origin moves as far as the copy moved the frame.
TEST(PreviewFrame, TheFrameOfAClipWhoseTimesJumpIsKeptByItsOwnTime) {
    MediaInfo ts = ntsc_ts();
    ts.fps = 30;
    MediaInfo no_rate = ts;
    no_rate.fps = 0;
    // The second run of times starts again at 1.4 s, 10 s into the copy.
    const FrameSource again{1.4 + 0.5, 188 * 40};
    struct Case {
        const char* name;
        MediaInfo info;
        PreviewFrame frame;
        ByteSeek want;
    };
    const Case cases[] = {
        {"by the rate", ts, {10.5, 315}, {188 * 40, 1.9 - 0.25 / 30, 1.9 + 0.25 / 30, -10.0}},
        {"by the gap before it", ts, {10.5, 315, 0.1}, {188 * 40, 1.9 - 0.025, 1.9 + 0.025, -10.0}},
        {"no rate", no_rate, {10.5, 315}, {188 * 40, 1.9 - 0.001, 1.9 + 0.001, -10.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ByteSeek got = preview_byte_seek(c.info, c.frame, again);
        EXPECT_EQ(got.pos, c.want.pos);
        EXPECT_NEAR(got.from, c.want.from, 1e-9);
        EXPECT_NEAR(got.to, c.want.to, 1e-9);
        EXPECT_NEAR(got.shift, c.want.shift, 1e-9);
    }
}
