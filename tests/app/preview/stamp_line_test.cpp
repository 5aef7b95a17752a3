// The two texts under the preview, this PC in America/Chicago: the time
// label for a moment and a length (rounded half to even, never negative;
// the copy's, where it leaves out its clip's jumps),
// and the stamp line for a video, a photo, a recording from another zone,
// a custom time the clocks skip, no start, and the format choices.
#include "app/preview/stamp_line.h"

#include "stamp_engine/stamp/stamp_text.h"
#include "support/pc_zone.h"
#include "support/time_helpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace {

using kf_test::utc;
using kf_test::wall;
using kronoframe::FileItem;
using kronoframe::stamp_line;
using stamp_engine::StampSettings;
using stamp_engine::StartInfo;
using stamp_engine::Zone;
using stamp_engine::ZonedTime;

QString L(const char* s) { return QString::fromUtf8(s); }

class StampLineTest : public ::testing::Test {
protected:
    void SetUp() override { stamp_engine::pin_time_locale(); }

    // A read recording of `duration` seconds that started at `at` in zone
    // z, as its metadata said.
    static FileItem recording(double duration, stamp_engine::SysTime at, const Zone& z, bool photo = false) {
        FileItem it(L("/v/clip.mp4"));
        auto m = std::make_shared<stamp_engine::MediaInfo>();
        m->duration = duration;
        m->fmt_name = photo ? L("photo") : L("mov,mp4,m4a,3gp,3g2,mj2");
        it.info = m;
        it.detected = StartInfo{.start = ZonedTime{at, z}, .source = L("Video metadata"), .key = L("creation_time"),
                                .tz = z};
        return it;
    }

    // 360 frames at 29.97 fps from Chicago, 12.012 s long, started a frame
    // before a whole second: the last frame starts at 11.979 s, so the
    // frame on show at the end reads a second less than the end itself.
    FileItem ntsc_clip() const {
        FileItem it = recording(12.012, utc(2024, 5, 1, 20, 4, 5), chicago);
        auto m = std::make_shared<stamp_engine::MediaInfo>(*it.info);
        m->fps = 30000.0 / 1001.0;
        m->fps_str = L("30000/1001");
        m->nb_frames = 360;
        m->v_duration = 12.012;
        it.info = m;
        it.detected->start = ZonedTime{utc(2024, 5, 1, 20, 4, 4) + std::chrono::milliseconds(990), chicago};
        return it;
    }

    // A minute-long video from Chicago whose start the user typed.
    FileItem typed(stamp_engine::LocalTime t) const {
        FileItem it = recording(60, utc(2024, 5, 1, 20, 4, 5), chicago);
        it.mode = L("custom");
        it.custom_naive = t;
        return it;
    }

    kf_test::PcZone pc_{"America/Chicago"};
    Zone chicago = *Zone::named(L("America/Chicago"));
};

TEST_F(StampLineTest, TheTimeLabel) {
    struct Case {
        double duration, at;
        const char* want;
    };
    for (const Case c : {Case{242, 75.4, "1:15 / 4:02"}, Case{242, 59.6, "1:00 / 4:02"}, Case{3725, 0, "0:00 / 1:02:05"},
                         Case{9.5, 2.5, "0:02 / 0:10"}, Case{10.5, 3.5, "0:04 / 0:10"}, Case{0.4, 0, "0:00 / 0:00"}}) {
        const FileItem it = recording(c.duration, utc(2024, 5, 1, 20, 4, 5), chicago);
        EXPECT_EQ(stamp_line(&it, c.at, StampSettings{}).time, L(c.want)) << c.duration << " at " << c.at;
    }
    const FileItem photo = recording(0, utc(2024, 5, 1, 20, 4, 5), chicago, true);
    EXPECT_EQ(stamp_line(&photo, 12.0, StampSettings{}).time, L("photo"));
    // A copy that leaves out its clip's 1000 s jump is the copy's length.
    const FileItem jumps = recording(1010, utc(2024, 5, 1, 20, 4, 5), chicago);
    const stamp_engine::FrameTimes read{.times = {0.0, 10.0}, .sources = {{0.0, 0}, {1010.0, 0}}, .length = 20};
    EXPECT_EQ(stamp_line(&jumps, 5.0, StampSettings{}, &read).time, L("0:05 / 0:20"));
}

TEST_F(StampLineTest, TheStampLine) {
    const Zone tokyo = *Zone::named(L("Asia/Tokyo"));
    StampSettings time_only;
    time_only.date_fmt = L("none");
    StampSettings nothing = time_only;
    nothing.time_fmt = L("none");
    StampSettings elapsed;
    elapsed.time_fmt = L("el_hms");
    struct Case {
        const char* name;
        std::function<FileItem()> make;
        double at;
        StampSettings st;
        const char* time;
        const char* stamp;
    };
    const std::vector<Case> cases = {
        {"a video at 75 s",
         [&] { return recording(242, utc(2024, 5, 1, 20, 4, 5), chicago); }, 75.4, StampSettings{}, "1:15 / 4:02",
         "Stamp at this moment:  3:05:20 PM  /  May 1, 2024"},
        {"the time alone has no slash",
         [&] { return recording(242, utc(2024, 5, 1, 20, 4, 5), chicago); }, 0, time_only, "0:00 / 4:02",
         "Stamp at this moment:  3:04:05 PM"},
        {"another zone is named",
         [&] { return recording(60, utc(2024, 5, 1, 20, 4, 5), tokyo); }, 1, StampSettings{}, "0:01 / 1:00",
         "Stamp at this moment:  5:04:06 AM  /  May 2, 2024   [Asia/Tokyo - recording's time zone, not this PC's]"},
        {"nothing to stamp, in another zone too",
         [&] { return recording(60, utc(2024, 5, 1, 20, 4, 5), tokyo); }, 1, nothing, "0:01 / 1:00", ""},
        {"a photo shows its clock time under an elapsed format",
         [&] { return recording(0, utc(2024, 5, 1, 20, 4, 5), chicago, true); }, 30, elapsed, "photo",
         "Stamp on this photo:  3:04:05 PM  /  May 1, 2024"},
        {"a video counts from its start under an elapsed format",
         [&] { return recording(60, utc(2024, 5, 1, 20, 4, 5), chicago); }, 30, elapsed, "0:30 / 1:00",
         "Stamp at this moment:  00:00:30  /  May 1, 2024"},
        {"the slider's end names the last frame, not a moment past it",
         [&] { return ntsc_clip(); }, 12.012, time_only, "0:12 / 0:12", "Stamp at this moment:  3:04:16 PM"},
        {"a moment between frames names the frame on show",
         [&] { return ntsc_clip(); }, 2.02, time_only, "0:02 / 0:12", "Stamp at this moment:  3:04:06 PM"},
        {"no start found",
         [&] {
             FileItem it = recording(60, utc(2024, 5, 1, 20, 4, 5), chicago);
             it.detected.reset();
             return it;
         },
         5, StampSettings{}, "0:05 / 1:00", ""},
        {"a custom time the clocks skip", [&] { return typed(wall(2024, 3, 10, 2, 30, 0)); }, 5, StampSettings{},
         "0:05 / 1:00", ""},
        {"a custom time that happens", [&] { return typed(wall(2024, 3, 10, 3, 30, 0)); }, 5, StampSettings{},
         "0:05 / 1:00", "Stamp at this moment:  3:30:05 AM  /  Mar 10, 2024"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FileItem it = c.make();
        const kronoframe::StampLine line = stamp_line(&it, c.at, c.st);
        EXPECT_EQ(line.time, L(c.time));
        EXPECT_EQ(line.stamp, L(c.stamp));
    }
}

TEST_F(StampLineTest, NothingSelectedOrNothingReadYet) {
    const FileItem unread(L("/v/clip.mp4"));
    for (const FileItem* it : {static_cast<const FileItem*>(nullptr), &unread}) {
        const kronoframe::StampLine line = stamp_line(it, 3, StampSettings{});
        EXPECT_EQ(line.time, L("0:00 / 0:00"));
        EXPECT_TRUE(line.stamp.isEmpty());
    }
}

}  // namespace
