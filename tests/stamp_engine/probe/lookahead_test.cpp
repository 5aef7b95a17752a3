// test-labels: integration
// The look-ahead probes against the built FFmpeg and FFprobe on tiny
// generated clips, and against fake tools that record their arguments.
#include "stamp_engine/foundation/discovery.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/foundation/state.h"
#include "stamp_engine/probe/lookahead.h"

#include "support/fake_tools.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QJsonObject>
#include <QStandardPaths>

#include <filesystem>

using namespace stamp_engine;
using kf_test::FakeTool;

namespace {

QString s(const char* text) { return QString::fromUtf8(text); }

QStringList lavfi(const char* size, double seconds) {
    return {s("-f"), s("lavfi"), s("-i"),
            QStringLiteral("testsrc=size=%1:rate=25:duration=%2").arg(s(size), QString::number(seconds))};
}

using LookaheadFake = kf_test::ToolsTest;
using LookaheadReal = kf_test::BuiltToolsTest;

}  // namespace

TEST_F(LookaheadReal, FieldOrderOfTheFirstDecodedFrame) {
    const QStringList ilace{s("-c:v"), s("mpeg2video"), s("-flags"), s("+ilme+ildct")};
    struct Case {
        const char* name;
        QStringList args;
        QStringList pre;
        const char* want;
    };
    const Case cases[] = {
        {"top.mpg", lavfi("64x48", 0.2) + ilace + QStringList{s("-top"), s("1")}, {}, "tt"},
        {"bottom.mpg", lavfi("64x48", 0.2) + ilace + QStringList{s("-top"), s("0")}, {}, "bb"},
        {"progressive.mpg", lavfi("64x48", 0.2) + QStringList{s("-c:v"), s("mpeg2video")}, {}, "progressive"},
        {"top.m2v", lavfi("64x48", 0.2) + ilace + QStringList{s("-top"), s("1"), s("-f"), s("mpeg2video")},
         {s("-f"), s("mpegvideo")}, "tt"},
        // DV says nothing of its field order in the container; the frame does.
        {"pal.dv", lavfi("720x576", 0.08) + QStringList{s("-c:v"), s("dvvideo"), s("-pix_fmt"), s("yuv420p")}, {},
         "bb"},
    };
    for (const auto& c : cases) {
        const QString path = make(s(c.name), c.args);
        EXPECT_EQ(_first_frame_field_order(path, 0, c.pre), s(c.want)) << c.name;
    }
    // A file FFprobe cannot read says nothing.
    const QString text = kf_test::write_file(dir_.file(s("notes.mpg")), "just some text\n");
    EXPECT_EQ(_first_frame_field_order(text, 0, {}), QString());
}

TEST_F(LookaheadReal, DecodeDelayOfBFramesWithoutPresentationTimes) {
    // AVI stores no presentation times; two B-frames put the first decoded
    // frame one frame (0.04 s) behind the first decode time.
    const QString bframes =
        make(s("b.avi"), lavfi("64x48", 0.4) + QStringList{s("-c:v"), s("mpeg2video"), s("-bf"), s("2")});
    EXPECT_DOUBLE_EQ(_decode_delay(bframes, 0), 0.04);
    const QString intra = make(s("intra.avi"), lavfi("64x48", 0.4) + QStringList{s("-c:v"), s("mjpeg")});
    EXPECT_EQ(_decode_delay(intra, 0), 0.0);
}

// Regression: in an MPEG program stream whose small pictures share a pack,
// and so carry no presentation time after the first of the pack, the first
// frame's lead over its decode time (B-frames' 40 ms at 25 fps) read as a
// decoder delay, and the copy was stamped 40 ms early. Its first packet
// carries its presentation time, which its frame is shown at.
TEST_F(LookaheadReal, NoDecodeDelayWhereTheFirstPacketCarriesItsPresentationTime) {
    const QString small = make(s("small.mpg"), {s("-f"), s("lavfi"), s("-i"), s("color=c=gray:s=64x48:r=25:d=0.4"),
                                                s("-c:v"), s("mpeg2video"), s("-bf"), s("2"), s("-f"), s("vob")});
    EXPECT_EQ(_decode_delay(small, 0), 0.0);
}

TEST_F(LookaheadReal, RateWrittenInARawH264Stream) {
    const QString plain =
        make(s("plain.h264"), lavfi("64x48", 0.2) + QStringList{s("-c:v"), s("libopenh264"), s("-f"), s("h264")});
    // OpenH264 writes no timing information.
    EXPECT_EQ(_raw_bitstream_fps(plain, s("h264"), {}), QString());
    struct Case {
        const char* tick_rate;
        const char* want;
    };
    for (const Case& c : {Case{"50/1", "25/1"}, Case{"60000/1001", "30000/1001"}, Case{"5000/1", ""}}) {
        const QString timed = make(QStringLiteral("timed-%1.h264").arg(QString::fromUtf8(c.tick_rate).replace(QLatin1Char('/'), QLatin1Char('_'))),
                                   {s("-i"), plain, s("-c"), s("copy"), s("-bsf:v"),
                                    s("h264_metadata=tick_rate=") + s(c.tick_rate), s("-f"), s("h264")});
        EXPECT_EQ(_raw_bitstream_fps(timed, s("h264"), {}), s(c.want)) << c.tick_rate;
    }
}

TEST_F(LookaheadReal, RateWrittenInARawHevcStream) {
    // This FFmpeg has no HEVC encoder: x265 encodes a y4m file it writes.
    const QString x265 = QStandardPaths::findExecutable(s("x265"));
    if (x265.isEmpty()) GTEST_SKIP() << "x265 is not on PATH";
    const QString y4m = make(s("in.y4m"), lavfi("64x64", 0.2) + QStringList{s("-pix_fmt"), s("yuv420p")});
    const auto encode = [&](const char* name, const QStringList& options) {
        const QString out = dir_.file(s(name));
        const auto r = _run(QStringList{x265, s("--log-level"), s("error")} + options +
                                QStringList{s("--input"), y4m, s("--output"), out},
                            60);
        EXPECT_EQ(r.returncode, 0) << r.stderr.toStdString();
        return out;
    };
    // x265 writes the input's rate into the stream unless told not to; a
    // rate rewritten to another value shows it is the header that is read.
    const QString plain = encode("plain.hevc", {});
    const QString untimed = encode("untimed.hevc", {s("--no-vui-timing-info")});
    const QString timed = make(s("timed.hevc"), {s("-i"), plain, s("-c"), s("copy"), s("-bsf:v"),
                                                 s("hevc_metadata=tick_rate=30000/1001"), s("-f"), s("hevc")});
    EXPECT_EQ(_raw_bitstream_fps(plain, s("hevc"), {}), s("25/1"));
    EXPECT_EQ(_raw_bitstream_fps(untimed, s("hevc"), {}), QString());
    EXPECT_EQ(_raw_bitstream_fps(timed, s("hevc"), {}), s("30000/1001"));
}

TEST_F(LookaheadFake, RateOfOtherRawFormatsRunsNoChild) {
    // Tools that cannot start: any child run would raise.
    use_tools(s("/nonexistent/ffmpeg"), s("/nonexistent/ffprobe"));
    const QJsonObject ntsc{{s("r_frame_rate"), s("30000/1001")}};
    EXPECT_EQ(_raw_bitstream_fps(s("/v/a.m2v"), s("mpegvideo"), ntsc), s("30000/1001"));
    EXPECT_EQ(_raw_bitstream_fps(s("/v/a.m2v"), s("mpegvideo"), QJsonObject{{s("r_frame_rate"), s("0/0")}}), QString());
    EXPECT_EQ(_raw_bitstream_fps(s("/v/a.m2v"), s("mpegvideo"), {}), QString());
    for (const char* raw : {"mjpeg", "m4v", "vc1", "cavsvideo"})
        EXPECT_EQ(_raw_bitstream_fps(s("/v/a.raw"), s(raw), ntsc), QString()) << raw;
    // The FFmpeg formats do run it, so the missing program shows.
    EXPECT_THROW(_raw_bitstream_fps(s("/v/a.h264"), s("h264"), {}), OSError);
}

TEST_F(LookaheadFake, DecodeDelayAsksTwiceUnlessTheFirstRunSaysNothing) {
    struct Case {
        const char* name;
        std::string first;
        std::string second;
        double want;
        int calls;
    };
    const Case cases[] = {
        {"frame and decode time", "0.080000,\n0.120000,\n", "0.000000\n", 0.08, 2},
        {"a frame time before the decode time", "0.000000\n", "0.080000\n", 0.0, 2},
        {"no frame time: still asks for the decode time", "N/A\n", "0.000000\n", 0.0, 2},
        {"no decode time", "0.080000\n", "N/A\n", 0.0, 2},
        {"nothing printed: no second run", "", "0.000000\n", 0.0, 1},
        {"six decimals", "0.133333\n", "0.1\n", 0.033333, 2},
        {"no presentation time: from the decode time", "0.080000\n", "N/A,0.000000\n", 0.08, 2},
        {"from the first packet's presentation time", "0.580000\n", "0.580000,0.540000\n", 0.0, 2},
    };
    for (const auto& c : cases) {
        kf_test::TempDir dir;
        FakeTool probe(dir, "ffprobe");
        probe.answer(1, c.first);
        probe.answer(2, c.second);
        use_tools(s("/nonexistent/ffmpeg"), probe.path());
        EXPECT_EQ(_decode_delay(s("/v/clip.avi"), 3), c.want) << c.name;
        ASSERT_EQ(probe.calls(), c.calls) << c.name;
        EXPECT_EQ(probe.args(1), (QStringList{s("-v"), s("error"), s("-select_streams"), s("3"),
                                              s("-read_intervals"), s("%+#16"), s("-show_entries"),
                                              s("frame=best_effort_timestamp_time"), s("-of"), s("csv=p=0"),
                                              s("/v/clip.avi")}))
            << c.name;
        if (c.calls == 2) {
            EXPECT_EQ(probe.args(2), (QStringList{s("-v"), s("error"), s("-select_streams"), s("3"),
                                                  s("-read_intervals"), s("%+#1"), s("-show_entries"),
                                                  s("packet=pts_time,dts_time"), s("-of"), s("csv=p=0"),
                                                  s("/v/clip.avi")}))
                << c.name;
        }
    }
}

TEST_F(LookaheadFake, FieldOrderPlacesInputOptionsBeforeTheStreamChoice) {
    FakeTool probe(dir_, "ffprobe");
    probe.answer(1, R"({"frames":[{"interlaced_frame":1,"top_field_first":1}]})", "", 1);
    probe.answer(2, "");
    use_tools(s("/nonexistent/ffmpeg"), probe.path());
    // The exit status is not looked at: what was printed decides.
    EXPECT_EQ(_first_frame_field_order(s("/v/a.h264"), 0, {s("-f"), s("h264")}), s("tt"));
    EXPECT_EQ(probe.args(1), (QStringList{s("-v"), s("error"), s("-f"), s("h264"), s("-select_streams"), s("0"),
                                          s("-read_intervals"), s("%+#1"), s("-show_entries"),
                                          s("frame=interlaced_frame,top_field_first"), s("-of"), s("json"),
                                          s("/v/a.h264")}));
    EXPECT_EQ(_first_frame_field_order(s("/v/b.mp4"), 2, {}), QString());
    EXPECT_EQ(probe.args(2).mid(0, 4), (QStringList{s("-v"), s("error"), s("-select_streams"), s("2")}));
}

TEST_F(LookaheadFake, RawRateReadsTheTraceFromStandardError) {
    FakeTool ffmpeg(dir_, "ffmpeg");
    const std::string trace =
        "[trace_headers @ 0x1] 76 timing_info_present_flag 1 = 1\n"
        "[trace_headers @ 0x1] 77 num_units_in_tick 00000000000000000000000000000001 = 1\n"
        "[trace_headers @ 0x1] 109 time_scale 00000000000000000000000000110010 = 50\n";
    ffmpeg.answer(1, trace, "", 0);   // on standard output: not read
    ffmpeg.answer(2, "", trace, 1);   // on standard error, whatever the status
    use_tools(ffmpeg.path(), s("/nonexistent/ffprobe"));
    EXPECT_EQ(_raw_bitstream_fps(s("/v/a.h264"), s("h264"), {}), QString());
    EXPECT_EQ(_raw_bitstream_fps(s("/v/a.h264"), s("h264"), {}), s("25/1"));
    EXPECT_EQ(ffmpeg.args(2), (QStringList{s("-hide_banner"), s("-nostdin"), s("-f"), s("h264"), s("-i"),
                                           s("/v/a.h264"), s("-map"), s("0:v:0"), s("-c"), s("copy"), s("-bsf:v"),
                                           s("trace_headers"), s("-frames:v"), s("1"), s("-f"), s("null"), s("-")}));
}

TEST_F(LookaheadFake, ARelativeOrOptionLikeNameReachesTheToolAsAnAbsolutePath) {
    FakeTool probe(dir_, "ffprobe");
    probe.answer(1, "{}");
    use_tools(s("/nonexistent/ffmpeg"), probe.path());
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path().toStdString());
    const QString got = _first_frame_field_order(s("-i.mpg"), 0, {});
    std::filesystem::current_path(old);
    EXPECT_EQ(got, QString());
    EXPECT_EQ(probe.args(1).back(), QFileInfo(dir_.path()).canonicalFilePath() + s("/-i.mpg"));
}
