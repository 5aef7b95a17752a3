// test-labels: integration
// A clip's frame times as its copy holds them: FFprobe's packet lines and
// FFmpeg's checksum lines read, where FFmpeg takes a jump out, the frames
// placed on the copy's clock with the bytes their decode starts at, and
// the runs asked for, through a fake FFprobe and FFmpeg that answer each
// call as told and record what they were asked.
#include "stamp_engine/probe/copy_times.h"

#include "support/fake_tools.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace stamp_engine;
using detail::CopyPacket;
using detail::StreamPacket;

namespace {

QString L(const char* s) { return QString::fromUtf8(s); }

// A video packet: presentation and decode time, size, position, key frame.
StreamPacket packet(std::optional<double> pts, std::optional<double> dts, std::int64_t size,
                    std::optional<std::int64_t> pos, bool key = false) {
    return {pts, dts, size, pos, key};
}

// The copy pass's packet of the video (stream 0) at a time on its clock.
CopyPacket copied(double pts, double dts, std::int64_t size) { return {0, pts, dts, 1 / 30.0, size}; }

}  // namespace

TEST(CopyTimes, ReadsThePacketLinesOfBothTools) {
    EXPECT_EQ(detail::parse_stream_packets(L("1.400000,1.366667,5012,564,K__\n"
                                             "N/A,1.400000,230,N/A,___\n"
                                             "N/A,N/A,12,N/A,___\n"
                                             "short,line\n")),
              (std::vector<StreamPacket>{packet(1.4, 1.366667, 5012, 564, true), packet({}, 1.4, 230, {}),
                                         packet({}, {}, 12, {})}))
        << "every packet line kept, timed or not";

    EXPECT_EQ(detail::parse_copy_packets(L("#software: Lavf61.7.103\n"
                                           "#tb 0: 1/90000\n"
                                           "#tb 1: 1/48000\n"
                                           "#media_type 0: video\n"
                                           "1,          0,          0,     1024,      219, 0x944d6abb, S=1,        1\n"
                                           "0,      -3000,          0,     3000,      395, 0xe740902e, S=1,        1\n"
                                           "0,       3000, -9223372036854775808,     3000,       94, 0xd663181c\n"
                                           "2,       3000,       3000,     3000,       94, 0xd663181c\n")),
              (std::vector<CopyPacket>{{1, 0.0, 0.0, 1024 / 48000.0, 219},
                                       {0, 0.0, -3000 / 90000.0, 3000 / 90000.0, 395},
                                       {0, std::nullopt, 3000 / 90000.0, 3000 / 90000.0, 94}}))
        << "each stream in its own time base, a packet without a time without one, a stream of no known time base "
           "left out";
}

// FFmpeg takes out a step of more than 10 s forward and any step back of
// more than 0.1 s, by the decode times; a pause is kept.
TEST(CopyTimes, TheJumpsFFmpegTakesOut) {
    struct Case {
        const char* name;
        std::vector<StreamPacket> packets;
        bool jumps;
    };
    const Case cases[] = {
        {"steady", {packet(1.4, 1.4, 1, 0), packet(1.433, 1.433, 1, 1)}, false},
        {"a pause of 9.9 s", {packet(1.4, 1.4, 1, 0), packet(11.3, 11.3, 1, 1)}, false},
        {"10.5 s forward", {packet(1.4, 1.4, 1, 0), packet(11.9, 11.9, 1, 1)}, true},
        {"back 0.05 s", {packet(1.4, 1.4, 1, 0), packet(1.35, 1.35, 1, 1)}, false},
        {"starting again", {packet(11.4, 11.4, 1, 0), packet(1.4, 1.4, 1, 1)}, true},
        {"B-frames: presentation times step back, decode times do not",
         {packet(1.5, 1.4, 1, 0), packet(1.633, 1.433, 1, 1), packet(1.533, 1.467, 1, 2)}, false},
        {"a packet without times between", {packet(1.4, 1.4, 1, 0), packet({}, {}, 1, 1), packet(1.467, 1.467, 1, 2)},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detail::times_jump(c.packets), c.jumps);
    }
}

// Two runs of times that both start at 1.4 s, joined byte by byte: FFmpeg
// runs the copy on after the first, so the second's frames come after it
// on the copy's clock, each with its own time and the byte of its own
// run's key frame, never the first run's of the same time. The copy's
// length counts every stream; a frame before the first key frame, which
// decodes to nothing, is none of the copy's.
TEST(CopyTimes, AClipWhoseTimesStartAgainRunsOnInTheCopy) {
    const double f = 1 / 30.0;
    // In decode order, with a B-frame shown before the P-frame decoded
    // before it.
    const std::vector<StreamPacket> packets{
        packet(1.4 - f, 1.4 - 2 * f, 30, 0),
        packet(1.4, 1.4 - f, 100, 0, true), packet(1.4 + 2 * f, 1.4, 50, 188),  packet(1.4 + f, 1.4 + f, 20, 376),
        packet(1.4, 1.4 - f, 101, 564, true), packet(1.4 + 2 * f, 1.4, 51, 752), packet(1.4 + f, 1.4 + f, 21, 940),
    };
    std::vector<CopyPacket> copy{copied(-f, -2 * f, 30), copied(0, -f, 100), copied(2 * f, 0, 50), copied(f, f, 20),
                                 copied(3 * f, 2 * f, 101), copied(5 * f, 3 * f, 51), copied(4 * f, 4 * f, 21)};
    copy.push_back({1, 0.0, 0.0, 0.5, 400});  // the sound, running on past the picture

    const std::optional<FrameTimes> got = detail::copy_frames(packets, copy, 1.4, f);
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->times.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(got->times[i], 1.4 + double(i) * f, 1e-9) << "frame " << i;
    const std::vector<FrameSource> want{{1.4, 0},         {1.4 + f, 0},   {1.4 + 2 * f, 0},
                                        {1.4, 564},       {1.4 + f, 564}, {1.4 + 2 * f, 564}};
    ASSERT_EQ(got->sources.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR(got->sources[i].time, want[i].time, 1e-9) << "frame " << i;
        EXPECT_EQ(got->sources[i].key_pos, want[i].key_pos) << "frame " << i;
    }
    EXPECT_NEAR(got->length, 0.5, 1e-9);
}

// In a program stream several frames may start in one packet, and FFprobe
// gives only the first a position: a key frame's decode then starts at the
// last packet before it that has one. A packet without a presentation time
// is timed a frame after the latest before it; one without any time is
// left out.
TEST(CopyTimes, AKeyFrameWithoutAPositionIsReadFromThePacketBefore) {
    const double f = 0.04;
    const std::vector<StreamPacket> packets{
        packet(0.5, 0.5, 900, 2048, true), packet(0.54, 0.54, 90, {}), packet({}, 0.58, 95, {}),
        packet({}, {}, 7, {}),             packet(20.62, 20.62, 901, {}, true),
    };
    const std::vector<CopyPacket> copy{copied(0, 0, 900), copied(f, f, 90), copied(2 * f, 2 * f, 95),
                                       {0, std::nullopt, std::nullopt, 0, 7}, copied(3 * f, 3 * f, 901)};
    const std::optional<FrameTimes> got = detail::copy_frames(packets, copy, 0.5, f);
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->times.size(), 4u);
    EXPECT_NEAR(got->times[3], 0.5 + 3 * f, 1e-9);
    EXPECT_NEAR(got->sources[2].time, 0.58, 1e-9) << "a frame after the latest";
    EXPECT_EQ(got->sources[3].key_pos, 2048) << "the key frame 20 s on starts in the packet at 2048";
}

// A copy pass that is not the same packets gives nothing, so the clip
// keeps its own times rather than borrow another packet's.
TEST(CopyTimes, ACopyPassOfOtherPacketsGivesNothing) {
    const std::vector<StreamPacket> packets{packet(1.4, 1.4, 100, 0, true), packet(11.5, 11.5, 50, 188)};
    struct Case {
        const char* name;
        std::vector<CopyPacket> copy;
    };
    const Case cases[] = {
        {"one packet fewer", {copied(0, 0, 100)}},
        {"another size", {copied(0, 0, 100), copied(0.033, 0.033, 49)}},
        {"only the sound", {{1, 0.0, 0.0, 0.02, 100}, {1, 0.02, 0.02, 0.02, 50}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(detail::copy_frames(packets, c.copy, 1.4, 1 / 30.0).has_value());
    }
}

namespace {

using CopyTimesFake = kf_test::ToolsTest;

MediaInfo ts_clip() {
    MediaInfo m{};
    m.path = L("/videos/rec.ts");
    m.fmt_name = L("mpegts");
    m.f_start = 1.4;
    m.v_start = 1.4;
    m.v_index = 1;
    m.fps = 30;
    m.audio = {AudioStream{2, L("mp2"), 2, 48000}};
    return m;
}

}  // namespace

// One FFprobe run is all a clip whose times run on costs; one whose times
// start again gets FFmpeg's copy pass of the streams the encode maps, every
// packet of them, and the video stream's id; a pass that fails leaves the
// clip its own times.
TEST_F(CopyTimesFake, OnlyAClipWhoseTimesJumpCostsACopyPass) {
    const char* steady = "1.400000,1.400000,100,0,K__\n1.433333,1.433333,50,188,___\n";
    const char* again = "11.400000,11.400000,100,0,K__\n1.400000,1.400000,50,188,K__\n";
    const char* copy_pass = "#tb 0: 1/90000\n0, 0, 0, 3000, 100, 0x0\n0, 3000, 3000, 3000, 50, 0x0\n";
    {
        const kf_test::FakeTool tool(dir_, "ffprobe");
        use_tools(tool.path(), tool.path());
        tool.answer(1, steady);
        const FrameTimes got = copy_frame_times(ts_clip());
        EXPECT_EQ(tool.calls(), 1);
        EXPECT_EQ(got, (FrameTimes{{1.4, 1.433333}}));
    }
    {
        const kf_test::TempDir other;
        const kf_test::FakeTool tool(other, "ffprobe");
        use_tools(tool.path(), tool.path());
        tool.answer(1, again);
        tool.answer(2, "0x100\n");
        tool.answer(3, copy_pass);
        const FrameTimes got = copy_frame_times(ts_clip());
        ASSERT_EQ(tool.calls(), 3);
        EXPECT_EQ(tool.args(2).mid(tool.args(2).indexOf(L("-show_entries")), 2),
                  (QStringList{L("-show_entries"), L("stream=id")}));
        EXPECT_EQ(tool.args(3), (QStringList{L("-hide_banner"), L("-nostdin"), L("-v"), L("error"), L("-i"),
                                             L("/videos/rec.ts"), L("-map"), L("0:1"), L("-map"), L("0:2"), L("-c"),
                                             L("copy"), L("-copyinkf"), L("-f"), L("framecrc"), L("-")}));
        ASSERT_EQ(got.times.size(), 2u);
        EXPECT_NEAR(got.times[0], 1.4, 1e-9);
        EXPECT_NEAR(got.times[1], 1.4 + 1 / 30.0, 1e-6) << "the second run follows the first on the copy's clock";
        ASSERT_EQ(got.sources.size(), 2u);
        EXPECT_EQ(got.sources[1], (FrameSource{1.4, 188}));
        EXPECT_EQ(got.stream, L("i:0x100"));
    }
    {
        const kf_test::TempDir other;
        const kf_test::FakeTool tool(other, "ffprobe");
        use_tools(tool.path(), tool.path());
        tool.answer(1, again);
        tool.answer(2, "0x100\n");
        tool.answer(3, copy_pass, "", 1);
        EXPECT_EQ(copy_frame_times(ts_clip()), (FrameTimes{{1.4, 11.4}}));
    }
}
