// test-labels: integration
// The packet and frame timing queries against the built FFprobe on tiny
// generated clips, and against fake FFprobes that record their arguments
// and end the way a real one cannot be made to on demand (killed, crashed,
// failed without output).
#include "stamp_engine/foundation/discovery.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/foundation/state.h"
#include "stamp_engine/probe/timing.h"

#include "support/fake_tools.h"

#include <gtest/gtest.h>

#include <functional>

using namespace stamp_engine;
using kf_test::FakeProbe;

namespace {

QString s(const char* text) { return QString::fromUtf8(text); }

// Input arguments for a generated test picture at 25 frames per second, so 0.4 seconds makes 10
// frames. The list stops after the input; callers append the codec and any filter or format
// options, which then apply to the output.
QStringList lavfi(double seconds) {
    return {s("-f"), s("lavfi"), s("-i"), QStringLiteral("testsrc=size=64x48:rate=25:duration=%1").arg(seconds)};
}

// Times start at 0, so 10 frames at 25 fps run from 0.0 to 0.36. Each one is divided afresh
// instead of adding a step, which keeps rounding errors from piling up.
std::vector<double> every_frame(int count, double fps) {
    std::vector<double> t;
    for (int i = 0; i < count; ++i) t.push_back(i / fps);
    return t;
}

// The fatal size check leaves only this helper, which is enough to protect the indexing below; the
// calling test goes on. The tolerance of 1e-6 fits times that FFprobe prints with six decimals.
void expect_times(const std::vector<double>& got, const std::vector<double>& want, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-6) << what << " #" << i;
}

using TimingFake = kf_test::ToolsTest;
using TimingReal = kf_test::BuiltToolsTest;

// Everything not set here keeps its default, and a test then changes only the field it is about.
// fps_str stays "25/1" whatever fps is passed; the frame times follow fps, as the NTSC case below
// shows.
MediaInfo record(const QString& path, double fps) {
    MediaInfo m{};
    m.path = path;
    m.fps = fps;
    m.fps_str = s("25/1");
    return m;
}

}  // namespace

// All readers must agree on one plain clip: 10 frames, the last starting at 0.36 and ending at
// 0.4.
TEST_F(TimingReal, AnMp4ReadsItsPacketsFramesAndLength) {
    const QString mp4 = make(s("a.mp4"), lavfi(0.4) + QStringList{s("-c:v"), s("libopenh264")});
    EXPECT_EQ(count_frames(mp4), 10);
    EXPECT_EQ(count_frames(mp4, s("v:0")), 10);
    EXPECT_EQ(_count_packets(mp4, 0, {}), 10);
    EXPECT_EQ(count_shown_frames(mp4), (ShownFrames{10, 10}));
    expect_times(packet_times(mp4), every_frame(10, 25), "packet_times");
    // Every packet here has a pts, so turning the fill on must not change a single time.
    expect_times(packet_times(mp4, s("v:0"), nullptr, {}, false, 0.04), every_frame(10, 25), "with fill");
    expect_times(source_frame_times(record(mp4, 25)), every_frame(10, 25), "source_frame_times");
    EXPECT_NEAR(scan_duration(mp4, 0, 0.0, {}, 0.04), 0.4, 1e-6);
    // A start time of 0.1 is taken off the end: 0.4 - 0.1 = 0.3.
    EXPECT_NEAR(scan_duration(mp4, 0, 0.1), 0.3, 1e-6);
    EXPECT_EQ(_first_packets(mp4, 0, {}, 3), (QStringList{s("0.000000"), s("0.040000"), s("0.080000")}));
    // Asking for more packets than the file holds gives a short list, not an error and not
    // padding.
    EXPECT_EQ(_first_packets(mp4, 0, {}, 60).size(), 10);
}

// Frames that reach the MP4 muxer without a duration (setpts drops it)
// leave the track ending where the last frame starts, so that frame lies
// outside the edit list: its packet is counted, but players never show it.
TEST_F(TimingReal, AFrameOutsideTheEditListIsNotShown) {
    const QString mp4 = make(s("lost.mp4"), lavfi(0.4) + QStringList{s("-vf"), s("setpts=PTS-STARTPTS"), s("-c:v"),
                                                                     s("libopenh264")});
    // count_frames counts packets and can't notice the loss. Only count_shown_frames reads the
    // frame count beside the packet count, and the gap of 9 to 10 is the frame that players skip.
    EXPECT_EQ(count_frames(mp4), 10);
    EXPECT_EQ(count_shown_frames(mp4), (ShownFrames{9, 10}));
}

// A bare H.264 stream has no container to give its packets reliable times, so source_frame_times
// counts the packets and places number i at i / fps.
TEST_F(TimingReal, ARawStreamIsCountedAndTimedByItsRate) {
    const QString raw =
        make(s("a.h264"), lavfi(0.4) + QStringList{s("-c:v"), s("libopenh264"), s("-f"), s("h264")});
    EXPECT_EQ(_count_packets(raw, 0, {s("-f"), s("h264")}), 10);
    MediaInfo m = record(raw, 25);
    m.raw = s("h264");
    expect_times(source_frame_times(m), every_frame(10, 25), "25 fps");
    // The same file under another rate must give other times, which proves that they come from the
    // record and not from FFprobe. The last frame moves from 0.36 to 9 * 1001 / 30000 = 0.3003.
    m.fps = 30000.0 / 1001.0;
    expect_times(source_frame_times(m), every_frame(10, 30000.0 / 1001.0), "NTSC");
}

// AVI stores no presentation times, and with B-frames FFprobe can't work them all out and prints
// "N/A" for some packets. The decode times are still complete and evenly spaced, so once sorted
// they serve as the frame times.
TEST_F(TimingReal, AnAviWithBFramesIsTimedByItsDecodeOrder) {
    const QString avi =
        make(s("b.avi"), lavfi(0.4) + QStringList{s("-c:v"), s("mpeg2video"), s("-bf"), s("2")});
    const QStringList first = _first_packets(avi, 0, {}, 60);
    EXPECT_EQ(first.size(), 10);
    EXPECT_TRUE(first.contains(s("N/A")));
    expect_times(packet_times(avi, s("v:0"), nullptr, {}, true, 0.04), every_frame(10, 25), "decode times");
    MediaInfo m = record(avi, 25);
    // This flag alone switches source_frame_times to decode times; without it the reader would go
    // by pts, which this file lacks in places.
    m.pts_missing = true;
    expect_times(source_frame_times(m), every_frame(10, 25), "source_frame_times");
}

// The fake prints nothing and exits with 0, which the readers accept as a stream without packets,
// so each call returns and leaves its arguments behind. The FFmpeg path does not exist, so these
// queries have to manage with FFprobe alone.
TEST_F(TimingFake, CommandLinesInTheirOrder) {
    FakeProbe probe(dir_, "", "", 0);
    use_tools(s("/nonexistent/ffmpeg"), probe.path());
    const QStringList raw{s("-f"), s("h264")};
    struct Case {
        const char* name;
        std::function<void()> call;
        QStringList want;
    };
    // Lists compare in order, and order matters to FFprobe: "-f h264" has to come before the file
    // it describes. The limit of 60 turns into the interval "%+#60", meaning 60 packets from the
    // start. Only the readers that list every packet add "-o pipe:1"; the counting calls and
    // _first_packets do not.
    const Case cases[] = {
        {"_first_packets", [&] { _first_packets(s("/v/a.h264"), 2, raw, 60); },
         {s("-v"), s("error"), s("-f"), s("h264"), s("-select_streams"), s("2"), s("-read_intervals"), s("%+#60"),
          s("-show_entries"), s("packet=pts_time"), s("-of"), s("csv=p=0"), s("/v/a.h264")}},
        {"_count_packets", [&] { _count_packets(s("/v/a.h264"), 0, raw); },
         {s("-v"), s("error"), s("-f"), s("h264"), s("-select_streams"), s("0"), s("-count_packets"),
          s("-show_entries"), s("stream=nb_read_packets"), s("-of"), s("csv=p=0"), s("/v/a.h264")}},
        {"count_frames", [&] { count_frames(s("/v/out.mp4")); },
         {s("-v"), s("error"), s("-select_streams"), s("v:0"), s("-count_packets"), s("-show_entries"),
          s("stream=nb_read_packets"), s("-of"), s("csv=p=0"), s("/v/out.mp4")}},
        {"packet_times with fill", [&] { packet_times(s("/v/a.mpg"), s("v:0"), nullptr, {}, false, 0.04); },
         {s("-v"), s("error"), s("-o"), s("pipe:1"), s("-select_streams"), s("v:0"), s("-show_entries"),
          s("packet=pts_time,dts_time"), s("-of"), s("csv=p=0"), s("/v/a.mpg")}},
        {"packet_times by decode time", [&] { packet_times(s("/v/a.avi"), s("1"), nullptr, raw, true, 0.04); },
         {s("-v"), s("error"), s("-o"), s("pipe:1"), s("-f"), s("h264"), s("-select_streams"), s("1"),
          s("-show_entries"), s("packet=dts_time"), s("-of"), s("csv=p=0"), s("/v/a.avi")}},
        {"scan_duration", [&] { scan_duration(s("/v/a.dav"), 1, 0.0, {}, 0.04); },
         {s("-v"), s("error"), s("-o"), s("pipe:1"), s("-select_streams"), s("1"), s("-show_entries"),
          s("packet=pts_time,dts_time,duration_time"), s("-of"), s("csv=p=0"), s("/v/a.dav")}},
        {"source_frame_times of a source without a rate",
         [&] {
             // Without a rate there is no frame duration to fill with, so only pts_time is asked
             // for, not the dts_time column. The v_index of 4 must show up as the stream selector
             // in place of "v:0".
             MediaInfo m = record(s("/v/a.mp4"), 0.0);
             m.v_index = 4;
             source_frame_times(m);
         },
         {s("-v"), s("error"), s("-o"), s("pipe:1"), s("-select_streams"), s("4"), s("-show_entries"),
          s("packet=pts_time"), s("-of"), s("csv=p=0"), s("/v/a.mp4")}},
        {"source_frame_times of a raw stream",
         [&] {
             // A raw source runs the packet count and never asks for packet times. The fake's
             // empty output counts as 0 packets, which gives an empty list and no error.
             MediaInfo m = record(s("/v/a.h264"), 25.0);
             m.raw = s("h264");
             EXPECT_TRUE(source_frame_times(m).empty());  // a count of 0
         },
         {s("-v"), s("error"), s("-f"), s("h264"), s("-select_streams"), s("0"), s("-count_packets"),
          s("-show_entries"), s("stream=nb_read_packets"), s("-of"), s("csv=p=0"), s("/v/a.h264")}},
    };
    for (const auto& c : cases) {
        // All cases share one fake, so its recorded arguments are read straight after the call
        // they belong to.
        c.call();
        EXPECT_EQ(probe.args(), c.want) << c.name;
    }
}

TEST_F(TimingFake, WholeStreamReadersRefuseACutShortRun) {
    // Each reader against each way an FFprobe run can end early.
    struct Reader {
        const char* name;
        std::function<void()> call;
    };
    // The results are thrown away, since only the exception matters. The raw record gets an entry
    // of its own because source_frame_times takes the counting path for it and not the packet
    // times path.
    const Reader readers[] = {
        {"packet_times", [] { packet_times(s("/v/a.mp4")); }},
        {"count_frames", [] { count_frames(s("/v/a.mp4")); }},
        {"count_shown_frames", [] { count_shown_frames(s("/v/a.mp4")); }},
        {"_count_packets", [] { _count_packets(s("/v/a.h264"), 0, {s("-f"), s("h264")}); }},
        {"scan_duration", [] { scan_duration(s("/v/a.dav"), 0, 0.0, {}, 0.04); }},
        {"source_frame_times", [] { source_frame_times(record(s("/v/a.mp4"), 25)); }},
        {"source_frame_times raw",
         [] {
             MediaInfo m = record(s("/v/a.h264"), 25);
             m.raw = s("h264");
             source_frame_times(m);
         }},
    };
    struct Ending {
        const char* name;
        std::string out;
        std::string err;
        int rc;
        int signal;
        const char* says;
    };
    // A signal of 0 means that the fake exits by itself with rc. The first ending stops in the
    // middle of a line: "12," would pass for a time of 12 seconds, so a reader that trusted the
    // text would return a believable wrong answer.
    const Ending endings[] = {
        {"killed after two lines", "0.000000,0.000000,0.04\n12,\n", "", 0, 9, "(FFprobe stopped early)."},
        {"crashed", "0.000000,0.000000,0.04\n", "", 0, 11, "(FFprobe stopped early)."},
        {"failed with no lines", "", "a.mp4: No such file or directory\n", 1, 0,
         "(FFprobe failed: a.mp4: No such file or directory)."},
    };
    for (const auto& e : endings) {
        // Each ending gets its own directory, so no fake meets the files of the one before. The
        // directory is declared before the probe and therefore outlives it.
        kf_test::TempDir dir;
        FakeProbe probe(dir, e.out, e.err, e.rc, e.signal);
        use_tools(s("/nonexistent/ffmpeg"), probe.path());
        for (const auto& r : readers) {
            // The middle of the message names what was being read and differs between readers, so
            // only its start and its end are compared. NotAVideo is caught ahead of ValueError so
            // that the broader handler can't hide it.
            try {
                r.call();
                ADD_FAILURE() << r.name << " took a run that was " << e.name << " for an answer";
            } catch (const NotAVideo&) {
                ADD_FAILURE() << r.name << ": a cut-short run is no proof that the file holds no video";
            } catch (const ValueError& err) {
                EXPECT_TRUE(err.message().startsWith(s("Could not read "))) << err.what();
                EXPECT_TRUE(err.message().endsWith(s(e.says))) << r.name << " " << e.name << ": " << err.what();
            }
        }
    }
}

TEST_F(TimingFake, ACompleteOrFailedRunWithOutputIsParsed) {
    // A run that failed but printed its lines, and a complete run with no
    // lines (a stream without packets), are answers.
    {
        FakeProbe probe(dir_, "0.0,0.0,0.04\n0.04,0.04,0.04\n", "damaged packet\n", 1);
        use_tools(s("/nonexistent/ffmpeg"), probe.path());
        // Return code 1 with output is accepted, unlike a signal. The fake prints three columns
        // for every reader, and packet_times takes its times from the first; scan_duration adds
        // the last start and its duration, 0.04 + 0.04 = 0.08.
        expect_times(packet_times(s("/v/a.mp4")), {0.0, 0.04}, "failed with lines");
        EXPECT_NEAR(scan_duration(s("/v/a.mp4"), 0, 0.0), 0.08, 1e-9);
    }
    // The second fake lives in a directory of its own, and use_tools has to be called again to put
    // it in place of the first.
    kf_test::TempDir dir;
    FakeProbe empty(dir, "", "", 0);
    use_tools(s("/nonexistent/ffmpeg"), empty.path());
    EXPECT_TRUE(packet_times(s("/v/a.mp4")).empty());
    EXPECT_EQ(count_frames(s("/v/a.mp4")), 0);
    EXPECT_EQ(_count_packets(s("/v/a.h264"), 0, {}), 0);
    EXPECT_EQ(scan_duration(s("/v/a.mp4"), 0, 0.0), 0.0);
}

// Signal 9 would make the whole-stream readers throw, but _first_packets returns what arrived: two
// entries although three were asked for, with the lone comma kept as "N/A".
TEST_F(TimingFake, FirstPacketsParseWhatAStoppedRunPrinted) {
    // Only a few packets are asked for; the probe judges a short list.
    FakeProbe probe(dir_, "0.000000\n,\n", "", 0, 9);
    use_tools(s("/nonexistent/ffmpeg"), probe.path());
    EXPECT_EQ(_first_packets(s("/v/a.mp4"), 0, {}, 3), (QStringList{s("0.000000"), s("N/A")}));
}

// The fake dies by a signal, which would normally be reported as "stopped early". The cancel is
// set before any call, so the outcome does not depend on timing, and it must win over that error.
TEST_F(TimingFake, ACancelledRunIsACancelNotABadFile) {
    FakeProbe probe(dir_, "0.0\n", "", 0, 9);
    use_tools(s("/nonexistent/ffmpeg"), probe.path());
    CancelEvent cancel;
    cancel.set();
    EXPECT_THROW(packet_times(s("/v/a.mp4"), s("v:0"), &cancel), Cancelled);
    EXPECT_THROW(count_frames(s("/v/a.mp4"), s("v:0"), &cancel), Cancelled);
    EXPECT_THROW(count_shown_frames(s("/v/a.mp4"), s("v:0"), &cancel), Cancelled);
    EXPECT_THROW(source_frame_times(record(s("/v/a.mp4"), 25), &cancel), Cancelled);
}

// Raw times are a packet number divided by fps, so a rate of 0 leaves nothing to compute them
// from. A file in a container with the same rate is accepted, as the command line cases show,
// because its packets carry times.
TEST_F(TimingFake, ARawRecordWithoutARateIsRefused) {
    use_tools(s("/nonexistent/ffmpeg"), s("/nonexistent/ffprobe"));
    MediaInfo m = record(s("/v/a.h264"), 0.0);
    m.raw = s("h264");
    EXPECT_THROW(source_frame_times(m), ValueError);
}
