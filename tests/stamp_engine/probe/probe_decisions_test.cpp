// test-labels: unit
#include "stamp_engine/probe/probe_decisions.h"

#include "stamp_engine/foundation/errors.h"
#include "support/fake_tools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <optional>

using namespace stamp_engine;
using kf_test::obj;

namespace {

// Canned answers for the looks into the file, and a record of each call.
struct Fake {
    // A null string stands for a stream that states no rate of its own, which is what sends the
    // raw case on to the assumed 25 fps.
    QString own_rate;
    // Left at 0, this makes a raw stream fail with "Can't read any frames", so raw tests that
    // expect a result must set it first.
    std::int64_t count = 0;
    QStringList first;
    double delay = 0.0;
    double scanned = 0.0;
    QString first_frame;
    // The two flags make the matching call throw after it has been recorded, so a failing read
    // still shows in the list. The lock guard releases the mutex while the exception unwinds.
    bool count_raises = false;
    bool scan_raises = false;

    // A raw stream's count and rate are read on two threads at once.
    std::mutex calls_mu;
    // Entries stand in order of arrival. For a raw stream that order is not fixed, so tests sort
    // the list before comparing it, or just ask whether a name is in it.
    QStringList calls;
    // The extra arguments handed to the counter and to the field order look. They let a test check
    // that the format of a raw stream is passed on, such as "-f h264".
    QStringList count_pre;
    QStringList field_pre;
    // Optional, so that a scan that was not made differs from a scan given a frame length of 0.0,
    // which is a real answer when the rate is unknown.
    std::optional<double> scan_frame_dur;
    std::optional<double> scan_f_start;

    // The lambdas hold a pointer to this Fake, so it must outlive the returned FileReads. The
    // mutex member makes the struct impossible to copy or move, which keeps that pointer from
    // going stale through a copy. The tests keep the Fake as a local and pass the reads as a
    // temporary.
    FileReads reads() {
        FileReads r;
        r.raw_bitstream_fps = [this](const QString&, const QString&, const QJsonObject&) {
            std::lock_guard lock(calls_mu);
            calls << QStringLiteral("raw_fps");
            return own_rate;
        };
        r.count_packets = [this](const QString&, std::int64_t, const QStringList& pre) -> std::int64_t {
            std::lock_guard lock(calls_mu);
            calls << QStringLiteral("count");
            count_pre = pre;
            if (count_raises) throw ValueError(QStringLiteral("Could not read the frame count of this video (x)."));
            return count;
        };
        r.first_packets = [this](const QString&, std::int64_t, const QStringList&, std::int64_t n) {
            std::lock_guard lock(calls_mu);
            // The number of packets asked for becomes part of the entry, so a test can check it by
            // name: a request for 60 is stored as "first:60".
            calls << QStringLiteral("first:") + QString::number(n);
            return first;
        };
        r.decode_delay = [this](const QString&, std::int64_t) {
            std::lock_guard lock(calls_mu);
            calls << QStringLiteral("delay");
            return delay;
        };
        r.scan_duration = [this](const QString&, std::int64_t, double f_start, const QStringList&, double frame_dur) {
            std::lock_guard lock(calls_mu);
            calls << QStringLiteral("scan");
            // Both arguments are stored before the possible throw, so they can be inspected
            // whether or not the scan succeeds.
            scan_f_start = f_start;
            scan_frame_dur = frame_dur;
            if (scan_raises) throw ValueError(QStringLiteral("Could not read the packets of this video (x)."));
            return scanned;
        };
        r.first_frame_field_order = [this](const QString&, std::int64_t, const QStringList& pre) {
            std::lock_guard lock(calls_mu);
            calls << QStringLiteral("field");
            field_pre = pre;
            return first_frame;
        };
        return r;
    }
};

// Builds the input of a file with a container. The raw format name near the end stays empty, and
// that is what separates this from raw_input: decide_timing then works from the two JSON objects,
// which carry what the header states about the file and about the stream.
TimingInput container_input(const char* format, const char* stream, const char* fmt_name = "mov,mp4,m4a,3gp,3g2,mj2") {
    return {QStringLiteral("/v/a.mp4"), obj(format), QString::fromUtf8(fmt_name), obj(stream), 0, {}, {}};
}

// Builds the input of a raw stream. The format and stream objects are empty, so no rate, start or
// duration can come from a header. The name is given twice, as the format name and as the raw
// format that later appears after "-f" in the arguments of the count.
TimingInput raw_input(const char* raw, UserFps fps = {}) {
    return {QStringLiteral("/v/a.h264"), {}, QString::fromUtf8(raw), obj("{}"), 0, QString::fromUtf8(raw), std::move(fps)};
}

// Stops without a full stop because the sentence has two endings: the tests add either "." or the
// clause about the decoder delay.
const QString PTS_NOTE_HEAD = QStringLiteral(
    "This file's frames carry no presentation times (common in AVI with B-frames, and in damaged "
    "files): frame times are taken from the decoding order");

}  // namespace

// The average rate wins unless it is unusable or too far above the stream rate. With a stream rate
// of 30, an average of 45 (1.5 times) is kept, while 60000/1001 against 30000/1001 (twice) gives
// way to the lower one. With no usable stream rate to compare with, even 1000/1 is kept.
TEST(ContainerRate, AverageUnlessUnusableOrFarAboveTheStreamRate) {
    struct Case {
        const char* stream;
        double fps;
        // Checked apart from the number because the two can differ: "1e400/1" gives a rate of 0.0
        // yet keeps its own text. A stream rate that is missing or empty gives "0/1", while a
        // stated "0/0" stays "0/0".
        QString fps_str;
    } cases[] = {
        {R"({"avg_frame_rate": "30000/1001", "r_frame_rate": "30000/1001"})", 30000.0 / 1001, QStringLiteral("30000/1001")},
        {R"({"avg_frame_rate": "60000/1001", "r_frame_rate": "30000/1001"})", 30000.0 / 1001, QStringLiteral("30000/1001")},
        {R"({"avg_frame_rate": "45/1", "r_frame_rate": "30/1"})", 45.0, QStringLiteral("45/1")},
        {R"({"avg_frame_rate": "0/0", "r_frame_rate": "25/1"})", 25.0, QStringLiteral("25/1")},
        {R"({"avg_frame_rate": "1200/1", "r_frame_rate": "25/1"})", 25.0, QStringLiteral("25/1")},
        {R"({"avg_frame_rate": "1000/1", "r_frame_rate": "0/0"})", 1000.0, QStringLiteral("1000/1")},
        {R"({"avg_frame_rate": "25/1", "r_frame_rate": "0/0"})", 25.0, QStringLiteral("25/1")},
        {R"({"avg_frame_rate": "0/0", "r_frame_rate": "0/0"})", 0.0, QStringLiteral("0/0")},
        {R"({"avg_frame_rate": "0/0"})", 0.0, QStringLiteral("0/1")},
        {R"({"avg_frame_rate": "0/0", "r_frame_rate": ""})", 0.0, QStringLiteral("0/1")},
        {R"({})", 0.0, QStringLiteral("0/1")},
        // A stream rate that is no usable number never reaches the clock.
        {R"({"avg_frame_rate": "0/0", "r_frame_rate": "1e400/1"})", 0.0, QStringLiteral("1e400/1")},
        {R"({"avg_frame_rate": "nan", "r_frame_rate": "-25/1"})", 0.0, QStringLiteral("-25/1")},
    };
    for (const auto& c : cases) {
        const auto r = detail::container_rate(obj(c.stream));
        EXPECT_DOUBLE_EQ(r.fps, c.fps) << c.stream;
        EXPECT_EQ(r.fps_str, c.fps_str) << c.stream;
    }
}

// A rate typed as a number and the same rate typed as text must give the same fraction. The
// rounded 29.97 is turned into 30000/1001 (29.97003), so the clock does not drift by the rounding.
// Text that is no number and a NaN count as not set, with no error raised.
TEST(UserRate, NumberOrTextAndZeroOrEmptyIsNotSet) {
    struct Case {
        UserFps fps;
        QString text;
    } cases[] = {
        {UserFps{}, QString()},
        {0.0, QString()},
        {QString(), QString()},
        {QStringLiteral("0"), QString()},
        {29.97, QStringLiteral("30000/1001")},
        {QStringLiteral("29.97"), QStringLiteral("30000/1001")},
        {QStringLiteral("30000/1001"), QStringLiteral("30000/1001")},
        {25.0, QStringLiteral("25/1")},
        {QStringLiteral("fast"), QString()},
        {std::nan(""), QString()},
    };
    // Qt's == treats a null string and an empty one as equal, so this accepts either for "not
    // set".
    for (const auto& c : cases) EXPECT_EQ(detail::user_rate_text(c.fps), c.text);
}

// Fixes the order of preference. In the first row the user's 29.97 beats the stream's 25/1; in the
// fourth the user's 0.0 counts as not set, so the stream's 24/1 is used; in the last neither
// exists and 25/1 is assumed.
TEST(RawTiming, UserRateThenTheStreamsOwnThenAssumed) {
    struct Case {
        UserFps user;
        QString own;
        QString fps_str;
        QString source;
    } cases[] = {
        {29.97, QStringLiteral("25/1"), QStringLiteral("30000/1001"), QStringLiteral("user")},
        {QStringLiteral("50"), QString(), QStringLiteral("50/1"), QStringLiteral("user")},
        {UserFps{}, QStringLiteral("30000/1001"), QStringLiteral("30000/1001"), QStringLiteral("stream")},
        {0.0, QStringLiteral("24/1"), QStringLiteral("24/1"), QStringLiteral("stream")},
        {UserFps{}, QString(), QStringLiteral("25/1"), QStringLiteral("assumed")},
    };
    for (const auto& c : cases) {
        Fake fake;
        fake.own_rate = c.own;
        // Must be above zero, since a raw stream without a countable frame raises an error before
        // there is a rate to check.
        fake.count = 300;
        const auto t = decide_timing(raw_input("h264", c.user), fake.reads());
        EXPECT_EQ(t.fps_str, c.fps_str);
        EXPECT_EQ(t.fps_source, c.source);
        // The stream's own rate is read even when the user set one, and no
        // timestamp test or scan is made on a stream without timestamps.
        QStringList calls = fake.calls;
        calls.sort();  // read side by side: either may come first
        // Comparing the whole list, not just looking for two names, is what proves that no packet
        // times, decoder delay or scan were asked for.
        EXPECT_EQ(calls, QStringList({QStringLiteral("count"), QStringLiteral("raw_fps")}));
        // A raw stream has no container to announce its format, so the count must be told it
        // through FFmpeg's -f option.
        EXPECT_EQ(fake.count_pre, QStringList({QStringLiteral("-f"), QStringLiteral("h264")}));
        // A note is due just when the rate was assumed, so the list must be empty for the "user"
        // and "stream" rows and filled for the "assumed" one.
        EXPECT_EQ(t.notes.isEmpty(), c.source != QLatin1String("assumed"));
    }
}

// With no timestamps to go by, the length is the frame count divided by the rate. No rate is given
// here, so 1500 frames at the assumed 25 fps make 60 s.
TEST(RawTiming, LengthIsCountedInFrames) {
    Fake fake;
    fake.count = 1500;
    const auto t = decide_timing(raw_input("hevc"), fake.reads());
    EXPECT_DOUBLE_EQ(t.fps, 25.0);
    EXPECT_EQ(t.nb_frames, 1500);
    EXPECT_DOUBLE_EQ(t.duration, 60.0);
    EXPECT_EQ(t.duration_source, QStringLiteral("1500 frames at 25/1 fps (raw stream - no timestamps in the file)"));
    EXPECT_EQ(t.notes, QStringList({QStringLiteral(
                           "Raw video stream with no frame rate recorded in it: 25 fps assumed. Set the camera's "
                           "real frame rate, otherwise the clock runs too fast or too slow.")}));
    EXPECT_EQ(t.f_start, 0.0);
    EXPECT_EQ(t.v_start, 0.0);
    // Stays 0 although the duration is 60, because that length was counted and not read from a
    // header. The starts and the offset are 0 for the same reason: the file holds no times.
    EXPECT_EQ(t.header_duration, 0.0);
    EXPECT_EQ(t.v_duration, 0.0);
    EXPECT_FALSE(t.pts_missing);
    EXPECT_EQ(t.pts_offset, 0.0);
}

// A count of zero and a negative one are handled alike. The error must be a ValueError and not
// NotAVideo, because the format was recognised and just its frames could not be read.
TEST(RawTiming, NoCountableFrameIsAVideoThatCannotBeRead) {
    for (std::int64_t count : {0, -1}) {
        Fake fake;
        fake.count = count;
        try {
            decide_timing(raw_input("mjpeg"), fake.reads());
            // ADD_FAILURE records the failure and lets the loop go on, so the other count is still
            // tried.
            ADD_FAILURE() << "no error for count " << count;
        } catch (const NotAVideo&) {
            ADD_FAILURE() << "NotAVideo for a video that cannot be read";
        } catch (const ValueError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Can't read any frames from this raw video stream."));
        }
    }
    // A count that was cut short is the reader's own error, unchanged.
    Fake fake;
    // The count itself stays at 0, so the message tells the two paths apart: the reader's text
    // means its error came through, while "Can't read any frames" would mean it had been swallowed
    // and the zero used.
    fake.count_raises = true;
    try {
        decide_timing(raw_input("h264"), fake.reads());
        ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Could not read the frame count of this video (x)."));
    }
}

// One "N/A" among the first packets is enough, even between good times as in the first row. The
// offset then equals the decoder delay in full, while the note rounds it to whole milliseconds:
// 0.0667 s reads as 67 ms and 0.0405 s as 40 ms. A delay of 0 is left out of the sentence.
TEST(ContainerTiming, MissingPresentationTimes) {
    struct Case {
        QStringList first;
        // The last two rows carry a delay of 0.5 that must not be used. If it were read by mistake
        // it would show up in the offset.
        double delay;
        bool missing;
        QString note;  // empty: no note
    } cases[] = {
        {{QStringLiteral("0.000000"), QStringLiteral("N/A"), QStringLiteral("0.080000")}, 0.0667, true,
         PTS_NOTE_HEAD + QStringLiteral(", and FFmpeg's 67 ms decoder delay is taken off the clock.")},
        {{QStringLiteral("0.000000"), QStringLiteral("N/A")}, 0.0, true, PTS_NOTE_HEAD + QLatin1Char('.')},
        {{QStringLiteral("N/A")}, 0.0405, true,
         PTS_NOTE_HEAD + QStringLiteral(", and FFmpeg's 40 ms decoder delay is taken off the clock.")},
        {{QStringLiteral("0.000000"), QStringLiteral("0.040000")}, 0.5, false, QString()},
        {{}, 0.5, false, QString()},  // nothing read: no verdict
    };
    for (const auto& c : cases) {
        Fake fake;
        fake.first = c.first;
        fake.delay = c.delay;
        const auto t = decide_timing(container_input(R"({"duration": "10.0"})", R"({"avg_frame_rate": "25/1"})"),
                                     fake.reads());
        EXPECT_EQ(t.pts_missing, c.missing) << c.first.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(t.pts_offset, c.missing ? c.delay : 0.0);
        EXPECT_EQ(t.notes, c.note.isEmpty() ? QStringList() : QStringList{c.note});
        // The decoder delay is asked for just when times are missing, which spares files with good
        // timestamps that extra look.
        EXPECT_EQ(fake.calls.contains(QStringLiteral("delay")), c.missing);
        EXPECT_TRUE(fake.calls.contains(QStringLiteral("first:60")));
    }
}

// The header's duration is used when it is positive and finite, with the stream's own duration
// standing in when the container gives 0. Otherwise the packets are scanned. The "dhav" format is
// scanned even with a usable 60 in the header, because that value is in whole seconds.
TEST(ContainerTiming, DurationFromTheHeaderOrAPacketScan) {
    struct Case {
        const char* what;
        const char* format;
        const char* stream;
        const char* fmt_name;
        // What the header said, kept even when it is not used for the duration: -3 stays -3.0 and
        // the DVR's 60 stays 60.0, while an infinite value is stored as 0.0.
        double header;
        double duration;
        QString source;
        // The stream's own duration. It becomes 0.0 in the rows that scan, also in the DVR row
        // where the stream states 60, so a rejected header value is not carried on here.
        double v_duration;
        bool scanned;
    } cases[] = {
        {"container", R"({"duration": "8.5"})", R"({"duration": "8.4"})", "mov,mp4", 8.5, 8.5,
         QStringLiteral("container"), 8.4, false},
        {"stream stands in", R"({"duration": "0"})", R"({"duration": "12.5"})", "mov,mp4", 12.5, 12.5,
         QStringLiteral("container"), 12.5, false},
        {"no duration", R"({})", R"({"duration": "N/A"})", "mpegts", 0.0, 7.25,
         QStringLiteral("packet scan (no duration in the file header)"), 0.0, true},
        {"DVR", R"({"duration": "60"})", R"({"duration": "60"})", "dhav", 60.0, 7.25,
         QStringLiteral("packet scan (DVR file headers give whole seconds only)"), 0.0, true},
        {"negative", R"({"duration": "-3"})", R"({})", "avi", -3.0, 7.25,
         QStringLiteral("packet scan (no duration in the file header)"), 0.0, true},
        // A duration that is not finite would stretch every clock: the scan
        // measures instead.
        {"infinite", R"({"duration": "inf"})", R"({"duration": "1e400"})", "avi", 0.0, 7.25,
         QStringLiteral("packet scan (no duration in the file header)"), 0.0, true},
    };
    for (const auto& c : cases) {
        Fake fake;
        // Differs from the header values in the table, so a duration of 7.25 can have come from
        // nothing but the scan.
        fake.scanned = 7.25;
        fake.first = {QStringLiteral("0.0")};
        auto in = container_input(c.format, c.stream, c.fmt_name);
        // Added to each row so that the scan has a rate to work with; the frame length it receives
        // must then be 1/25 = 0.04 s.
        in.stream.insert(QStringLiteral("avg_frame_rate"), QStringLiteral("25/1"));
        const auto t = decide_timing(in, fake.reads());
        EXPECT_DOUBLE_EQ(t.header_duration, c.header) << c.what;
        EXPECT_DOUBLE_EQ(t.duration, c.duration) << c.what;
        EXPECT_EQ(t.duration_source, c.source) << c.what;
        EXPECT_DOUBLE_EQ(t.v_duration, c.v_duration) << c.what;
        EXPECT_EQ(fake.calls.contains(QStringLiteral("scan")), c.scanned) << c.what;
        if (c.scanned) {
            EXPECT_DOUBLE_EQ(*fake.scan_frame_dur, 0.04) << c.what;
        }
    }
}

// Without a usable rate, one divided by the rate has no meaning, so the scan is given 0.0 for
// "unknown". It also receives the container's start of 1.5. The header states no duration, which
// is what makes the scan happen.
TEST(ContainerTiming, ScanWithoutAFrameRateHasNoFrameLengthAndItsErrorsPassThrough) {
    Fake fake;
    fake.first = {QStringLiteral("0.0")};
    decide_timing(container_input(R"({"start_time": "1.5"})", R"({"avg_frame_rate": "0/0", "r_frame_rate": "0/0"})"),
                  fake.reads());
    // ASSERT and not EXPECT, because the next lines read the optionals and the test must stop here
    // if no scan was made.
    ASSERT_TRUE(fake.scan_frame_dur.has_value());
    EXPECT_EQ(*fake.scan_frame_dur, 0.0);
    EXPECT_EQ(*fake.scan_f_start, 1.5);

    Fake failing;
    failing.scan_raises = true;
    // The empty format object forces the scan, and its ValueError must reach the caller and not be
    // turned into a duration of 0.
    EXPECT_THROW(decide_timing(container_input("{}", R"({"avg_frame_rate": "25/1"})"), failing.reads()), ValueError);
}

// Regression: a NUT with B-frames states no start (its first frame has no
// decode time), so FFmpeg times it from 0, where its first frame lies at
// 0.04 s, moved there by the muxer for the B-frames' delay: every frame was
// stamped a frame late. That first frame's time comes off the clock, and
// only where the container states no start.
TEST(ContainerTiming, TheFirstFrameStartsTheClockOfAContainerThatStatesNoStart) {
    // Packets arrive in decoding order, so with B-frames the times jump about: 0.16 comes before
    // 0.08. The first packet's time, 0.04, is the one expected as the offset.
    const QStringList late{QStringLiteral("0.040000"), QStringLiteral("0.160000"), QStringLiteral("0.080000"),
                           QStringLiteral("0.120000")};
    struct Case {
        const char* what;
        const char* format;
        const char* stream;
        QStringList first;
        // What matters is whether a start is stated, not its value: a container start of
        // "0.000000" already turns the correction off. A first frame at -0.04 gives 0.0, so the
        // offset does not go negative.
        double offset;
    } cases[] = {
        {"no start stated", R"({})", R"({"avg_frame_rate": "25/1"})", late, 0.04},
        {"the container's start", R"({"start_time": "0.000000"})", R"({"avg_frame_rate": "25/1"})", late, 0.0},
        {"the stream's start", R"({})", R"({"avg_frame_rate": "25/1", "start_time": "0.040000"})", late, 0.0},
        {"a first frame at 0", R"({})", R"({"avg_frame_rate": "25/1"})",
         {QStringLiteral("0.000000"), QStringLiteral("0.040000")}, 0.0},
        {"a first frame before 0", R"({})", R"({"avg_frame_rate": "25/1"})",
         {QStringLiteral("-0.040000"), QStringLiteral("0.000000")}, 0.0},
    };
    for (const auto& c : cases) {
        Fake fake;
        fake.first = c.first;
        const auto t = decide_timing(container_input(c.format, c.stream), fake.reads());
        EXPECT_DOUBLE_EQ(t.pts_offset, c.offset) << c.what;
        // The offset here has another cause than missing times, so the flag must stay false and
        // the user gets no note about it.
        EXPECT_FALSE(t.pts_missing) << c.what;
        EXPECT_TRUE(t.notes.isEmpty()) << c.what;
    }
}

// A stream without a usable start takes the container's: 1.4 in the second row, 2.0 where the
// stream says "-inf". A stated 0.0 is a real start and is kept next to a container start of 1.4.
// Frame counts are cut to whole numbers (249.9 gives 249), and negative, huge or non-numeric ones
// become 0, meaning unknown.
TEST(ContainerTiming, StartsAndFrameCount) {
    struct Case {
        const char* format;
        const char* stream;
        double f_start;
        double v_start;
        std::int64_t nb_frames;
    } cases[] = {
        {R"({"start_time": "1.400000"})", R"({"start_time": "0.000000", "nb_frames": "250"})", 1.4, 0.0, 250},
        {R"({"start_time": "1.400000"})", R"({"nb_frames": "249.9"})", 1.4, 1.4, 249},
        {R"({})", R"({"start_time": "N/A", "nb_frames": "N/A"})", 0.0, 0.0, 0},
        // Values that are no usable number read as missing.
        {R"({"start_time": "1e400"})", R"({"start_time": "nan", "nb_frames": "1e400"})", 0.0, 0.0, 0},
        {R"({"start_time": "2"})", R"({"start_time": "-inf", "nb_frames": "-5"})", 2.0, 2.0, 0},
        {R"({})", R"({"nb_frames": "1e30"})", 0.0, 0.0, 0},
    };
    for (const auto& c : cases) {
        Fake fake;
        fake.first = {QStringLiteral("0.0")};
        const auto t = decide_timing(container_input(c.format, c.stream), fake.reads());
        EXPECT_DOUBLE_EQ(t.f_start, c.f_start) << c.format << c.stream;
        EXPECT_DOUBLE_EQ(t.v_start, c.v_start) << c.format << c.stream;
        EXPECT_EQ(t.nb_frames, c.nb_frames) << c.format << c.stream;
        // The source of the rate is named for raw streams; for these container files it must stay
        // empty.
        EXPECT_TRUE(t.fps_source.isEmpty());
    }
}

// The first frame is looked at when the header gives no field order or says "unknown", and then
// just for some codecs: h264, dvvideo and mpeg4 are asked here, vp9 is not. An empty answer leaves
// "unknown" in place. A header that says "progressive" is believed, even though the canned frame
// says "tt".
TEST(Interlace, FieldOrderAndNote) {
    // Starts with the bracket that closes "Interlaced video (" plus the label, so the three parts
    // join into one sentence.
    const QString tail = QStringLiteral("): deinterlaced automatically (Deinterlace: Automatic) so moving edges don't show combing.");
    struct Case {
        const char* stream;
        QString raw;
        QString first_frame;
        bool asks;
        QString field_order;
        // "tt" and "bb" are put into words, while "tb" is shown as it stands. The match is exact
        // in case: "TT" is passed through as the field order but brings no note.
        QString note_label;  // empty: no note
    } cases[] = {
        {R"({"field_order": "tt", "codec_name": "mpeg2video"})", {}, {}, false, QStringLiteral("tt"), QStringLiteral("top field first")},
        {R"({"field_order": "bb", "codec_name": "dvvideo"})", {}, {}, false, QStringLiteral("bb"), QStringLiteral("bottom field first")},
        {R"({"field_order": "tb", "codec_name": "h264"})", {}, {}, false, QStringLiteral("tb"), QStringLiteral("tb")},
        {R"({"field_order": "progressive", "codec_name": "h264"})", {}, QStringLiteral("tt"), false, QStringLiteral("progressive"), {}},
        {R"({"field_order": "unknown", "codec_name": "h264"})", {}, QStringLiteral("tt"), true, QStringLiteral("tt"), QStringLiteral("top field first")},
        {R"({"codec_name": "dvvideo"})", {}, QStringLiteral("bb"), true, QStringLiteral("bb"), QStringLiteral("bottom field first")},
        {R"({"field_order": "unknown", "codec_name": "mpeg4"})", {}, QString(), true, QStringLiteral("unknown"), {}},
        {R"({"codec_name": "h264"})", QStringLiteral("h264"), QStringLiteral("progressive"), true, QStringLiteral("progressive"), {}},
        {R"({"codec_name": "vp9"})", {}, QStringLiteral("tt"), false, QString(), {}},
        {R"({"field_order": "TT", "codec_name": "vp9"})", {}, {}, false, QStringLiteral("TT"), {}},
    };
    for (const auto& c : cases) {
        Fake fake;
        fake.first_frame = c.first_frame;
        const auto f = decide_interlace(QStringLiteral("/v/a"), obj(c.stream), 0, c.raw, fake.reads());
        EXPECT_EQ(fake.calls.contains(QStringLiteral("field")), c.asks) << c.stream;
        EXPECT_EQ(f.field_order, c.field_order) << c.stream;
        EXPECT_EQ(f.notes, c.note_label.isEmpty() ? QStringList()
                                                  : QStringList{QStringLiteral("Interlaced video (") + c.note_label + tail})
            << c.stream;
        if (c.asks) {
            // For a raw stream the look at the first frame needs the format in front, as the
            // packet count does; for a container the extra arguments must be empty.
            EXPECT_EQ(fake.field_pre, c.raw.isEmpty() ? QStringList() : QStringList({QStringLiteral("-f"), c.raw}));
        }
    }
}
