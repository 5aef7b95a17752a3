// test-labels: unit
// The parse steps of the look-ahead probes on fixed FFprobe and FFmpeg
// output; lookahead_test.cpp runs the real tools.
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/probe/lookahead.h"

#include <gtest/gtest.h>

using namespace stamp_engine;

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {
QString s(const char* text) { return QString::fromUtf8(text); }
}  // namespace

TEST(LookaheadParse, FieldOrderOfTheFirstFrame) {
    struct Case {
        const char* out;
        const char* want;
    };
    const Case cases[] = {
        {R"({"frames":[{"interlaced_frame":1,"top_field_first":1}]})", "tt"},
        {R"({"frames":[{"interlaced_frame":1,"top_field_first":0}]})", "bb"},
        {R"({"frames":[{"interlaced_frame":1}]})", "bb"},
        {R"({"frames":[{"interlaced_frame":0,"top_field_first":1}]})", "progressive"},
        {R"({"frames":[{"interlaced_frame":0}]})", "progressive"},
        // Only the first decoded frame counts.
        {R"({"frames":[{"interlaced_frame":1,"top_field_first":1},{"interlaced_frame":0}]})", "tt"},
        {R"({"frames":[{"interlaced_frame":"1","top_field_first":"1"}]})", "tt"},
        {"", ""},
        {"  \n", ""},
        {"{}", ""},
        {R"({"frames":[]})", ""},
        {R"({"frames":[{"top_field_first":1}]})", ""},
        {R"({"frames":[{}]})", ""},
        {"not json", ""},
        {R"({"frames":[{"interlaced_frame":1)", ""},   // cut short
    };
    for (const auto& c : cases) EXPECT_EQ(detail::parse_field_order(s(c.out)), s(c.want)) << c.out;
}

TEST(LookaheadParse, FieldOrderReportItCannotReadIsAnError) {
    for (const char* out : {"[1,2]", R"({"frames":[{"interlaced_frame":"yes"}]})",
                            R"({"frames":[{"interlaced_frame":1,"top_field_first":null}]})",
                            R"({"frames":[{"interlaced_frame":1e30}]})"})
        EXPECT_THROW(detail::parse_field_order(s(out)), ValueError) << out;
}

TEST(LookaheadParse, FirstValueOfAOneValuePerLineReport) {
    using Opt = std::optional<std::optional<double>>;
    EXPECT_EQ(detail::parse_first_value(s("0.080000\n0.120000\n")), Opt(0.08));
    EXPECT_EQ(detail::parse_first_value(s("0.080000,\n")), Opt(0.08));
    EXPECT_EQ(detail::parse_first_value(s("  0.5,,  1.0")), Opt(0.5));
    EXPECT_EQ(detail::parse_first_value(s("N/A\n0.04\n")), Opt(std::optional<double>()));
    EXPECT_EQ(detail::parse_first_value(s(",\n")), Opt(std::optional<double>()));
    EXPECT_EQ(detail::parse_first_value(s("")), Opt());
    EXPECT_EQ(detail::parse_first_value(s(" \n \n")), Opt());
}

TEST(LookaheadParse, FirstPacketTimeIsItsPresentationTimeElseItsDecodeTime) {
    using Opt = std::optional<std::optional<double>>;
    struct Case {
        const char* out;
        Opt want;
    };
    const Case cases[] = {
        {"0.540000,0.500000\nN/A,0.540000\n", Opt(0.54)},
        {"N/A,0.000000\n0.080000,0.080000\n", Opt(0.0)},
        {"N/A,N/A\n", Opt(std::optional<double>())},
        {"0.1\n", Opt(0.1)},
        {"", Opt()},
        {" \n", Opt()},
    };
    for (const auto& c : cases) EXPECT_EQ(detail::parse_first_packet_time(s(c.out)), c.want) << c.out;
}

TEST(LookaheadParse, DelayIsNeverNegativeAndHasSixDecimals) {
    struct Case {
        double frame, decode, want;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {0.08, 0.0, 0.08},
        {0.133333, 0.1, 0.033333},
        {0.0, 0.08, 0.0},
        {1.0000004, 1.0, 0.0},
        {1.0000006, 1.0, 0.000001},
        {0.0667, 0.0, 0.0667},
        {inf, 0.0, 0.0},
        {0.0, -inf, 0.0},
    };
    for (const auto& c : cases) EXPECT_EQ(detail::delay_from(c.frame, c.decode), c.want) << c.frame << " " << c.decode;
}

namespace {

// FFmpeg's trace_headers form: position, name, bits, " = ", value.
std::string trace(const std::string& name, const std::string& bits, const std::string& value) {
    return "[trace_headers @ 0x55d0c0a3b2c0] 76          " + name + "                    " + bits + " = " + value + "\n";
}

std::string h264(const std::string& flag, const std::string& units, const std::string& scale) {
    return trace("timing_info_present_flag", flag, flag) + trace("num_units_in_tick", "0000000001", units)
           + trace("time_scale", "00000110010", scale);
}

}  // namespace

TEST(LookaheadParse, RateFromTheHeaderTrace) {
    struct Case {
        std::string err;
        const char* raw;
        const char* want;
    };
    const Case cases[] = {
        {h264("1", "1", "50"), "h264", "25/1"},
        {h264("1", "1001", "60000"), "h264", "30000/1001"},
        {h264("0", "1001", "60000"), "h264", ""},
        {h264("1", "0", "50"), "h264", ""},
        {h264("1", "1", "0"), "h264", ""},
        {h264("1", "1", "5000"), "h264", ""},   // 2500 frames per second
        {trace("timing_info_present_flag", "1", "1") + trace("time_scale", "01", "50"), "h264", ""},
        {"", "h264", ""},
        {trace("vui_timing_info_present_flag", "1", "1") + trace("vui_num_units_in_tick", "01", "1001")
             + trace("vui_time_scale", "01", "30000"),
         "hevc", "30000/1001"},
        // HEVC also states a rate in its VPS; only the VUI's counts.
        {trace("vps_timing_info_present_flag", "1", "1") + trace("vps_num_units_in_tick", "01", "1")
             + trace("vps_time_scale", "01", "50"),
         "hevc", ""},
        {h264("1", "1001", "30000"), "hevc", ""},
        // The H.264 names do not match the HEVC ones with their prefix.
        {trace("vui_timing_info_present_flag", "1", "1") + trace("vui_num_units_in_tick", "01", "1")
             + trace("vui_time_scale", "01", "50"),
         "h264", ""},
        {h264("1", "99999999999999999999999", "50"), "h264", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detail::parse_trace_fps(QString::fromStdString(c.err), s(c.raw)), s(c.want)) << c.err;
}
