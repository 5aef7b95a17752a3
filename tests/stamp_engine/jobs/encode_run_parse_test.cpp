// test-labels: unit
// The pure steps of the FFmpeg run: one "-progress" line turned into a
// fraction and a time left, and the removal of macOS device-matching noise
// from FFmpeg's error text.
#include "stamp_engine/jobs/encode_run.h"

#include "support/fake_tools.h"

#include <gtest/gtest.h>

#include <optional>

using namespace stamp_engine;
using detail::ProgressPoint;

namespace {

// Feeds tables of text to three functions and compares what comes back; elapsed time and duration
// are plain arguments, so no clock or child process is involved. split_progress_line yields a key
// and a value, progress_from_line yields a point for a usable "out_time_us" line and nothing
// otherwise, and _drop_os_noise works on a whole error text at once. Each row carries its input
// and the exact result expected.
QString L(const char* s) { return QString::fromUtf8(s); }

}  // namespace

// Blanks and line ends are trimmed from the line as a whole, then it is cut at the first equals
// sign, so "a=b=c" gives "a" and "b=c". A blank next to the sign stays, which is why "out_time_us
// " is a different key. Without a sign the whole line is the key.
TEST(SplitProgressLine, Table) {
    struct Case {
        const char* line;
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"out_time_us=2500000\n", "out_time_us", "2500000"},
        {"  speed=1.5x  \r\n", "speed", "1.5x"},
        {"progress=end", "progress", "end"},
        {"a=b=c", "a", "b=c"},
        {"no equals sign\n", "no equals sign", ""},
        {"out_time_us =5", "out_time_us ", "5"},
        {"=5", "", "5"},
        {"", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detail::split_progress_line(L(c.line)), (detail::ProgressField{L(c.key), L(c.value)})) << c.line;
}

// Duration 10 s and 6 s elapsed unless the case says otherwise.
TEST(ProgressFromLine, Table) {
    struct Case {
        const char* name;
        const char* line;
        // No value means the line gives no report. A seconds_left of -1 means there is a fraction
        // but no estimate yet.
        std::optional<ProgressPoint> point;
        // Comes last so that rows can leave it out.
        double duration = 10;
    };
    // Time left is elapsed * (1 - fraction) / fraction. A quarter done after 6 s gives 6 * 0.75 /
    // 0.25 = 18 s; 0.0101 gives about 588 s.
    const double nearly = 6.0 * (1 - 0.0101) / 0.0101;
    // The value is in microseconds: 2500000 is 2.5 s, a quarter of 10 s. The fraction is held
    // between 0 and 1, and a number too long for 64 bits lands at the end its sign points to. The
    // estimate starts strictly above 1 %, so 0.01 itself still gives -1.
    const Case cases[] = {
        {"a negative time counts as 0", "out_time_us=-20000\n", ProgressPoint{0.0, -1.0}},
        {"the start", "out_time_us=0\n", ProgressPoint{0.0, -1.0}},
        {"a quarter: three times the elapsed time left", "out_time_us=2500000\n", ProgressPoint{0.25, 18.0}},
        {"past the end is done", "out_time_us=12000000\n", ProgressPoint{1.0, 0.0}},
        {"exactly the end", "out_time_us=10000000", ProgressPoint{1.0, 0.0}},
        {"exactly 1 % gives no estimate yet", "out_time_us=100000\n", ProgressPoint{0.01, -1.0}},
        {"just above 1 % gives one", "out_time_us=101000\n", ProgressPoint{0.0101, nearly}},
        {"blanks around the line", "   out_time_us=2500000 \r\n", ProgressPoint{0.25, 18.0}},
        {"blanks and a sign around the number", "out_time_us= +2500000 ", ProgressPoint{0.25, 18.0}},
        {"more digits than 64 bits hold", "out_time_us=99999999999999999999999", ProgressPoint{1.0, 0.0}},
        {"as many, negative", "out_time_us=-99999999999999999999999", ProgressPoint{0.0, -1.0}},
        {"an empty value", "out_time_us=\n", std::nullopt},
        {"not yet known", "out_time_us=N/A\n", std::nullopt},
        {"not a whole number", "out_time_us=2.5e6\n", std::nullopt},
        {"a fraction", "out_time_us=2500000.0\n", std::nullopt},
        {"digits of another script", "out_time_us=\xd9\xa2\xd9\xa5\n", std::nullopt},
        {"a sign alone", "out_time_us=-\n", std::nullopt},
        {"the key in capitals", "OUT_TIME_US=2500000\n", std::nullopt},
        {"a blank before the equals sign", "out_time_us =2500000\n", std::nullopt},
        {"out_time is not read", "out_time=00:00:02.500000\n", std::nullopt},
        {"nor out_time_ms", "out_time_ms=2500000\n", std::nullopt},
        {"nor the frame count", "frame=62\n", std::nullopt},
        {"nor the speed", "speed=2.01x\n", std::nullopt},
        {"nor the end of a block", "progress=end\n", std::nullopt},
        {"nor a line without a value", "out_time_us\n", std::nullopt},
        {"no duration: no reports", "out_time_us=2500000\n", std::nullopt, 0},
        {"a negative duration: none either", "out_time_us=2500000\n", std::nullopt, -5},
    };
    for (const auto& c : cases) {
        const auto got = detail::progress_from_line(L(c.line), c.duration, 6.0);
        // Ends the test if only one side has a value, since the lines below read both; rows where
        // neither has one are skipped next.
        ASSERT_EQ(got.has_value(), c.point.has_value()) << c.name;
        if (!got) continue;
        // Allows for the last bits lost in the divisions.
        EXPECT_DOUBLE_EQ(got->fraction, c.point->fraction) << c.name;
        EXPECT_DOUBLE_EQ(got->seconds_left, c.point->seconds_left) << c.name;
    }
}

// A line is dropped only if the message fills it, apart from blanks around it, and the device is a
// single word containing "Paravirt": "xParavirty" goes, "Paravirt GPU" stays. A dropped line takes
// its line end with it.
TEST(DropOsNoise, Table) {
    struct Case {
        const char* name;
        const char* err;
        const char* kept;
    };
    // Kept lines come back with their own line ends, so "\r\n" is not turned into "\n" and a last
    // line without an end does not gain one.
    const Case cases[] = {
        {"no noise: unchanged, last line without a line end", "first error\nlast error", "first error\nlast error"},
        {"empty", "", ""},
        {"a noise line between two errors", "error one\nIOServiceMatching failed for: AppleParavirtGPU\nerror two\n",
         "error one\nerror two\n"},
        {"blanks before, between and after", "  IOServiceMatching   failed for: ParavirtDevice  \r\nreal\r\n",
         "real\r\n"},
        {"no blank between the words", "IOServiceMatchingfailed for: Paravirt\nreal\n", "real\n"},
        {"the noise as the last line without a line end", "real\nIOServiceMatching failed for: xParavirty",
         "real\n"},
        {"text before the noise keeps the line", "warn: IOServiceMatching failed for: Paravirt\n",
         "warn: IOServiceMatching failed for: Paravirt\n"},
        {"another device keeps the line", "IOServiceMatching failed for: AppleGPU\n",
         "IOServiceMatching failed for: AppleGPU\n"},
        {"more words after the device keep the line", "IOServiceMatching failed for: Paravirt GPU\n",
         "IOServiceMatching failed for: Paravirt GPU\n"},
        {"a lone carriage return ends a line too", "IOServiceMatching failed for: Paravirt\rreal\r", "real\r"},
        {"only noise", "IOServiceMatching failed for: Paravirt\nIOServiceMatching failed for: Paravirt2\n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(_drop_os_noise(L(c.err)), L(c.kept)) << c.name;
}
