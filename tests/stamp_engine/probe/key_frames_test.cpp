// test-labels: integration
// The search for the key frame before a frame: FFprobe's packet lines
// read, and the windows it is asked for, through a fake FFprobe that
// answers each call as told and records what it was asked.
#include "stamp_engine/probe/key_frames.h"

#include "stamp_engine/foundation/errors.h"
#include "support/fake_tools.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

using namespace stamp_engine;

namespace {

QString L(const char* s) { return QString::fromUtf8(s); }

using KeyFramesFake = kf_test::ToolsTest;

MediaInfo ts_clip(const QString& path) {
    MediaInfo m{};
    m.path = path;
    m.fmt_name = L("mpegts");
    m.f_start = 1.4;
    m.v_start = 1.4;
    m.v_index = 1;
    m.fps = 30;
    return m;
}

// What FFprobe was asked to read on call n.
QString interval(const kf_test::FakeTool& probe, int n) {
    const QStringList a = probe.args(n);
    const qsizetype i = a.indexOf(L("-read_intervals"));
    return i >= 0 && i + 1 < a.size() ? a[i + 1] : QString();
}

}  // namespace

TEST(KeyFrames, TheLatestKeyFrameUpToTheFrame) {
    struct Case {
        const char* name;
        const char* out;
        std::optional<double> key;
    };
    const Case cases[] = {
        {"none", "5.000000,5.000000,___\n5.033333,5.033333,__\n", std::nullopt},
        {"the latest of two", "2.000000,1.966667,K__\n4.000000,3.966667,K__\n4.5,4.5,___\n", 4.0},
        {"past the frame: not the one", "4.000000,4.000000,K__\n6.000000,6.000000,K__\n", 4.0},
        {"the frame itself", "5.000000,5.000000,K__\n", 5.0},
        {"no presentation time: the decode time", "N/A,3.500000,K_\n", 3.5},
        {"unreadable lines are skipped", "K\nx,y,K__\n,,\nnan,nan,K\n3.0,3.0,K\n", 3.0},
        {"decode order: the latest, not the last", "4.2,4.0,K__\n3.9,4.1,K__\n", 4.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detail::parse_key_frame(L(c.out), 5.0), c.key);
    }
}

// Each window reaches four times further back than the one after it, and
// overlaps it, until one holds a key frame or the stream's start is
// reached; the stream is the video's, the clip given absolute.
TEST_F(KeyFramesFake, WindowsReachBackToTheStreamsStart) {
    const kf_test::FakeTool probe(dir_, "ffprobe");
    use_tools(probe.path(), probe.path());
    probe.answer(3, "1.400000,1.400000,K__\n1.433333,1.433333,___\n");
    EXPECT_EQ(key_frame_before(ts_clip(L("/videos/rec.ts")), 60.0, 60), std::optional<double>(1.4));
    ASSERT_EQ(probe.calls(), 3);
    EXPECT_EQ(interval(probe, 1), L("56.000100%61.000100"));
    EXPECT_EQ(interval(probe, 2), L("44.000100%57.000100"));
    EXPECT_EQ(interval(probe, 3), L("1.400000%45.000100"));
    const QStringList a = probe.args(1);
    EXPECT_EQ(a.mid(a.indexOf(L("-select_streams")), 2), (QStringList{L("-select_streams"), L("1")}));
    EXPECT_EQ(a.last(), L("/videos/rec.ts"));

    // None up to the start: a decode from the start is the answer.
    const kf_test::TempDir other;
    const kf_test::FakeTool none(other, "ffprobe");
    use_tools(none.path(), none.path());
    EXPECT_EQ(key_frame_before(ts_clip(L("/videos/rec.ts")), 3.0, 60), std::nullopt);
    EXPECT_EQ(none.calls(), 1);
    EXPECT_EQ(interval(none, 1), L("1.400000%4.000100"));
}

// The windows share one time limit.
TEST_F(KeyFramesFake, TheSearchKeepsToItsTimeLimit) {
    const QString slow = kf_test::write_script(dir_.file(L("ffprobe")), "exec sleep 0.4\n");
    use_tools(slow, slow);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_THROW(key_frame_before(ts_clip(L("/videos/rec.ts")), 3600.0, 1.0), TimeoutExpired);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
}
