// test-labels: unit
#include "stamp_engine/start_time/start_time.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/start_time/avchd.h"
#include "stamp_engine/start_time/local_zone.h"
#include "support/pc_zone.h"
#include "support/test_support.h"
#include "support/time_helpers.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace stamp_engine;
using namespace std::chrono_literals;

using kf_test::PcZone;
using kf_test::utc;
using kf_test::wall;

namespace {

QString q(const char* s) { return QString::fromUtf8(s); }

// A probed video with nothing to date it but its modified time.
MediaInfo video(const QString& path = q("/nowhere/clip.mp4")) {
    // Fields not set here keep their value-initialised defaults, so each test adds just the tags,
    // hints or container fields it is about.
    MediaInfo m{};
    m.path = path;
    m.fmt_name = q("mov,mp4,m4a,3gp,3g2,mj2");
    // The default codec keeps the camcorder search out of the way, since that step looks at H.264
    // streams only; tests that want it set h264 themselves.
    m.vcodec = q("hevc");
    // The quarter second is exact in binary, so the modified time test can compare it with 250000
    // microseconds without rounding trouble.
    m.mtime = 1782913532.25;  // 2026-07-01 13:45:32.25 UTC
    return m;
}

// Seeds the memo as if the reader had answered.
void seed(const MediaInfo& m, const char* key, std::optional<LocalTime> w) {
    _cached(m, q(key), std::function<std::optional<LocalTime>()>([&] { return w; }));
}
// The GPS entry holds an instant, while the other seeded readers hold a local clock time, so it
// needs its own helper with its own result type.
void seed_gps(const MediaInfo& m, std::optional<SysTime> g) {
    _cached(m, q("gps"), std::function<std::optional<SysTime>()>([&] { return g; }));
}

// The MDPM record of a camcorder: 2024-03-15 14:30:07.
std::string mdpm_record() {
    std::string s(MDPM_UUID.begin(), MDPM_UUID.end());
    s += "MDPM";
    // The explicit length matters: the third byte is zero, and a string built from the bare
    // literal would stop after two bytes.
    s += std::string("\x02\x18\x00\x20\x24\x03\x19\x15\x14\x30\x07", 11);
    return s;
}

// One DHAV header whose clock is 2024-03-05 14:30:07.
std::string dhav_header() {
    // Builds 24 bytes in order: the 4-byte mark, one type byte, 11 zero bytes, the 4 clock bytes
    // at offset 16, and 4 more zero bytes. Changing the length of any part before the clock moves
    // it away from that offset.
    std::string s = "DHAV";
    s += '\xFD';
    s += std::string(11, '\0');
    s += std::string("\x87\xE7\xCA\x60", 4);
    s += std::string(4, '\0');
    return s;
}

// The cue begins 1.5 s into the video and is stamped 12:34:58.289, so the video itself is expected
// to start at 12:34:56.789.
const char* SRT_LOG = "1\r\n00:00:01,500 --> 00:00:01,533\r\n[iso: 100] 2024-05-06 12:34:58.289\r\n\r\n";

}  // namespace

TEST(StartTime, PhotoGoesToThePhotoDetectorUnchanged) {
    PcZone pc("America/Chicago");
    MediaInfo m = video();
    m.fmt_name = q("photo");
    // For a video this tag would win over every other source, so its presence shows that the photo
    // branch is taken before any tag is looked at.
    m.tags[q("com.apple.quicktime.creationdate")] = q("2026-07-01T10:00:00-0500");
    // With this codec a video would go through the camcorder reader and leave a memo entry, which
    // gives the empty hints check at the end something to catch.
    m.vcodec = q("h264");

    // With no detector installed a photo cannot be dated, and detect_start reports that by
    // throwing instead of trying the video sources.
    set_photo_start_detector({});
    EXPECT_THROW(detect_start(m), NotAVideo);

    int calls = 0;
    // The zone field tz is left unset on purpose; the result must come back without one, showing
    // that detect_start adds nothing to the detector's answer.
    const StartInfo photo{.start = ZonedTime{utc(2026, 5, 1, 8, 0, 0), Zone{}}, .source = q("EXIF"),
                          .key = q("exif"), .confidence = q("normal")};
    set_photo_start_detector([&](const MediaInfo& info) {
        ++calls;
        EXPECT_EQ(info.path, m.path);
        return photo;
    });
    const StartInfo got = detect_start(m);
    // The detector is shared by the whole process and the lambda refers to locals of this test, so
    // it has to be cleared before they go out of scope.
    set_photo_start_detector({});
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(got, photo);
    EXPECT_EQ(got.source, photo.source);
    EXPECT_FALSE(got.tz);
    EXPECT_TRUE(m.hints.empty());  // no video source was tried
}

TEST(StartTime, AppleCreationDateTable) {
    PcZone pc("America/Chicago");
    const struct {
        const char* value;
        SysTime instant;
        // True when the PC's zone has the recorded offset at that very instant; then the named
        // zone is expected instead of a fixed offset. Chicago is at -0500 in July, so 10:00 at
        // -0500 gives 15:00 UTC and the PC's own zone.
        bool pc_zone;
        std::chrono::seconds offset;
        // Appended to the common source text, and empty when the PC's zone is used.
        const char* note;
    } rows[] = {
        {"2026-07-01T10:00:00-0500", utc(2026, 7, 1, 15, 0, 0), true, -5h, ""},
        // Chicago is at -0600 in January, so -0500 then is another zone.
        {"2026-01-10T10:00:00-0500", utc(2026, 1, 10, 15, 0, 0), false, -5h,
         " - recorded at UTC-0500, shown in that zone"},
        {"2026-07-01T10:00:00+0200", utc(2026, 7, 1, 8, 0, 0), false, 2h,
         " - recorded at UTC+0200, shown in that zone"},
        {"2026-07-01T10:00:00Z", utc(2026, 7, 1, 10, 0, 0), false, 0s, " - recorded at UTC+0000, shown in that zone"},
        // A joined value: the first usable part.
        {"1904-01-01T00:00:00Z;2026-07-01T10:00:00-05:00", utc(2026, 7, 1, 15, 0, 0), true, -5h, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.value);
        MediaInfo m = video();
        m.tags[q("com.apple.quicktime.creationdate")] = q(r.value);
        // A rival date from another year, so a result taken from the wrong tag would fail on the
        // instant as well as on the key.
        m.tags[q("creation_time")] = q("2020-01-01T00:00:00Z");
        const StartInfo s = detect_start(m);
        EXPECT_EQ(s.key, q("apple"));
        EXPECT_EQ(s.confidence, q("high"));
        EXPECT_EQ(s.start.utc, r.instant);
        EXPECT_EQ(s.source, q("QuickTime/Apple creation date (has its own time zone)") + q(r.note));
        // The lines below dereference the optional, so a missing zone has to end the test here;
        // the rows after it are then not run.
        ASSERT_TRUE(s.tz);
        EXPECT_EQ(s.start.zone, *s.tz);
        EXPECT_EQ(s.start.offset(), r.offset);
        if (r.pc_zone) EXPECT_EQ(s.tz->key(), q("America/Chicago"));
        else EXPECT_TRUE(s.tz->is_fixed());
    }
}

TEST(StartTime, SidecarLogIsReadOnceAndFallsThroughWhenEmpty) {
    PcZone pc("America/Chicago");
    kf_test::TempDir dir;
    const QString clip = dir.file(q("DJI_0001.MP4"));
    kf_test::write_file(clip, "");
    // The log is matched through the video's base name, in the same folder, with the SRT
    // extension.
    kf_test::write_file(dir.file(q("DJI_0001.SRT")), SRT_LOG);

    MediaInfo m = video(clip);
    // Comes later in the search than the log, so it must not be used while the log has a usable
    // date.
    m.tags[q("creation_time")] = q("2026-07-01T10:00:00Z");
    const StartInfo s = detect_start(m);
    EXPECT_EQ(s.key, q("srt"));
    EXPECT_EQ(s.confidence, q("normal"));
    // The log's first stamp minus its cue time: 12:34:58.289 less 1.500 s. The result is a local
    // clock time, read at Chicago's May offset of -0500.
    EXPECT_EQ(s.start.local(), wall(2024, 5, 6, 12, 34, 56, 789000));
    EXPECT_EQ(s.start.offset(), -5h);
    EXPECT_EQ(s.source, q("Flight/camera log DJI_0001.SRT next to the video (per-frame date/time, the drone's or "
                          "camera's local clock)"));
    ASSERT_TRUE(s.tz);
    EXPECT_EQ(s.tz->key(), q("America/Chicago"));

    // A log without a usable date falls through to the creation tag.
    kf_test::write_file(dir.file(q("DJI_0002.SRT")), "1\n00:00:00,000 --> 00:00:00,033\nno date\n");
    // The video file is never written here; the sidecar search works from the path alone.
    MediaInfo n = video(dir.file(q("DJI_0002.MP4")));
    n.tags[q("creation_time")] = q("2026-07-01T10:00:00Z");
    EXPECT_EQ(detect_start(n).key, q("creation_time"));
    // The empty answer is kept too, so the entry exists even though the log gave no date.
    EXPECT_TRUE(n.hints.contains(q("_srt")));
}

TEST(StartTime, GoProGpsAndCameraClockTable) {
    // diff: camera clock minus GPS time, in seconds.
    const SysTime gps = utc(2026, 7, 1, 10, 0, 0);
    const struct {
        const char* pc;
        // The difference is split into whole steps of 900 s, giving the zone, and a remainder,
        // giving the clock error. 7202 is 8 steps and 2 s: the zone is +0200 and the camera clock
        // is accepted, so the start is 2 s after the GPS time. 7210 leaves 10 s, so the GPS time
        // is used and the camera supplies just the zone. 50851 rounds to 57 steps, which is 14 h
        // 15 min and past the limit.
        double diff;
        const char* key;
        // Left empty in two cases: the PC's zone has the worked out offset at that instant, as
        // with Berlin and London, or the camera clock was ignored and no offset is known, as with
        // 50851.
        std::optional<std::chrono::seconds> fixed;  // the tz when it is a fixed offset; else the PC's zone
        SysTime instant;
        const char* source;
    } rows[] = {
        {"America/Chicago", 7202, "gopro_gps", 2h, gps + 2s,
         "GoPro camera clock; its time zone (UTC+0200) worked out from the GPS time in the file"},
        // This PC keeps +0200 at that instant: its own zone is used.
        {"Europe/Berlin", 7202, "gopro_gps", std::nullopt, gps + 2s,
         "GoPro camera clock; its time zone (UTC+0200) worked out from the GPS time in the file"},
        {"America/Chicago", 7210, "gopro_gps", 2h, gps,
         "GPS time in the GoPro file (the camera clock was +10 s off); time zone UTC+0200 from the camera clock"},
        {"America/Chicago", 7196.5, "gopro_gps", 2h, gps,
         "GPS time in the GoPro file (the camera clock was -4 s off); time zone UTC+0200 from the camera clock"},
        {"America/Chicago", 50400, "gopro_gps", 14h, gps,
         "GoPro camera clock; its time zone (UTC+1400) worked out from the GPS time in the file"},
        {"America/Chicago", 50850, "gopro_gps", 14h, gps,
         "GPS time in the GoPro file (the camera clock was +450 s off); time zone UTC+1400 from the camera clock"},
        {"America/Chicago", -50400, "gopro_gps", -14h, gps,
         "GoPro camera clock; its time zone (UTC-1400) worked out from the GPS time in the file"},
        // Past 14 hours the camera clock is ignored.
        {"America/Chicago", 50851, "gopro_gps", std::nullopt, gps, "GPS time in the GoPro file (UTC, converted to local)"},
        // Exact half steps go to the even step count.
        {"America/Chicago", 6750, "gopro_gps", 2h, gps,
         "GPS time in the GoPro file (the camera clock was -450 s off); time zone UTC+0200 from the camera clock"},
        {"America/Chicago", 7650, "gopro_gps", 2h, gps,
         "GPS time in the GoPro file (the camera clock was +450 s off); time zone UTC+0200 from the camera clock"},
        {"America/Chicago", 450, "gopro_gps", 0s, gps,
         "GPS time in the GoPro file (the camera clock was +450 s off); time zone UTC+0000 from the camera clock"},
        {"Europe/London", 3601, "gopro_gps", std::nullopt, gps + 1s,
         "GoPro camera clock; its time zone (UTC+0100) worked out from the GPS time in the file"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.pc) + " " + std::to_string(r.diff));
        // Made anew for each row, before detect_start runs, because the result depends on the PC's
        // zone at the time of the call.
        PcZone pc(r.pc);
        MediaInfo m = video();
        m.tags[q("encoder")] = q("GoPro AVC encoder");
        const SysTime cam = gps + std::chrono::duration_cast<Micros>(std::chrono::duration<double>(r.diff));
        // Writes the camera's local clock with a Z after it, as a GoPro does. For a difference of
        // 7202 the tag reads 12:00:02Z although the true time is 10:00:00 UTC.
        m.tags[q("creation_time")] =
            QString::fromStdString(date::format("%Y-%m-%dT%H:%M:%S", cam)) + q("Z");
        // Supplies the GPS answer directly, since the path points at no real file.
        seed_gps(m, gps);
        const StartInfo s = detect_start(m);
        EXPECT_EQ(s.key, q(r.key));
        EXPECT_EQ(s.confidence, q("high"));
        EXPECT_EQ(s.source, q(r.source));
        ASSERT_TRUE(s.tz);
        EXPECT_EQ(s.start.zone, *s.tz);
        if (r.fixed) {
            EXPECT_TRUE(s.tz->is_fixed());
            EXPECT_EQ(s.tz->fixed_offset(), *r.fixed);
        } else {
            EXPECT_EQ(s.tz->key(), q(r.pc));
        }
        // The camera clock's fraction is not written in the tag.
        EXPECT_EQ(date::floor<std::chrono::seconds>(s.start.utc), date::floor<std::chrono::seconds>(r.instant));
    }
}

TEST(StartTime, GoProWithoutGpsTime) {
    PcZone pc("America/Chicago");
    MediaInfo m = video();
    // The firmware tag alone is enough to treat the file as a GoPro recording; the table above
    // relies on the encoder tag instead.
    m.tags[q("firmware")] = q("HD9.01.01.72.00");
    m.tags[q("creation_time")] = q("2026-07-01T10:00:00.000000Z");
    // Stands for a GPS reader that found no time, which is what leads to the camera clock branch.
    seed_gps(m, std::nullopt);
    const StartInfo s = detect_start(m);
    EXPECT_EQ(s.key, q("gopro"));
    EXPECT_EQ(s.confidence, q("normal"));
    // The Z in the tag is disregarded: 10:00 is taken as Chicago wall time, so the instant is
    // 15:00 UTC.
    EXPECT_EQ(s.start.local(), wall(2026, 7, 1, 10, 0, 0));
    EXPECT_EQ(s.start.offset(), -5h);
    EXPECT_EQ(s.source, q("GoPro camera clock (GoPro stores its LOCAL clock time even though the file calls it UTC; "
                          "read in this PC's time zone - no GPS time in the file)"));

    // Neither GPS nor a creation time: the search goes on to the camcorder.
    MediaInfo n = video();
    n.tags[q("firmware")] = q("HD9.01.01.72.00");
    // Needed for the search to reach the seeded camcorder date, as that source is skipped for
    // other codecs.
    n.vcodec = q("h264");
    seed_gps(n, std::nullopt);
    seed(n, "mdpm", wall(2024, 3, 15, 14, 30, 7));
    EXPECT_EQ(detect_start(n).key, q("avchd"));
}

TEST(StartTime, GoProWithoutMetadataStreamStartsNoTool) {
    PcZone pc("America/Chicago");
    MediaInfo m = video();
    // A third sign of a GoPro: the handler name, with neither an encoder nor a firmware tag
    // present.
    m.hints.set(q("handlers"), QStringList{q("GoPro AVC")});
    m.tags[q("creation_time")] = q("2026-07-01T10:00:00Z");
    // No "gpmd" hint: the GPS reader gives nothing at once and it is kept.
    EXPECT_EQ(detect_start(m).key, q("gopro"));
    ASSERT_TRUE(m.hints.contains(q("_gps")));
    // A key that is present with an invalid value is how the memo records that a reader was asked
    // and gave nothing, as opposed to not having been asked yet.
    EXPECT_FALSE(m.hints.value(q("_gps")).isValid());
}

TEST(StartTime, CamcorderAndDvrClocks) {
    PcZone pc("America/Chicago");
    MediaInfo m = video();
    m.vcodec = q("h264");
    seed(m, "mdpm", wall(2024, 3, 15, 14, 30, 7));
    StartInfo s = detect_start(m);
    EXPECT_EQ(s.key, q("avchd"));
    EXPECT_EQ(s.start.local(), wall(2024, 3, 15, 14, 30, 7));
    EXPECT_EQ(s.start.offset(), -5h);
    EXPECT_EQ(s.source, q("Camcorder recording date in the video stream (AVCHD 'MDPM'; the camera's own clock, read "
                          "in this PC's time zone)"));

    // Only an H.264 stream is searched for the record.
    m.vcodec = q("hevc");
    EXPECT_EQ(detect_start(m).key, q("mtime"));

    MediaInfo d = video();
    // The container format is what makes the DVR clock a candidate; the codec plays no part in
    // this case.
    d.fmt_name = q("dhav");
    seed(d, "dhav", wall(2024, 3, 5, 14, 30, 7));
    s = detect_start(d);
    EXPECT_EQ(s.key, q("dvr"));
    EXPECT_EQ(s.start.local(), wall(2024, 3, 5, 14, 30, 7));
    EXPECT_EQ(s.source, q("DVR/NVR clock in the .dav file (Dahua frame headers) - the recorder's own clock: make "
                          "sure it was set right"));
    EXPECT_EQ(s.confidence, q("normal"));
}

// A damaged .dav container start used to be taken as the recorder's clock
// whatever its size, overflowing the date; only a finite start after
// 2000-01-01 and before the end of 2100 may stand in for the header clock.
TEST(StartTime, DvrContainerStartOutsideTheYearsFallsThrough) {
    // With the PC at UTC, the container's seconds can be compared with wall clock fields without
    // any offset in between.
    PcZone pc("UTC");
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        // Both ends of the range are excluded. 946684800 is exactly 2000-01-01 00:00:00 and is
        // refused, one second more is accepted; 4133980800 is the first moment of 2101 and is
        // refused, half a second less is accepted. The NaN row matters because comparisons such as
        // less-than are false for it, so a check that merely rejects values outside the limits
        // would let it through.
        double f_start;
        std::optional<LocalTime> dvr;  // nothing: the search goes on to the file date
    } rows[] = {
        {946684800.0, std::nullopt},
        {946684801.0, wall(2000, 1, 1, 0, 0, 1)},
        {1709649007.25, wall(2024, 3, 5, 14, 30, 7, 250000)},
        {4133980799.5, wall(2100, 12, 31, 23, 59, 59, 500000)},
        {4133980800.0, std::nullopt},
        {1e300, std::nullopt},
        {inf, std::nullopt},
        {-inf, std::nullopt},
        {std::nan(""), std::nullopt},
        {0.0, std::nullopt},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.f_start);
        MediaInfo m = video();
        m.fmt_name = q("dhav");
        m.f_start = r.f_start;
        // The header clock is recorded as missing, which leaves the container start as the one
        // possible DVR date.
        seed(m, "dhav", std::nullopt);
        StartInfo s{};
        // The call must not throw even for 1e300 or infinity, which cannot be converted to a date.
        // The variable is declared outside the macro so the checks below can use it.
        ASSERT_NO_THROW(s = detect_start(m));
        if (r.dvr) {
            EXPECT_EQ(s.key, q("dvr"));
            EXPECT_EQ(s.start.local(), *r.dvr);
        } else {
            EXPECT_EQ(s.key, q("mtime"));
        }
    }
}

TEST(StartTime, CreationTimeKindsTable) {
    const struct {
        const char* pc;
        // The path is an input, not a label: a date in the name is compared with the creation time
        // as written. For REC_20260701_100002 the two are 2 s apart, so 10:00:00Z is taken as
        // Chicago wall time and becomes 15:00 UTC. With 100004 they are 4 s apart and the Z is
        // believed.
        const char* path;
        std::map<QString, QString> tags;
        const char* key;
        // Shows which reading was chosen: in Chicago a tag of 10:00 gives 15:00 UTC when it is
        // read as local time and 10:00 UTC when its Z is believed.
        SysTime instant;
        // False just for the row recorded at +0900, an offset Chicago does not have, so a fixed
        // zone is expected there.
        bool pc_zone;
        const char* source;
        const char* confidence;
    } rows[] = {
        {"America/Chicago", "/v/clip.mp4", {{q("creation_time"), q("2026-07-01 10:00:00")}}, "camera_local",
         utc(2026, 7, 1, 15, 0, 0), true,
         "Video metadata creation time (no time zone recorded: the camera's local clock, read in this PC's time "
         "zone)",
         "normal"},
        {"America/Chicago", "/v/clip.mp4", {{q("creation_time"), q("2026-07-01T10:00:00-0500")}}, "creation_time",
         utc(2026, 7, 1, 15, 0, 0), true, "Video metadata creation time (has its own time zone)", "normal"},
        {"America/Chicago", "/v/clip.mp4", {{q("date_recorded"), q("2026-07-01T10:00:00+0900")}}, "creation_time",
         utc(2026, 7, 1, 1, 0, 0), false,
         "Video metadata recording date (has its own time zone) - recorded at UTC+0900, shown in that zone", "normal"},
        {"America/Chicago", "/v/clip.mp4", {{q("creation_time"), q("2026-07-01T10:00:00Z")}}, "creation_time",
         utc(2026, 7, 1, 10, 0, 0), true, "Video metadata creation time (UTC, converted to local)", "normal"},
        {"America/Chicago", "/v/clip.mp4", {{q("date"), q("2026-07-01T10:00:00Z")}}, "creation_time",
         utc(2026, 7, 1, 10, 0, 0), true, "Video metadata date (UTC, converted to local)", "normal"},
        {"America/Chicago", "/v/clip.mp4", {{q("datetimeoriginal"), q("2026-07-01 10:00:00")}}, "camera_local",
         utc(2026, 7, 1, 15, 0, 0), true,
         "Video metadata original date (no time zone recorded: the camera's local clock, read in this PC's time "
         "zone)",
         "normal"},
        // An Android phone's UTC time wins even over a matching file name.
        {"America/Chicago", "/v/VID_20260701_100000.mp4",
         {{q("creation_time"), q("2026-07-01T10:00:00Z")}, {q("com.android.version"), q("14")}}, "android",
         utc(2026, 7, 1, 10, 0, 0), true, "Android phone recording time (stored in UTC, converted to local)", "high"},
        // The camera wrote its local clock and labelled it UTC: the name agrees.
        {"America/Chicago", "/v/REC_20260701_100002.mp4", {{q("creation_time"), q("2026-07-01T10:00:00Z")}},
         "camera_local", utc(2026, 7, 1, 15, 0, 0), true,
         "Video metadata creation time - the camera wrote its LOCAL clock time labelled as UTC (it equals the time "
         "in the file name '20260701_100002'), read in this PC's time zone",
         "normal"},
        // Four seconds apart is no agreement.
        {"America/Chicago", "/v/REC_20260701_100004.mp4", {{q("creation_time"), q("2026-07-01T10:00:00Z")}},
         "creation_time", utc(2026, 7, 1, 10, 0, 0), true, "Video metadata creation time (UTC, converted to local)",
         "normal"},
        // A name that matches only the converted time is no sign of a local clock.
        {"America/Chicago", "/v/REC_20260701_050030.mp4", {{q("creation_time"), q("2026-07-01T10:00:00Z")}},
         "creation_time", utc(2026, 7, 1, 10, 0, 0), true, "Video metadata creation time (UTC, converted to local)",
         "normal"},
        // With this PC at UTC the converted time is the written one.
        {"UTC", "/v/REC_20260701_100000.mp4", {{q("creation_time"), q("2026-07-01T10:00:00Z")}}, "creation_time",
         utc(2026, 7, 1, 10, 0, 0), true, "Video metadata creation time (UTC, converted to local)", "normal"},
        // A Pixel name is UTC and never makes the rule apply.
        {"America/Chicago", "/v/PXL_20260701_100000123.mp4", {{q("creation_time"), q("2026-07-01T10:00:00Z")}},
         "creation_time", utc(2026, 7, 1, 10, 0, 0), true, "Video metadata creation time (UTC, converted to local)",
         "normal"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.path) + " " + r.key);
        PcZone pc(r.pc);
        MediaInfo m = video(q(r.path));
        // Replaces the whole map, so a row's tags are the full set that detect_start sees.
        m.tags = r.tags;
        const StartInfo s = detect_start(m);
        EXPECT_EQ(s.key, q(r.key));
        EXPECT_EQ(s.start.utc, r.instant);
        EXPECT_EQ(s.source, q(r.source));
        EXPECT_EQ(s.confidence, q(r.confidence));
        ASSERT_TRUE(s.tz);
        EXPECT_EQ(s.start.zone, *s.tz);
        // Compared with the current local zone instead of a fixed name, because the rows run under
        // different PC zones.
        if (r.pc_zone) EXPECT_EQ(*s.tz, local_zone());
        else EXPECT_TRUE(s.tz->is_fixed());
    }
}

TEST(StartTime, FileNameAndFileDate) {
    PcZone pc("America/Chicago");
    // The name holds two date and time groups; the first one, 14:30:05, is the start, and the
    // later 15:00:00 must not be picked.
    StartInfo s = detect_start(video(q("/v/NVR_ch1_20261016143005_20261016150000.mp4")));
    EXPECT_EQ(s.key, q("filename"));
    EXPECT_EQ(s.confidence, q("low"));
    // A low confidence result such as this one has to ask the user to check it.
    EXPECT_TRUE(s.needs_check());
    EXPECT_EQ(s.start.local(), wall(2026, 10, 16, 14, 30, 5));
    EXPECT_EQ(s.start.offset(), -5h);
    EXPECT_EQ(s.source, q("File name '20261016143005' (date/time in the name, read in this PC's time zone) - no date "
                          "recorded inside the video"));

    // The same digits as above mean another instant here: a PXL name is read as UTC, so no offset
    // is applied. The trailing 123 is shown in the source text but does not enter the start time.
    s = detect_start(video(q("/v/PXL_20261016_143005123.mp4")));
    EXPECT_EQ(s.key, q("filename"));
    EXPECT_EQ(s.start.utc, utc(2026, 10, 16, 14, 30, 5));
    EXPECT_EQ(s.source, q("File name '20261016_143005123' (Google Pixel names are UTC, converted to local) - no date "
                          "recorded inside the video"));

    // Nothing at all: the modified time, fraction kept.
    s = detect_start(video());
    EXPECT_EQ(s.key, q("mtime"));
    EXPECT_EQ(s.confidence, q("low"));
    // The plain name clip.mp4 carries no date, so the modified time is the last resort, and its
    // quarter second must survive as 250000 microseconds.
    EXPECT_EQ(s.start.utc, utc(2026, 7, 1, 13, 45, 32, 250000));
    EXPECT_EQ(s.start.offset(), -5h);
    EXPECT_EQ(s.source, q("File modified time (no date in the video; this is often when recording ENDED)"));
    ASSERT_TRUE(s.tz);
    EXPECT_EQ(s.tz->key(), q("America/Chicago"));
}

// Every source present; taking the winner away each time shows the order.
TEST(StartTime, SourceOrderOnTags) {
    PcZone pc("America/Chicago");
    kf_test::TempDir dir;
    // The name carries a date of its own so that it can act as a source. It must stay different
    // from the creation tag's date; if the two agreed, the result would be camera_local and not
    // creation_time.
    const QString clip = dir.file(q("clip_20261016_143005.mp4"));
    const QString log = dir.file(q("clip_20261016_143005.SRT"));
    kf_test::write_file(clip, "");
    kf_test::write_file(log, SRT_LOG);

    // Builds a new record on each pass, so no memo entry from an earlier pass can answer for a
    // source that has been taken away.
    auto full = [&] {
        MediaInfo m = video(clip);
        m.tags[q("com.apple.quicktime.creationdate")] = q("2026-07-01T10:00:00-0500");
        m.tags[q("encoder")] = q("GoPro");
        m.tags[q("creation_time")] = q("2026-07-01T10:00:00Z");
        m.vcodec = q("h264");
        // Together with the h264 codec this makes the camcorder and the DVR sources candidates at
        // the same time, which lets their order be seen.
        m.fmt_name = q("dhav");
        return m;
    };
    // From strongest to weakest. With the first n sources removed, entry n must win: after three
    // removals, for example, the answer is avchd.
    const char* order[] = {"apple", "srt", "gopro_gps", "avchd", "dvr", "creation_time", "filename", "mtime"};
    for (int drop = 0; drop < 8; ++drop) {
        // The log is there until its turn to go.
        if (drop <= 1) kf_test::write_file(log, SRT_LOG);
        else QFile::remove(log);
        MediaInfo m = full();
        seed_gps(m, utc(2026, 7, 1, 10, 0, 0));
        seed(m, "mdpm", wall(2024, 3, 15, 14, 30, 7));
        seed(m, "dhav", wall(2024, 3, 5, 14, 30, 7));
        // Removes each source ranked before the expected one. The srt entry has no branch because
        // its file was already dealt with above. The seeded GPS, camcorder and DVR answers stay in
        // the memo; it is the tag, codec or format leading to them that is taken away.
        for (int i = 0; i < drop; ++i) {
            const QString k = q(order[i]);
            if (k == u"apple") m.tags.erase(q("com.apple.quicktime.creationdate"));
            if (k == u"gopro_gps") m.tags.erase(q("encoder"));
            if (k == u"avchd") m.vcodec = q("hevc");
            if (k == u"dvr") m.fmt_name = q("mov,mp4,m4a,3gp,3g2,mj2");
            if (k == u"creation_time") m.tags.erase(q("creation_time"));
            if (k == u"filename") m.path = dir.file(q("clip.mp4"));
        }
        EXPECT_EQ(detect_start(m).key, q(order[drop])) << "after dropping " << drop << " sources";
    }
}

TEST(StartTime, MemoRunsEachReaderOnceAndKeepsNothing) {
    PcZone pc("America/Chicago");
    kf_test::TempDir dir;

    // A camcorder file read once: gone before the second call, still dated.
    const QString mts = dir.file(q("00001.MTS"));
    // The thousand filler bytes put the record well inside the file, so it has to be searched for
    // and not just read from the start.
    kf_test::write_file(mts, std::string(1000, '\x01') + mdpm_record());
    MediaInfo cam = video(mts);
    cam.vcodec = q("h264");
    EXPECT_EQ(detect_start(cam).key, q("avchd"));
    ASSERT_TRUE(cam.hints.contains(q("_mdpm")));
    // With the file gone, the second call can get the date from the memo alone.
    QFile::remove(mts);
    const StartInfo again = detect_start(cam);
    EXPECT_EQ(again.key, q("avchd"));
    EXPECT_EQ(again.start.local(), wall(2024, 3, 15, 14, 30, 7));

    // A DVR file that was missing the first time stays without a header clock.
    const QString dav = dir.file(q("ch01.dav"));
    MediaInfo dvr = video(dav);
    dvr.fmt_name = q("dhav");
    // The path does not exist yet, so the reader comes back with nothing and that result is kept.
    EXPECT_EQ(detect_start(dvr).key, q("mtime"));
    ASSERT_TRUE(dvr.hints.contains(q("_dhav")));
    // The file now has a valid header, yet the old record must go on giving the file date, since
    // its memo entry has already been made.
    kf_test::write_file(dav, dhav_header());
    EXPECT_EQ(detect_start(dvr).key, q("mtime"));
    // A fresh record of the same file reads it.
    MediaInfo fresh = video(dav);
    fresh.fmt_name = q("dhav");
    EXPECT_EQ(detect_start(fresh).key, q("dvr"));
}

TEST(StartTime, CachedKeepsAFailureAsNothing) {
    MediaInfo m = video();
    int calls = 0;
    // Counts its calls and then fails, which shows whether the memo asks a second time after an
    // error.
    const std::function<std::optional<LocalTime>()> failing = [&]() -> std::optional<LocalTime> {
        ++calls;
        throw OSError(5, q("Input/output error"), q("/nowhere"));
    };
    // The exception does not reach the caller; it is turned into an empty answer. The second call
    // is served from the memo, so the count stays at 1.
    EXPECT_FALSE(_cached(m, q("mdpm"), failing));
    EXPECT_FALSE(_cached(m, q("mdpm"), failing));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(m.hints.contains(q("_mdpm")));

    const std::function<std::optional<SysTime>()> found = [&]() -> std::optional<SysTime> {
        ++calls;
        return utc(2026, 1, 1, 0, 0, 0);
    };
    EXPECT_EQ(_cached(m, q("gps"), found), utc(2026, 1, 1, 0, 0, 0));
    EXPECT_EQ(_cached(m, q("gps"), found), utc(2026, 1, 1, 0, 0, 0));
    // The counter is shared by both readers: one call of the failing one and one of the successful
    // one, although each was asked for twice.
    EXPECT_EQ(calls, 2);
}

TEST(StartTime, ZoneChangeReDerivesWithoutReadingAgain) {
    PcZone pc("America/Chicago");
    kf_test::TempDir dir;
    const QString mts = dir.file(q("00002.MTS"));
    kf_test::write_file(mts, mdpm_record());
    MediaInfo cam = video(mts);
    cam.vcodec = q("h264");
    const StartInfo first = detect_start(cam);
    EXPECT_EQ(first.start.offset(), -5h);
    EXPECT_EQ(first.tz->key(), q("America/Chicago"));
    // From here on the memo alone can supply the camera's clock time, so the change of zone cannot
    // be hidden by a fresh read.
    QFile::remove(mts);

    pc.change("Europe/Berlin");
    const StartInfo second = detect_start(cam);
    EXPECT_EQ(second.key, q("avchd"));
    // The memo keeps the wall clock time and not an instant. The fields stay 14:30:07 in both
    // zones, while the instant moves from 19:30:07 UTC in Chicago to 13:30:07 UTC in Berlin.
    EXPECT_EQ(second.start.local(), wall(2024, 3, 15, 14, 30, 7));
    EXPECT_EQ(second.start.offset(), 1h);
    EXPECT_EQ(second.start.utc, utc(2024, 3, 15, 13, 30, 7));
    ASSERT_TRUE(second.tz);
    EXPECT_EQ(second.tz->key(), q("Europe/Berlin"));
}

TEST(StartTime, LocalWallAndZoneForOffset) {
    PcZone pc("America/Chicago");
    // Skipped: the fields stay, the offset before the change applies.
    ZonedTime t = _local_wall(wall(2026, 3, 8, 2, 30, 0));
    EXPECT_EQ(t.utc, utc(2026, 3, 8, 8, 30, 0));
    EXPECT_EQ(t.local(), wall(2026, 3, 8, 3, 30, 0));
    // Repeated: the first occurrence.
    t = _local_wall(wall(2026, 11, 1, 1, 30, 0));
    EXPECT_EQ(t.utc, utc(2026, 11, 1, 6, 30, 0));
    EXPECT_EQ(t.zone.key(), q("America/Chicago"));

    // The PC's zone replaces a fixed offset only if it has that offset at the given instant.
    // Chicago is at -0500 in July but at -0600 in January, so the winter value keeps its fixed
    // zone.
    const ZonedTime summer{utc(2026, 7, 1, 15, 0, 0), Zone::fixed(-5h)};
    EXPECT_EQ(_zone_for_offset(summer).key(), q("America/Chicago"));
    const ZonedTime winter{utc(2026, 1, 1, 15, 0, 0), Zone::fixed(-5h)};
    EXPECT_EQ(_zone_for_offset(winter), Zone::fixed(-5h));
}

// The probe worker and the GUI thread may derive the same record's start at
// once, while the zone cache is being emptied: one memo entry, one answer.
TEST(StartTime, ConcurrentCallsAgreeWhileTheZoneCacheResets) {
    PcZone pc("America/Chicago");
    kf_test::TempDir dir;
    const QString mts = dir.file(q("00003.MTS"));
    kf_test::write_file(mts, mdpm_record());
    MediaInfo cam = video(mts);
    cam.vcodec = q("h264");

    constexpr int THREADS = 6;
    constexpr int CALLS = 40;
    // Sized up front, with one inner list per thread, so the threads never touch the same list and
    // need no lock for their results.
    std::vector<std::vector<StartInfo>> seen(THREADS);
    std::vector<std::thread> threads;
    // The thread number is captured by value because the loop goes on changing it; the rest is
    // captured by reference and must outlive the threads. All of them share one record, so they
    // compete for the same memo entry.
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < CALLS; ++i) seen[static_cast<std::size_t>(t)].push_back(detect_start(cam));
        });
    // Runs on the main thread while the workers are busy, so the zone may have to be looked up
    // again in the middle of their calls.
    for (int i = 0; i < CALLS; ++i) reset_local_zone();
    // Joining comes before the results are read and before the shared record and the temporary
    // folder are destroyed.
    for (auto& th : threads) th.join();

    for (const auto& list : seen)
        for (const StartInfo& s : list) {
            EXPECT_EQ(s.key, q("avchd"));
            // 14:30:07 in Chicago at the March offset of -0500. A wrong or half reset zone would
            // show up as a different instant.
            EXPECT_EQ(s.start.utc, utc(2024, 3, 15, 19, 30, 7));
            ASSERT_TRUE(s.tz);
            EXPECT_EQ(s.tz->key(), q("America/Chicago"));
        }
}
