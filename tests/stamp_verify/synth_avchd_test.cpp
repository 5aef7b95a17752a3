// test-labels: unit
// The MDPM date record of the synthetic AVCHD recording: packed BCD, the
// SEI unit byte for byte with its emulation-prevention bytes, and where it
// goes in the H.264 stream.
#include "stamp_verify/synth_avchd.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_verify/synth_test_util.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QFileInfo>

using namespace stamp_verify;
using synth_test::hex;
using synth_test::lt;

namespace {

// Tests the date record from its smallest part outwards: single BCD bytes, the escaping of zeros,
// the finished SEI unit, its place in a stream, and last the refusals of make_avchd_mts. Expected
// bytes are spelled out as hex text, so a change of layout shows as a direct mismatch. None of
// these tests sets up an FFmpeg.
TEST(Bcd, PacksTwoDecimalDigits) {
    const std::pair<int, int> cases[] = {{0, 0x00}, {7, 0x07}, {9, 0x09}, {10, 0x10}, {58, 0x58}, {99, 0x99}};
    for (const auto& [v, want] : cases) EXPECT_EQ(_bcd(v), want) << v;
    // One byte holds two decimal digits, 58 becoming 5 << 4 | 8 = 0x58, so 100 and negative values
    // have no form.
    EXPECT_THROW(_bcd(100), stamp_engine::ValueError);
    EXPECT_THROW(_bcd(-1), stamp_engine::ValueError);
}

// A 03 goes in when two zeros are followed by a byte of 3 or less, which could otherwise pass for
// a start code. The inserted 03 restarts the count: five zeros become 00 00 03 00 00 03 00. Two
// zeros at the very end stay as they are.
TEST(EmulationPrevent, EscapesAfterTwoZeros) {
    const std::pair<const char*, const char*> cases[] = {
        {"00 00 00", "00 00 03 00"},       {"00 00 01", "00 00 03 01"},
        {"00 00 02", "00 00 03 02"},       {"00 00 03", "00 00 03 03"},
        {"00 00 04", "00 00 04"},          {"00 11 00 00", "00 11 00 00"},
        {"00 00 00 00", "00 00 03 00 00"}, {"00 00 00 00 00", "00 00 03 00 00 03 00"},
        {"08 00 20", "08 00 20"},          {"", ""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(detail::emulation_prevent(hex(in)), hex(want)) << in;
}

// The size byte 1f is 31: a 16-byte identifier, the 4-byte tag, a count of 2 and two 5-byte
// entries. It counts the bytes before escaping, so it stays 1f in the midnight cases, whose units
// are one byte longer.
TEST(MdpmSei, ByteForByte) {
    struct Case {
        stamp_engine::LocalTime when;
        const char* want;
    } cases[] = {
        {lt(2026, 10, 16, 9, 15, 58),
         "00 00 00 01 06 05 1f 17 ee 8c 60 f8 4d 11 d9 8c d6 08 00 20 0c 9a 66 4d 44 50 4d 02 "
         "18 8a 20 26 10 19 16 09 15 58 80"},
        // The fraction of a second is dropped.
        {lt(2026, 10, 16, 9, 15, 58, 999999),
         "00 00 00 01 06 05 1f 17 ee 8c 60 f8 4d 11 d9 8c d6 08 00 20 0c 9a 66 4d 44 50 4d 02 "
         "18 8a 20 26 10 19 16 09 15 58 80"},
        // Midnight needs an emulation-prevention byte in the time entry.
        {lt(2027, 1, 1),
         "00 00 00 01 06 05 1f 17 ee 8c 60 f8 4d 11 d9 8c d6 08 00 20 0c 9a 66 4d 44 50 4d 02 "
         "18 8a 20 27 01 19 01 00 00 03 00 80"},
        {lt(2000, 1, 1, 0, 0, 2),
         "00 00 00 01 06 05 1f 17 ee 8c 60 f8 4d 11 d9 8c d6 08 00 20 0c 9a 66 4d 44 50 4d 02 "
         "18 8a 20 00 01 19 01 00 00 03 02 80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(mdpm_sei(c.when), hex(c.want));
    }
}

TEST(MdpmSei, OnlyTheFirstFourSecondsOfADayAreEscaped) {
    // 2000 and 2100 put a 00 in the year, but the month after it is never zero, so a single zero
    // there needs no escape.
    for (const auto day : {lt(2026, 10, 16), lt(2000, 1, 1), lt(2100, 12, 31)}) {
        for (int s = 0; s < 86400; ++s) {
            // Hour and minute are both 00 only in the first minute, and the second must be 3 or
            // less. At 01:00:00 minute and second are two zeros, but the closing 80 follows, so
            // the size stays 39.
            const qsizetype want = s <= 3 ? 40 : 39;
            const QByteArray sei = mdpm_sei(day + std::chrono::seconds{s});
            if (sei.size() != want) {
                ADD_FAILURE() << "second " << s << " of the day gives " << sei.size() << " bytes";
                // Stops at the first mismatch; the loops cover 259200 times and could flood the
                // log.
                return;
            }
        }
    }
}

TEST(MdpmSei, RefusesYearsTheRecordCannotHold) {
    EXPECT_THROW(mdpm_sei(lt(10000, 1, 1)), stamp_engine::ValueError);
    EXPECT_THROW(mdpm_sei(lt(-1, 1, 1)), stamp_engine::ValueError);
    // The year is four BCD digits in bytes 30 and 31, so 1989 fits while 10000 and -1 do not.
    EXPECT_EQ(mdpm_sei(lt(1989, 12, 31)).mid(30, 2), hex("19 89"));
}

TEST(WithMdpmSei, GoesRightBeforeTheFirstIdrPicture) {
    // Delimiter, parameter sets and another SEI unit: the record has to go after all of them.
    const QByteArray head = hex("00 00 00 01 09 10 00 00 00 01 67 42 C0 1E 00 00 00 01 68 CE 3C 80 "
                                "00 00 00 01 06 05 02 AA BB 80");
    const QByteArray idr = hex("00 00 00 01 65 B8 00 04 11");
    // Ends with a second IDR picture, which must not get a record of its own.
    const QByteArray rest = hex("00 00 00 01 09 30 00 00 01 41 9A 00 00 00 01 09 10 00 00 00 01 65 B8");
    const auto when = lt(2026, 10, 16, 9, 15, 58);
    EXPECT_EQ(with_mdpm_sei(head + idr + rest, when), head + mdpm_sei(when) + idr + rest);
    // A 3-byte start code with no zero in front.
    EXPECT_EQ(with_mdpm_sei(hex("11 00 00 01 65 B8"), when), hex("11") + mdpm_sei(when) + hex("00 00 01 65 B8"));
}

TEST(WithMdpmSei, AStreamWithoutIdrPictureFails) {
    // Only a delimiter and a non-IDR picture: with no place for the record, the call throws
    // instead of returning the stream unchanged.
    EXPECT_THROW(with_mdpm_sei(hex("00 00 00 01 09 30 00 00 01 41 9A"), lt(2026, 10, 16)),
                 stamp_engine::RuntimeError);
}

TEST(MakeAvchdMts, RefusesBeforeRunningAnything) {
    kf_test::TempDir dir;
    const QString taken = kf_test::write_file(dir.file(QStringLiteral("taken.MTS")), "mine");
    EXPECT_THROW(make_avchd_mts(taken, lt(2026, 10, 16), 1, false), stamp_engine::FileExistsError);
    const QString out = dir.file(QStringLiteral("x.MTS"));
    // A failing FFmpeg run gives a RuntimeError, so a ValueError shows that the date itself was
    // refused.
    EXPECT_THROW(make_avchd_mts(out, lt(10000, 1, 1), 1, false), stamp_engine::ValueError);
    EXPECT_FALSE(QFileInfo::exists(out));
}

}  // namespace
