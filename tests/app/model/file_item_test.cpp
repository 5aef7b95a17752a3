// The file record's one start time: the detected start with its camera-clock
// correction, a custom instant, or a typed wall time read in the file's own
// zone (America/Chicago here, with its spring gap and autumn overlap); the
// editor's wall-clock carriers; and the two text formats.
#include "app/model/file_item.h"

#include "stamp_engine/stamp/stamp_text.h"
#include "support/pc_zone.h"
#include "support/time_helpers.h"

#include <QDateTime>
#include <QDir>

#include <gtest/gtest.h>

#include <chrono>

namespace {

using kf_test::utc;
using kf_test::wall;
using kronoframe::FileItem;
using stamp_engine::StartInfo;
using stamp_engine::Zone;
using stamp_engine::ZonedTime;
using namespace std::chrono_literals;

// Checks how a FileItem derives one start time, and the wall time its editor shows, from the
// fields it holds. Tests that need a detected start build one with detected(), hand it to
// read_item, then set mode, custom_naive, custom, fold or shift_min directly and ask again, so the
// answers have to follow the fields as they stand at that moment. Expected instants are written in
// UTC and typed times as bare wall times, which makes the zone used for reading visible in the
// difference. The closing tests need no record: they check the duration and date texts by
// themselves.
QString L(const char* s) { return QString::fromUtf8(s); }

class FileItemTest : public ::testing::Test {
protected:
    void SetUp() override { stamp_engine::pin_time_locale(); }
    // Declared before the zones, so it is in place when they are built. Records without a detected
    // zone are expected to report this one.
    kf_test::PcZone pc_{"America/Chicago"};
    Zone chicago = *Zone::named(L("America/Chicago"));
    Zone tokyo = *Zone::named(L("Asia/Tokyo"));

    // The zone goes in twice, inside start and as tz. FileItem::zone() follows tz:
    // ZoneFollowsTheDetectedStart resets only that field and gets the PC's zone back.
    static StartInfo detected(stamp_engine::SysTime at, const Zone& z) {
        return StartInfo{.start = ZonedTime{at, z}, .source = L("Video metadata"), .key = L("creation_time"), .tz = z};
    }

    // Fills info as well as detected, as for a record that has been read. The MediaInfo stays
    // empty because the start tests depend only on the detected start.
    FileItem read_item(const StartInfo& s) {
        FileItem it(L("/v/clip.mp4"));
        it.info = std::make_shared<const stamp_engine::MediaInfo>();
        it.detected = s;
        return it;
    }
};

TEST_F(FileItemTest, ANewRecordHasNoStartAndThisPcsZone) {
    const FileItem it(L("/v/a.mp4"));
    EXPECT_EQ(it.mode, L("video"));
    EXPECT_EQ(it.status, L("Reading..."));
    EXPECT_FALSE(it.start());
    EXPECT_FALSE(it.video_start());
    EXPECT_FALSE(it.editor_value());
    EXPECT_EQ(it.custom_kind(), QString());
    EXPECT_EQ(it.zone(), chicago);
    EXPECT_FALSE(it.ready());
}

TEST_F(FileItemTest, PathIsMadeAbsoluteAndNormalised) {
    const QString cwd = QDir::currentPath();
    struct Case {
        const char* given;
        QString want;
    };
    // None of these paths has to exist: ".." is expected to cancel the name before it, a relative
    // path to hang off the current directory, and a trailing slash to go.
    for (const Case& c : {Case{"/v//x/./a.mp4", L("/v/x/a.mp4")}, Case{"/v/x/../a.mp4", L("/v/a.mp4")},
                          Case{"rel/a.mp4", cwd + L("/rel/a.mp4")}, Case{"/v/", L("/v")}})
        EXPECT_EQ(FileItem(L(c.given)).path, c.want) << c.given;
}

TEST_F(FileItemTest, TypedTimesInChicagoGapAndOverlap) {
    struct Case {
        const char* name;
        stamp_engine::LocalTime typed;
        int fold;
        const char* kind;
        std::optional<stamp_engine::SysTime> start;  // nothing: no start
    };
    // Chicago is UTC-5 in summer, so 12:00 typed in July is 17:00 UTC. The gap includes 2:00 but
    // not 3:00, which is already CDT and gives 8:00 UTC. In the overlap fold picks the occurrence:
    // 1:30 CDT is 6:30 UTC, 1:30 CST is 7:30 UTC.
    const Case cases[] = {
        {"ordinary", wall(2024, 7, 4, 12, 0, 0), 0, "ok", utc(2024, 7, 4, 17, 0, 0)},
        {"ordinary, fold ignored", wall(2024, 7, 4, 12, 0, 0), 1, "ok", utc(2024, 7, 4, 17, 0, 0)},
        {"spring gap", wall(2024, 3, 10, 2, 30, 0), 0, "nonexistent", std::nullopt},
        {"spring gap, fold 1", wall(2024, 3, 10, 2, 30, 0), 1, "nonexistent", std::nullopt},
        {"gap starts", wall(2024, 3, 10, 2, 0, 0), 0, "nonexistent", std::nullopt},
        {"gap ends", wall(2024, 3, 10, 3, 0, 0), 0, "ok", utc(2024, 3, 10, 8, 0, 0)},
        {"overlap, first", wall(2024, 11, 3, 1, 30, 0), 0, "ambiguous", utc(2024, 11, 3, 6, 30, 0)},
        {"overlap, second", wall(2024, 11, 3, 1, 30, 0), 1, "ambiguous", utc(2024, 11, 3, 7, 30, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This detected start differs from every expected one, so a gap time that fell back to the
        // video start would fail the has_value check.
        FileItem it = read_item(detected(utc(2024, 6, 1), chicago));
        it.mode = L("custom");
        it.custom_naive = c.typed;
        it.fold = c.fold;
        it.shift_min = 90;  // no effect on a custom start
        EXPECT_EQ(it.custom_kind(), L(c.kind));
        const auto s = it.start();
        ASSERT_EQ(s.has_value(), c.start.has_value());
        if (s) {
            EXPECT_EQ(s->start.utc, *c.start);
            EXPECT_EQ(s->key, L("custom"));
            EXPECT_EQ(s->source, L("Custom (entered by you)"));
        }
        // Both occurrences show the very wall time that was typed.
        EXPECT_EQ(it.editor_value(), c.typed);
    }
}

TEST_F(FileItemTest, CustomModeBeforeAnyTypedTime) {
    FileItem it = read_item(detected(utc(2024, 6, 1, 12), chicago));
    it.mode = L("custom");
    EXPECT_EQ(it.custom_kind(), QString());
    ASSERT_TRUE(it.start());
    EXPECT_EQ(it.start()->key, L("creation_time")) << "no custom value: the video start";
    // 8:00 UTC is 17:00 in Tokyo but 3:00 in Chicago, which tells the two zones apart in the
    // editor value below. custom_naive stays unset, so the instant alone supplies the start.
    it.custom = ZonedTime{utc(2024, 6, 2, 8), tokyo};
    ASSERT_TRUE(it.start());
    EXPECT_EQ(it.start()->start.utc, utc(2024, 6, 2, 8));
    EXPECT_EQ(it.start()->key, L("custom"));
    // The editor reads the instant in the file's zone, not the value's own.
    EXPECT_EQ(it.editor_value(), wall(2024, 6, 2, 3));
}

TEST_F(FileItemTest, CorrectionMovesTheVideoStartByRealTime) {
    const StartInfo s = detected(utc(2024, 11, 3, 6, 0, 0), chicago);  // 1:00 CDT
    FileItem it = read_item(s);
    EXPECT_EQ(it.video_start(), s);
    EXPECT_EQ(it.video_start()->source, s.source) << "0 minutes: the start itself";
    // The minutes are added to the instant, not to the wall clock: 6:00 UTC becomes 7:30 UTC.
    // Adding them to the face value 1:00 would give 2:30 instead of 1:30.
    it.shift_min = 90;
    const auto v = it.video_start();
    ASSERT_TRUE(v);
    EXPECT_EQ(v->start.utc, utc(2024, 11, 3, 7, 30, 0));
    // Across the fall-back: 90 real minutes after 1:00 CDT read 1:30 CST.
    EXPECT_EQ(it.editor_value(), wall(2024, 11, 3, 1, 30, 0));
    EXPECT_TRUE(v->source.contains(L("camera clock corrected +1 hour 30 minutes"))) << v->source.toStdString();
    it.mode = L("custom");
    // 9:00 CDT is 14:00 UTC. The 90 minutes are still set, so applying them here would show as
    // 15:30.
    it.custom_naive = wall(2024, 7, 4, 9);
    EXPECT_EQ(it.start()->start.utc, utc(2024, 7, 4, 14)) << "custom mode ignores the correction";
}

TEST_F(FileItemTest, ZoneFollowsTheDetectedStart) {
    FileItem it = read_item(detected(utc(2024, 6, 1), tokyo));
    EXPECT_EQ(it.zone(), tokyo);
    // A typed time is read in the recording's zone.
    it.mode = L("custom");
    // 9:00 in Tokyo is 0:00 UTC; read in this PC's zone it would be 14:00 UTC.
    it.custom_naive = wall(2024, 6, 1, 9);
    EXPECT_EQ(it.start()->start.utc, utc(2024, 6, 1, 0));
    StartInfo no_tz = detected(utc(2024, 6, 1), tokyo);
    no_tz.tz.reset();
    it.detected = no_tz;
    EXPECT_EQ(it.zone(), chicago) << "a start without a zone is read in this PC's";
}

TEST_F(FileItemTest, WallClockCarriersKeepEveryField) {
    // The first value lies in Chicago's spring gap, and the carrier must hold it without moving
    // it, hence the zero UTC offset checked below. Its 999999 microseconds are cut off, not
    // rounded up to the next second.
    for (const auto t : {wall(2024, 3, 10, 2, 30, 0, 999999), wall(2024, 11, 3, 1, 30, 5), wall(1999, 12, 31, 23, 59, 59),
                         wall(2024, 2, 29, 0, 0, 0)}) {
        const QDateTime q = kronoframe::qdt_from_naive(t);
        EXPECT_EQ(q.offsetFromUtc(), 0);
        EXPECT_EQ(kronoframe::naive_from_qdt(q), date::floor<std::chrono::seconds>(t));
    }
    // A QDateTime in this PC's zone keeps its face value too.
    const QDateTime local(QDate(2024, 3, 10), QTime(1, 59, 59, 500));
    // The half second is dropped and the hour stays 1; a conversion to UTC would have given
    // 7:59:59.
    EXPECT_EQ(kronoframe::naive_from_qdt(local), wall(2024, 3, 10, 1, 59, 59));
}

TEST(FmtDur, RoundsHalfToEvenAndNeverGoesNegative) {
    struct Case {
        double s;
        const char* want;
    };
    // Ties go to the even second, so 1.5 and 2.5 both give 2. Rounding comes before the split into
    // fields: 59.5 becomes 60 and reads 1:00, not 0:60. Hours appear from 3600 on and are not
    // folded into days, so 90000 reads 25:00:00.
    for (const Case c : {Case{0, "0:00"}, Case{59.4, "0:59"}, Case{59.5, "1:00"}, Case{2.5, "0:02"}, Case{1.5, "0:02"},
                         Case{0.5, "0:00"}, Case{-3, "0:00"}, Case{545, "9:05"}, Case{3599, "59:59"},
                         Case{3600, "1:00:00"}, Case{3723, "1:02:03"}, Case{90000, "25:00:00"}})
        EXPECT_EQ(kronoframe::fmt_dur(c.s), L(c.want)) << c.s;
}

TEST(NiceDt, WritesTheWallTimeAndItsZone) {
    // A plain TEST has no fixture, so the call FileItemTest makes in SetUp is repeated here before
    // any text is compared.
    stamp_engine::pin_time_locale();
    const Zone chicago = *Zone::named(L("America/Chicago"));
    EXPECT_EQ(kronoframe::nice_dt(ZonedTime{utc(2024, 3, 9, 20, 5, 7), chicago}), L("Sat Mar 9, 2024  2:05:07 PM CST"));
    // 5:00:09 UTC is 0:00:09 CDT, and the midnight hour is written as 12 AM.
    EXPECT_EQ(kronoframe::nice_dt(ZonedTime{utc(2024, 7, 14, 5, 0, 9), chicago}), L("Sun Jul 14, 2024  12:00:09 AM CDT"));
    const Zone plus530 = Zone::fixed(5h + 30min);
    // A fixed offset is named by its offset.
    EXPECT_EQ(kronoframe::nice_dt(ZonedTime{utc(2024, 1, 1, 0, 0, 0), plus530}), L("Mon Jan 1, 2024  5:30:00 AM UTC+05:30"));
    // A bare wall time carries no zone, and the text labels it UTC.
    EXPECT_EQ(kronoframe::nice_dt(wall(2024, 1, 1, 13)), L("Mon Jan 1, 2024  1:00:00 PM UTC"));
}

}  // namespace
