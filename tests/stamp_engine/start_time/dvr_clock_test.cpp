// test-labels: unit
// The DVR header clock in Dahua .dav headers built here, and the container
// start time that stands in for it.
#include "stamp_engine/start_time/dvr_clock.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>

#include <cmath>
#include <limits>
#include <random>

using namespace stamp_engine;

namespace {

using Bytes = std::string;

QString u(const char* text) { return QString::fromUtf8(text); }

// Whole seconds: these clocks have no fraction.
std::string wall_text(const std::optional<LocalTime>& t) {
    // Flooring to seconds keeps %T from printing a fraction. An empty result gets a word of its
    // own, so the tables can hold dates and refusals in one column.
    return t ? date::format("%F %T", date::floor<std::chrono::seconds>(*t)) : "nothing";
}

// Six bits of year since 2000, four of month, five each of day and hour, six each of minute and
// second, from the top down. 2024-03-05 14:30:07 packs to 0x60CAE787. Nothing is checked, so that
// month 13, hour 24 or second 63 can be built.
std::uint32_t pack(int year, int month, int day, int hour, int minute, int second) {
    return (std::uint32_t(year - 2000) << 26) | (std::uint32_t(month) << 22) | (std::uint32_t(day) << 17) |
           (std::uint32_t(hour) << 12) | (std::uint32_t(minute) << 6) | std::uint32_t(second);
}

// One 24-byte header with the clock little-endian at offset 16.
Bytes header(std::uint32_t clock, unsigned char type = 0xFD) {
    Bytes h = "DHAV";
    h.push_back(static_cast<char>(type));
    // Four bytes of magic, one of type and these eleven put the clock at offset 16.
    h += Bytes(11, '\x01');
    // Lowest byte first: 0x60CAE787 is stored as 87 E7 CA 60, the bytes spelled out in the first
    // row of the table below.
    for (int k = 0; k < 4; ++k) h.push_back(static_cast<char>((clock >> (8 * k)) & 0xFF));
    h += Bytes(4, '\x02');
    return h;
}

// A frame: header, then some payload bytes.
Bytes frame(std::uint32_t clock, unsigned char type = 0xFD) { return header(clock, type) + Bytes(40, '\x5A'); }

// Types 0xFD, 0xFC and 0xF0 are accepted; a header of another type is passed over and the search
// goes on. Once an accepted header is found its clock decides, so an impossible date gives nothing
// even when a good frame follows.
TEST(DhavHeaderTime, ReadsTheFirstAcceptedHeader) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* when;
    };
    const std::uint32_t ok = pack(2024, 3, 5, 14, 30, 7);
    // Differs from ok in every field, so the result shows which of two headers was read.
    const std::uint32_t later = pack(2025, 1, 2, 3, 4, 5);
    // In the overlapping row the byte after the first magic is the D of the second, which is no
    // accepted type. The search must then resume close enough to find the magic at offset 4, not
    // jump a whole header ahead.
    const Case cases[] = {
        {"the packed clock of the example", Bytes("xx") + "DHAV\xFD" + Bytes(11, 0) + "\x87\xE7\xCA\x60" + Bytes(4, 0),
         "2024-03-05 14:30:07"},
        {"type 0xFC", frame(ok, 0xFC), "2024-03-05 14:30:07"},
        {"type 0xF0", frame(ok, 0xF0), "2024-03-05 14:30:07"},
        {"another type is passed over", frame(later, 0xF1) + frame(ok), "2024-03-05 14:30:07"},
        {"lower case is no magic", "dhav" + frame(ok).substr(4) + frame(later), "2025-01-02 03:04:05"},
        {"overlapping magic", "DHAV" + frame(ok), "2024-03-05 14:30:07"},
        {"year field 0", frame(pack(2000, 1, 1, 0, 0, 0)), "2000-01-01 00:00:00"},
        {"year field 63", frame(pack(2063, 12, 31, 23, 59, 59)), "2063-12-31 23:59:59"},
        {"Feb 29 in a leap year", frame(pack(2024, 2, 29, 0, 0, 0)), "2024-02-29 00:00:00"},
        // A bad first clock ends the search, whatever follows.
        {"month 0", frame(pack(2024, 0, 5, 14, 30, 7)) + frame(ok), "nothing"},
        {"month 13", frame(pack(2024, 13, 5, 14, 30, 7)) + frame(ok), "nothing"},
        {"day 31 of April", frame(pack(2024, 4, 31, 14, 30, 7)) + frame(ok), "nothing"},
        {"day 0", frame(pack(2024, 4, 0, 14, 30, 7)) + frame(ok), "nothing"},
        {"Feb 29 in 2023", frame(pack(2023, 2, 29, 14, 30, 7)) + frame(ok), "nothing"},
        {"hour 24", frame(pack(2024, 3, 5, 24, 30, 7)) + frame(ok), "nothing"},
        {"minute 60", frame(pack(2024, 3, 5, 14, 60, 7)) + frame(ok), "nothing"},
        {"second 63", frame(pack(2024, 3, 5, 14, 30, 63)) + frame(ok), "nothing"},
        // The header must lie whole within the bytes.
        {"exactly 24 bytes", header(ok), "2024-03-05 14:30:07"},
        {"magic 23 bytes before the end", header(ok).substr(0, 23), "nothing"},
        {"short header ends the search", frame(later, 0x00) + header(ok).substr(0, 20), "nothing"},
        {"empty", "", "nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wall_text(detail::dhav_time_from_bytes(c.bytes)), c.when);
    }
}

class DhavFiles : public ::testing::Test {
protected:
    QString put(const char* name, const Bytes& content) { return kf_test::write_file(dir_.file(u(name)), content); }
    kf_test::TempDir dir_;
};

// Pins the edge of the read limit to the byte, with filler that contains no magic. The header
// first ends on the last byte read, then one byte past it, then starts right after it.
TEST_F(DhavFiles, ReadsOnlyTheFirstMiB) {
    const Bytes h = header(pack(2024, 3, 5, 14, 30, 7));
    // Filler length that leaves exactly the 24 bytes of the header before the limit.
    const std::size_t inside = static_cast<std::size_t>(DHAV_MAX_BYTES) - h.size();
    EXPECT_EQ(wall_text(dhav_header_time(put("in.dav", Bytes(inside, 'x') + h))), "2024-03-05 14:30:07");
    EXPECT_EQ(wall_text(dhav_header_time(put("cut.dav", Bytes(inside + 1, 'x') + h))), "nothing");
    EXPECT_EQ(wall_text(dhav_header_time(put("out.dav", Bytes(DHAV_MAX_BYTES, 'x') + h))), "nothing");
    EXPECT_EQ(wall_text(dhav_header_time(put("short.dav", "DHAV\xFD"))), "nothing");
}

// A path that does not exist and a folder with a clip's name both end as an empty result, not as
// an exception.
TEST_F(DhavFiles, UnreadableFilesGiveNothing) {
    EXPECT_EQ(wall_text(dhav_header_time(dir_.file(u("missing.dav")))), "nothing");
    // If the folder were not created, the next check would only repeat the missing-file case.
    ASSERT_TRUE(QDir(dir_.path()).mkdir(u("folder.dav")));
    EXPECT_EQ(wall_text(dhav_header_time(dir_.file(u("folder.dav")))), "nothing");
}

// A damaged container can report any start time; only one inside
// 2000..2100 may stand in for the recorder's clock, so the date arithmetic
// can never overflow.
TEST(DvrContainerStart, DamagedStartTimeCannotOverflow) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        // Seconds since 1970, as a container reports them.
        double f_start;
        const char* when;  // "%F %T" with microseconds
    };
    // Both ends are shut out: exactly 2000-01-01 gives nothing while half a second later counts,
    // and the last accepted whole second is the one before 2101. 9.3e18 is just above what a
    // signed 64-bit integer holds, and NaN compares false with everything, so the range has to be
    // tested before any conversion.
    const Case cases[] = {
        {946684800.0, "nothing"},  // 2000-01-01 00:00:00 itself
        {946684800.5, "2000-01-01 00:00:00.500000"},
        {1709649007.25, "2024-03-05 14:30:07.250000"},
        {4133980799.0, "2100-12-31 23:59:59.000000"},
        {4133980800.0, "nothing"},  // 2101-01-01
        {1e300, "nothing"},
        {9.3e18, "nothing"},
        {inf, "nothing"},
        {-inf, "nothing"},
        {nan, "nothing"},
        {0.0, "nothing"},
        {-1709649007.0, "nothing"},
    };
    for (const Case& c : cases) {
        const auto got = dvr_container_start(c.f_start);
        EXPECT_EQ(got ? date::format("%F %T", *got) : std::string("nothing"), c.when) << c.f_start;
    }
}

// Even rounds use random bytes, odd rounds damage a valid input. The generator has a fixed seed,
// so a failing round comes back on the next run.
TEST(DhavHeaderTime, RandomAndMutatedBytesNeverFail) {
    std::mt19937 rng(2063);
    // The 0xF1 frame in front is passed over, so an undamaged copy is read from its second frame.
    const Bytes seed = frame(pack(2024, 3, 5, 14, 30, 7), 0xF1) + frame(pack(2024, 3, 5, 14, 30, 7));
    const char* pieces[] = {"DHAV", "DHA", "\xFD", "\xFC", "\xF0", "dhav"};
    for (int i = 0; i < 20000; ++i) {
        Bytes buf;
        if (i % 2 == 0) {
            const std::size_t n = rng() % 2000;
            while (buf.size() < n) {
                // About one step in sixteen adds a piece of a header; purely random bytes would
                // hardly ever spell the magic.
                if (rng() % 16 == 0) buf += pieces[rng() % std::size(pieces)];
                else buf.push_back(static_cast<char>(rng()));
            }
        } else {
            buf = seed;
            const int edits = std::uniform_int_distribution<int>(1, 6)(rng);
            for (int e = 0; e < edits && !buf.empty(); ++e) {
                const std::size_t at = rng() % buf.size();
                // Cutting at 0 empties the buffer, which is why the loop also stops on empty: the
                // next remainder would otherwise divide by zero.
                if (rng() % 3 == 0) buf.resize(at);
                else buf[at] = static_cast<char>(rng());
            }
        }
        // Getting nothing is fine for damaged bytes. When a date does come back, the six-bit year
        // field limits it to 2000 to 2063.
        if (const auto t = detail::dhav_time_from_bytes(buf)) {
            const int year = int(date::year_month_day{date::floor<date::days>(*t)}.year());
            EXPECT_GE(year, 2000);
            EXPECT_LE(year, 2063);
        }
    }
}

}  // namespace
