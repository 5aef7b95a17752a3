// test-labels: integration
// detect_start on the synthetic camera recordings, probed with the built
// FFprobe: each kind of file is dated from its own camera clock, a second
// call reads nothing again, and a change of this PC's zone moves the answer
// into the new zone.
#include "stamp_engine/start_time/start_time.h"

#include "stamp_engine/foundation/state.h"
#include "stamp_engine/probe/probe.h"
#include "stamp_engine/start_time/local_zone.h"
#include "stamp_verify/synth_action_cam.h"
#include "stamp_verify/synth_avchd.h"
#include "stamp_verify/synth_dvr.h"
#include "stamp_verify/synth_test_util.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QFile>

#include <string>

using namespace stamp_engine;
using namespace std::chrono_literals;
using synth_test::lt;
using synth_test::utc;

namespace {

QString q(const char* s) { return QString::fromUtf8(s); }

class DetectStartFiles : public ::testing::Test {
protected:
    void SetUp() override {
        if (!synth_test::built_tools_present()) GTEST_SKIP() << "no built FFmpeg";
        detail::TOOLS.set({kf_test::built_ffmpeg(), kf_test::built_ffprobe()});
        pc_zone("America/Chicago");
    }
    void TearDown() override { reset_local_zone(); }

    void pc_zone(const char* key) {
        ::setenv("KRONOFRAME_TZ", key, 1);
        reset_local_zone();
    }

    kf_test::EnvGuard hook_{"KRONOFRAME_TZ", std::nullopt};
    kf_test::EnvGuard fixture_{"KRONOFRAME_FIXTURE_FFMPEG", kf_test::built_ffmpeg().toStdString()};
    kf_test::TempDir dir_;
};

}  // namespace

TEST_F(DetectStartFiles, EachRecordingIsDatedByItsOwnClock) {
    const QString dav = stamp_verify::make_dav(dir_.file(q("ch01.dav")), lt(2026, 10, 16, 2, 30, 58), 2, 25,
                                               QSize(352, 288));
    const QString mts = stamp_verify::make_avchd_mts(dir_.file(q("00001.MTS")), lt(2024, 3, 15, 14, 30, 7), 1, false);
    const QString gopro = stamp_verify::make_gopro_mp4(dir_.file(q("GX010001.MP4")), lt(2026, 7, 1, 12, 0, 2),
                                                       utc(2026, 7, 1, 10, 0, 0), 1);
    const QString clock_only = stamp_verify::make_gopro_mp4(dir_.file(q("GX010002.MP4")), lt(2026, 7, 1, 12, 0, 2),
                                                            std::nullopt, 1);
    // A drone log beside a camcorder clip wins over the clip's own record.
    const QString drone =
        stamp_verify::make_avchd_mts(dir_.file(q("DJI_0001.MTS")), lt(2024, 3, 15, 14, 30, 7), 1, false);
    stamp_verify::write_dji_srt(dir_.file(q("DJI_0001.SRT")), lt(2024, 5, 6, 12, 34, 56), 1, 30);

    const struct {
        QString path;
        const char* key;
        LocalTime wall;
        std::chrono::seconds offset;
    } rows[] = {
        {dav, "dvr", lt(2026, 10, 16, 2, 30, 58), -5h},
        {mts, "avchd", lt(2024, 3, 15, 14, 30, 7), -5h},
        // The camera clock is 7202 s ahead of GPS: zone +0200, the camera
        // clock is the start.
        {gopro, "gopro_gps", lt(2026, 7, 1, 12, 0, 2), 2h},
        {clock_only, "gopro", lt(2026, 7, 1, 12, 0, 2), -5h},
        {drone, "srt", lt(2024, 5, 6, 12, 34, 56), -5h},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path.toStdString());
        const MediaInfo info = probe(r.path);
        const StartInfo s = detect_start(info);
        EXPECT_EQ(s.key, q(r.key));
        EXPECT_EQ(date::floor<std::chrono::seconds>(s.start.local()), r.wall);
        EXPECT_EQ(s.start.offset(), r.offset);
        ASSERT_TRUE(s.tz);
        EXPECT_EQ(s.start.zone, *s.tz);
    }
}

TEST_F(DetectStartFiles, SecondCallReadsNothingAndFollowsANewZone) {
    const QString gopro = stamp_verify::make_gopro_mp4(dir_.file(q("GX010003.MP4")), lt(2026, 7, 1, 12, 0, 2),
                                                       utc(2026, 7, 1, 10, 0, 0), 1);
    const QString dav = stamp_verify::make_dav(dir_.file(q("ch02.dav")), lt(2026, 10, 16, 2, 30, 58), 1, 25,
                                               QSize(352, 288));
    const MediaInfo g = probe(gopro);
    const MediaInfo d = probe(dav);
    const StartInfo g1 = detect_start(g);
    const StartInfo d1 = detect_start(d);
    ASSERT_EQ(g1.key, q("gopro_gps"));
    ASSERT_EQ(d1.key, q("dvr"));
    EXPECT_TRUE(g1.tz->is_fixed());  // Chicago is not at +0200

    // Gone from disk: only the memo can still date them.
    ASSERT_TRUE(QFile::remove(gopro));
    ASSERT_TRUE(QFile::remove(dav));

    pc_zone("Europe/Berlin");
    const StartInfo g2 = detect_start(g);
    const StartInfo d2 = detect_start(d);
    EXPECT_EQ(g2.key, q("gopro_gps"));
    EXPECT_EQ(g2.start.utc, g1.start.utc);
    // Berlin keeps +0200 in July, so the start now follows this PC's zone.
    ASSERT_TRUE(g2.tz);
    EXPECT_EQ(g2.tz->key(), q("Europe/Berlin"));

    EXPECT_EQ(d2.key, q("dvr"));
    EXPECT_EQ(d2.start.local(), d1.start.local());
    EXPECT_EQ(d2.start.offset(), 2h);
    EXPECT_EQ(d2.tz->key(), q("Europe/Berlin"));
}
