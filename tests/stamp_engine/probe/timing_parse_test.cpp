// test-labels: unit
// The parse steps of the packet and frame timing queries on fixed FFprobe
// output; timing_test.cpp runs the real FFprobe and fake ones.
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/probe/timing.h"

#include <gtest/gtest.h>

using namespace stamp_engine;

// GoogleTest finds this overload by argument-dependent lookup, so it has to sit in the global
// namespace beside QString and not in the anonymous one below. Failed comparisons, also those of
// QStringList elements, then print quoted text instead of a list of characters.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {
QString s(const char* text) { return QString::fromUtf8(text); }
using Times = std::vector<double>;
}  // namespace

// Position matters in this list, so a packet without a time must still hold its place. A line with
// only a comma becomes "N/A", a trailing comma and outer spaces are cut off, and a blank line
// gives no entry: six lines in, five entries out.
TEST(TimingParse, FirstPacketsKeepOneEntryPerLine) {
    EXPECT_EQ(detail::parse_first_packets(s("0.000000\n0.040000,\nN/A\n,\n\n  0.12 \n")),
              (QStringList{s("0.000000"), s("0.040000"), s("N/A"), s("N/A"), s("0.12")}));
    // Splitting empty text can leave one empty piece; neither that nor bare line breaks may turn
    // into an entry that looks like a packet.
    EXPECT_TRUE(detail::parse_first_packets(s("")).isEmpty());
    EXPECT_TRUE(detail::parse_first_packets(s("\n\n")).isEmpty());
}

// Both parsers answer 0 for text they can't read as a whole number and don't throw. "1.5" is 0 and
// not 1, and the twenty-digit value, which is beyond the range of a 64-bit integer, is 0 and not a
// clamped maximum.
TEST(TimingParse, CountsReadTheFirstNumber) {
    struct Case {
        const char* out;
        std::int64_t packets;
        std::int64_t frames;
    };
    const Case cases[] = {
        {"1234\n", 1234, 1234},
        {"1234,\n", 1234, 1234},
        {" 1234 , \n", 1234, 1234},
        {"N/A\n", 0, 0},
        {"", 0, 0},
        {"12 34\n", 12, 0},    // the packet count takes the first word only
        {"1.5\n", 0, 0},
        {"99999999999999999999\n", 0, 0},
    };
    // Each text goes through both parsers, so the one place where they differ, "12 34" read as 12
    // packets but 0 frames, stays pinned down.
    for (const auto& c : cases) {
        EXPECT_EQ(detail::parse_count_packets(s(c.out)), c.packets) << c.out;
        EXPECT_EQ(detail::parse_count_frames(s(c.out)), c.frames) << c.out;
    }
}

// The first number of each expected pair comes from nb_read_frames and the second from
// nb_read_packets, in whichever order the lines arrive. A count that is absent or "N/A" is 0. Bare
// "899,900" gives two zeros, because without names nothing tells which number is which.
TEST(TimingParse, ShownFramesReadEachCountByItsName) {
    struct Case {
        const char* out;
        ShownFrames want;
    };
    const Case cases[] = {
        {"nb_read_frames=899\nnb_read_packets=900\n", {899, 900}},
        {"nb_read_packets=900\nnb_read_frames=899\n", {899, 900}},
        {"nb_read_frames=N/A\nnb_read_packets=12\n", {0, 12}},
        {"nb_read_frames=7\n", {7, 0}},
        {"899,900\n", {0, 0}},
        {"", {0, 0}},
    };
    for (const auto& c : cases) {
        const ShownFrames got = detail::parse_shown_frames(s(c.out));
        EXPECT_EQ(got.shown, c.want.shown) << c.out;
        EXPECT_EQ(got.written, c.want.written) << c.out;
    }
}

// The columns asked for here must match what parse_packet_times reads. The second column,
// dts_time, is only needed to fill a missing pts, so it is requested only when times are not
// already decode times and the frame duration is above 0.
TEST(TimingParse, PacketEntriesFollowDtsAndFill) {
    EXPECT_EQ(detail::packet_entries(true, 0.04), s("packet=dts_time"));
    EXPECT_EQ(detail::packet_entries(true, 0.0), s("packet=dts_time"));
    EXPECT_EQ(detail::packet_entries(false, 0.04), s("packet=pts_time,dts_time"));
    EXPECT_EQ(detail::packet_entries(false, 0.0), s("packet=pts_time"));
}

// With fill on, a packet whose pts is "N/A" gets the larger of two values: the greatest time so
// far plus frame_dur, and its own decode time. The result is sorted afterwards, since packets
// arrive in decode order.
TEST(TimingParse, PacketTimesAndTheFillRule) {
    struct Case {
        const char* name;
        const char* out;
        bool dts;
        double frame_dur;
        Times want;
    };
    // In the first case 0.04 + 0.04 = 0.08 beats the decode time 0.05; in the second 0.0 + 0.04
    // loses to 0.5. In the fourth the greatest time is 0.12 although the last one was 0.04, so the
    // fill is 0.16. The line "abc,0.08" adds nothing despite its decode time: only "N/A" is
    // filled, not unreadable text.
    const Case cases[] = {
        {"a missing pts follows the latest time by a frame", "0.0,0.0\n0.04,0.04\nN/A,0.05\n", false, 0.04,
         {0.0, 0.04, 0.08}},
        {"never earlier than its own decode time", "0.0,0.0\nN/A,0.5\n", false, 0.04, {0.0, 0.5}},
        {"a first packet without pts takes its decode time", "N/A,1.0\n", false, 0.04, {1.0}},
        {"latest is the greatest so far, not the last", "0.0,0.0\n0.12,0.04\n0.04,0.08\nN/A,0.12\n", false, 0.04,
         {0.0, 0.04, 0.12, 0.16}},
        {"no time at all adds nothing", "N/A,N/A\n\n0.04,0.04\nabc,0.08\n,\n", false, 0.04, {0.04}},
        {"a decode time that is no number adds nothing", "N/A,xyz\n0.0,0.0\n", false, 0.04, {0.0}},
        {"without fill a missing pts is dropped", "0.0\nN/A\n0.08\n", false, 0.0, {0.0, 0.08}},
        {"decode times do not fill", "0.0\nN/A\n0.08\n", true, 0.04, {0.0, 0.08}},
        {"sorted ascending, equal times kept", "0.0\n0.12\n0.04\n0.08\n0.04\n", false, 0.0,
         {0.0, 0.04, 0.04, 0.08, 0.12}},
        {"a stray comma is ignored", "0.040000,\n0.000000,\n", false, 0.0, {0.0, 0.04}},
        {"nan is no time", "nan\n0.5\n", false, 0.0, {0.5}},
        {"empty output", "", false, 0.04, {}},
    };
    for (const auto& c : cases) {
        const Times got = detail::parse_packet_times(s(c.out), c.dts, c.frame_dur);
        // The size check must be fatal, because the loop below indexes want by the length of got.
        // The tolerance is there for sums such as 0.12 + 0.04, which need not equal the literal
        // 0.16 bit for bit.
        ASSERT_EQ(got.size(), c.want.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.want[i], 1e-12) << c.name << " #" << i;
    }
}

// Each readable line ends at its pts, or its dts when pts is missing, plus its duration, or
// frame_dur when that is missing. The result is the greatest end minus f_start, never below 0:
// 9.96 + 0.04 - 0.5 = 9.5.
TEST(TimingParse, ScanDurationIsTheLatestPacketEnd) {
    struct Case {
        const char* name;
        const char* out;
        double f_start;
        double frame_dur;
        double want;
    };
    // With no readable line the end counts as 0, so a start of -1.5 gives 1.5, while 1.0 - 5.0 is
    // raised to 0. "1e400" overflows a double to infinity; that line is dropped whole and does not
    // fall back to its decode time, which would have given 1.04 instead of 0.04.
    const Case cases[] = {
        {"two packets", "0.0,0.0,0.04\n9.96,9.92,0.04\n", 0.0, 0.0, 10.0},
        {"a missing duration lasts one frame", "0.0,0.0,0.04\n9.96,9.92,N/A\n", 0.0, 0.04, 10.0},
        {"measured from the start time", "0.0,0.0,0.04\n9.96,9.92,0.04\n", 0.5, 0.0, 9.5},
        {"reordered packets do not shorten it", "0.0,0.0,0.04\n0.12,0.04,0.04\n0.04,0.08,0.04\n", 0.0, 0.0, 0.16},
        {"decode time when pts is missing", "N/A,2.0,0.5\n", 0.0, 0.0, 2.5},
        {"a line with neither time is skipped", "0.0,0.0,0.04\nN/A,N/A,5.0\n,,\n", 0.0, 0.0, 0.04},
        {"a longer stated duration wins over frame_dur", "1.0,1.0,0.5\n", 0.0, 0.04, 1.5},
        {"no duration field", "1.0,1.0\n", 0.0, 0.04, 1.04},
        {"a stray comma", "1.0,1.0,0.5,\n", 0.0, 0.0, 1.5},
        {"no readable line", "\n\nN/A,N/A,N/A\n", 0.0, 0.04, 0.0},
        {"no line and a negative start", "", -1.5, 0.0, 1.5},
        {"never negative", "1.0,1.0,0.0\n", 5.0, 0.0, 0.0},
        {"an infinite time is no end", "0.0,0.0,0.04\n1e400,1.0,0.04\n", 0.0, 0.0, 0.04},
        {"an infinite duration is no length", "1.0,1.0,inf\n", 0.0, 0.04, 1.04},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(detail::parse_scan_duration(s(c.out), c.f_start, c.frame_dur), c.want, 1e-9) << c.name;
}

// A negative return code stands for death by a signal and is an error whatever was printed, since
// the output may stop anywhere. A positive one is an error only when the output is blank, and then
// the first line of the error text, if there is one, goes into the message.
TEST(TimingParse, ACutShortWholeStreamRunIsAnError) {
    struct Case {
        int returncode;
        const char* out;
        const char* err;
        const char* message;  // empty: no error
    };
    const Case cases[] = {
        {0, "0.0\n0.04\n", "", ""},
        {0, "", "", ""},                       // a stream without packets
        {1, "0.0\n", "a damaged packet", ""},  // failed, but it printed its lines
        {-9, "0.0\n0.04\n", "", "Could not read the frame times of this video (FFprobe stopped early)."},
        {-11, "", "", "Could not read the frame times of this video (FFprobe stopped early)."},
        {1, "", "x.mp4: Invalid data found when processing input\nmore\n",
         "Could not read the frame times of this video (FFprobe failed: x.mp4: Invalid data found when processing "
         "input)."},
        {1, " \n", "", "Could not read the frame times of this video (FFprobe failed)."},
    };
    for (const auto& c : cases) {
        const detail::Result r{c.returncode, s(c.out), s(c.err)};
        // An empty message marks the cases that must pass; the continue keeps them out of the try
        // block, which treats a normal return as a failure.
        if (*c.message == '\0') {
            EXPECT_NO_THROW(detail::require_whole_run(r, s("the frame times"))) << c.returncode;
            continue;
        }
        // Handlers are tried in order, so NotAVideo comes first: if it is also a ValueError, the
        // later handler would otherwise take it and compare only its message. ADD_FAILURE is not
        // fatal, so the remaining cases still run.
        try {
            detail::require_whole_run(r, s("the frame times"));
            ADD_FAILURE() << "no error for " << c.returncode;
        } catch (const NotAVideo&) {
            ADD_FAILURE() << "a cut-short run is no proof that the file is not a video";
        } catch (const ValueError& e) {
            EXPECT_EQ(e.message(), s(c.message));
        }
    }
}

// FFprobe would read a leading dash as an option and a prefix such as "http:" or "concat:" as a
// protocol. A path that starts with a slash can be neither.
TEST(TimingParse, MediaArgIsAlwaysAbsolute) {
    EXPECT_EQ(media_arg(s("/v/clip.mp4")), s("/v/clip.mp4"));
    for (const char* name : {"clip.mp4", "-x.mp4", "http:clip.mp4", "concat:a|b"}) {
        // Only the start and the end are checked, because what lies between them depends on the
        // directory the test runs in.
        const QString arg = media_arg(s(name));
        EXPECT_TRUE(arg.startsWith(QLatin1Char('/'))) << name;
        EXPECT_TRUE(arg.endsWith(QLatin1Char('/') + s(name))) << name;
    }
}
