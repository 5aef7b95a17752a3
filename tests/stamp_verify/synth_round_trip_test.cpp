// test-labels: integration
// Each synthetic recording read back by the engine's own reader of that
// layout: the clock written is the clock read. (How detect_start ranks
// these sources is tested with the start-time code.)
#include "stamp_engine/foundation/state.h"
#include "stamp_engine/probe/probe.h"
#include "stamp_engine/start_time/camera_clocks.h"
#include "stamp_verify/synth_action_cam.h"
#include "stamp_verify/synth_avchd.h"
#include "stamp_verify/synth_dvr.h"
#include "stamp_verify/synth_test_util.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <optional>

using namespace stamp_verify;
using synth_test::lt;
using synth_test::utc;

namespace {

// The built tools for the writers, the probe and the GoPro reader.
class RoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        SYNTH_NEED_TOOLS();
        stamp_engine::detail::TOOLS.set({kf_test::built_ffmpeg(), kf_test::built_ffprobe()});
    }
    void TearDown() override { stamp_engine::detail::TOOLS.reset(); }

    kf_test::EnvGuard hook_{"KRONOFRAME_FIXTURE_FFMPEG", kf_test::built_ffmpeg().toStdString()};
    kf_test::TempDir dir_;
};

TEST_F(RoundTrip, DvrClock) {
    const auto start = lt(2026, 10, 16, 2, 30, 58);
    const QString dav = make_dav(dir_.file(QStringLiteral("selftest.dav")), start, 1, 25, QSize(352, 288));
    EXPECT_EQ(stamp_engine::dhav_header_time(dav), start);
}

TEST_F(RoundTrip, AvchdClock) {
    const auto when = lt(2026, 10, 16, 9, 15, 58);
    const QString mts = make_avchd_mts(dir_.file(QStringLiteral("selftest.MTS")), when, 1, false);
    EXPECT_EQ(stamp_engine::avchd_time(mts), when);
}

TEST_F(RoundTrip, AvchdClockAtMidnightWithItsEscapeByte) {
    const auto when = lt(2027, 1, 1, 0, 0, 2);
    const QString mts = make_avchd_mts(dir_.file(QStringLiteral("midnight.MTS")), when, 0.5, false);
    EXPECT_EQ(stamp_engine::avchd_time(mts), when);
}

TEST_F(RoundTrip, GoproGpsTime) {
    const auto gps = utc(2026, 10, 16, 12, 30, 58, 250000);
    const QString mp4 = make_gopro_mp4(dir_.file(QStringLiteral("GX010001.MP4")), lt(2026, 10, 16, 14, 30, 58), gps, 1);
    const auto info = stamp_engine::probe(mp4);
    EXPECT_TRUE(stamp_engine::is_gopro(info));
    EXPECT_EQ(stamp_engine::gopro_gps_start(info), gps);
}

TEST_F(RoundTrip, GoproWithoutGpsLockOrTime) {
    const auto camera = lt(2026, 10, 16, 14, 30, 58);
    const QString no_lock =
        make_gopro_mp4(dir_.file(QStringLiteral("nolock.MP4")), camera, utc(2026, 10, 16, 12, 30, 58), 0.5, 0);
    EXPECT_EQ(stamp_engine::gopro_gps_start(stamp_engine::probe(no_lock)), std::nullopt);

    // Without a metadata track the firmware tag and handler names alone
    // still mark the file.
    const auto info = stamp_engine::probe(make_gopro_mp4(dir_.file(QStringLiteral("nogps.MP4")), camera, std::nullopt, 0.5));
    EXPECT_TRUE(stamp_engine::is_gopro(info));
    EXPECT_FALSE(info.hints.contains(QStringLiteral("gpmd")));
    EXPECT_EQ(stamp_engine::gopro_gps_start(info), std::nullopt);
}

TEST_F(RoundTrip, DroneSubtitleLog) {
    const auto start = lt(2026, 10, 16, 14, 30, 58, 250000);
    // The log is looked for by name only; the video need not be there.
    const QString video = dir_.file(QStringLiteral("DJI_0001.MP4"));
    const QString srt = write_dji_srt(dir_.file(QStringLiteral("DJI_0001.SRT")), start, 1, 29.97);
    EXPECT_EQ(stamp_engine::sidecar_srt(video), srt);
    EXPECT_EQ(stamp_engine::srt_start_time(srt), start);
}

}  // namespace
