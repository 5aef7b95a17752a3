// test-labels: unit
// The join's own decisions, without a child process: which segments take
// part and in what order, the checks' findings, the segment entries, and a
// join refused before anything is made.
#include "stamp_engine/jobs/join.h"

#include "stamp_engine/jobs/join_command.h"

#include "support/fake_tools.h"

#include <gtest/gtest.h>

#include <QDir>

#include <chrono>

using namespace stamp_engine;
using namespace std::chrono_literals;

namespace {

// The instant is given in UTC and the zone only travels with it, so start_at(utc(JUNE1, 8h),
// plus2) is the moment a clock at +02:00 shows as 10:00.
StartInfo start_at(SysTime utc, const Zone& zone, const char* source = "recorded") {
    StartInfo s{};
    s.start = ZonedTime{utc, zone};
    s.source = QString::fromLatin1(source);
    return s;
}

// Taking microseconds lets the tests pass hours, minutes or milliseconds alike, since each
// converts to it without loss. The sum 8h + 15min + 12500ms gives 08:15:12.5.
SysTime utc(date::sys_days day, std::chrono::microseconds t) { return SysTime{day} + t; }

constexpr date::sys_days JUNE1 = date::sys_days{date::year{2024} / 6 / 1};

// The two lengths are separate arguments so that a test can set v_duration to 0 and see duration
// used in its place. Without audio the stream list stays empty.
MediaInfo info(double v_duration, double duration, std::int64_t w, std::int64_t h, double fps, bool audio) {
    MediaInfo m{};
    m.v_duration = v_duration;
    m.duration = duration;
    m.width = w;
    m.height = h;
    m.fps = fps;
    if (audio) m.audio.push_back(AudioStream{1, QStringLiteral("aac"), 2, 48000});
    return m;
}

// GoogleTest builds a new fixture for each test, so each starts with its own folder. The cases
// within one test share that folder, which is why their copies have distinct names such as
// a_stamped.mp4 and a2_stamped.mp4.
class JoinOrderTest : public ::testing::Test {
protected:
    // A segment whose stamped copy `stamped` is made (empty) in the folder
    // unless it is "", or a name starting with "missing".
    JoinSegment seg(const char* source, const char* stamped, const StartInfo& start) {
        // Stays a null string for a segment that has no stamped copy.
        QString st;
        if (*stamped) {
            st = dir_.file(QString::fromLatin1(stamped));
            // An empty file is enough, because the order depends on the copy being there and not
            // on its content. A "missing" name still goes into the segment as a path, which stands
            // for a copy deleted after stamping.
            if (!QString::fromLatin1(stamped).startsWith(QStringLiteral("missing"))) kf_test::write_file(st, "");
        }
        return JoinSegment{QStringLiteral("/cam/") + QString::fromLatin1(source), st, start};
    }
    static QStringList names(const std::vector<JoinSegment>& segs) {
        QStringList out;
        // Drops the five characters of "/cam/" that seg() puts in front. The two must change
        // together.
        for (const auto& s : segs) out << s.source.mid(5);
        return out;
    }
    kf_test::TempDir dir_;
};

TEST_F(JoinOrderTest, KeepsExistingMp4CopiesAndSortsByInstantThenName) {
    const Zone utc0 = Zone::fixed(0s);
    const Zone plus2 = Zone::fixed(2h);
    struct Case {
        const char* name;
        std::vector<JoinSegment> segs;
        QStringList want;
    };
    // Building this table runs seg(), so the copies of all cases are on disk before the first call
    // to join_order.
    const std::vector<Case> cases{
        {"a clip without a copy, a photo and a deleted copy are passed over",
         {seg("a.mov", "a_stamped.mp4", start_at(utc(JUNE1, 1h), utc0)),
          seg("b.mov", "", start_at(utc(JUNE1, 2h), utc0)),
          seg("pic.jpg", "pic_stamped.jpg", start_at(utc(JUNE1, 3h), utc0)),
          seg("c.mov", "missing_stamped.mp4", start_at(utc(JUNE1, 4h), utc0)),
          seg("d.mov", "d_stamped.MP4", start_at(utc(JUNE1, 5h), utc0))},
         {QStringLiteral("a.mov"), QStringLiteral("d.mov")}},
        {"newest first is joined oldest first",
         {seg("late.mov", "late_stamped.mp4", start_at(utc(JUNE1, 9h), utc0)),
          seg("mid.mov", "mid_stamped.mp4", start_at(utc(JUNE1, 8h), utc0)),
          seg("early.mov", "early_stamped.mp4", start_at(utc(JUNE1, 7h), utc0))},
         {QStringLiteral("early.mov"), QStringLiteral("mid.mov"), QStringLiteral("late.mov")}},
        // 10:00 +02:00 is 08:00 UTC, before 09:30 +00:00.
        {"the instant decides, not the wall clock",
         {seg("london.mov", "london_stamped.mp4", start_at(utc(JUNE1, 9h + 30min), utc0)),
          seg("berlin.mov", "berlin_stamped.mp4", start_at(utc(JUNE1, 8h), plus2))},
         {QStringLiteral("berlin.mov"), QStringLiteral("london.mov")}},
        {"equal instants fall back to the lower-cased name",
         {seg("B.mts", "B_stamped.mp4", start_at(utc(JUNE1, 1h), utc0)),
          seg("a.mts", "a2_stamped.mp4", start_at(utc(JUNE1, 1h), plus2))},
         {QStringLiteral("a.mts"), QStringLiteral("B.mts")}},
        {"fully equal keys keep the given order",
         {seg("x.mov", "x1_stamped.mp4", start_at(utc(JUNE1, 1h), utc0, "first")),
          seg("X.mov", "x2_stamped.mp4", start_at(utc(JUNE1, 1h), utc0, "second"))},
         {QStringLiteral("x.mov"), QStringLiteral("X.mov")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The comparison is case-sensitive, which the last two cases rely on. By raw character
        // codes "B.mts" would come before "a.mts" and "X.mov" before "x.mov", so a sort that
        // forgot to lower the case, or one that was not stable, could show up here.
        EXPECT_EQ(names(detail::join_order(c.segs)), c.want);
    }
}

// Three segments are given but only a.mov counts: b.mov has no copy and c.jpg is a photo. The
// limit therefore applies to what is left after the filtering, not to the length of the list.
TEST_F(JoinOrderTest, FewerThanTwoCopiesIsRefusedAndLeavesNothing) {
    kf_test::TempDir home;
    kf_test::TempDir tmp;
    // HOME and TMPDIR point at fresh empty folders, so anything the refused join made there would
    // be seen. The guards are declared after the folders and so are destroyed before them.
    kf_test::EnvGuard h("HOME", home.path().toStdString());
    kf_test::EnvGuard t("TMPDIR", tmp.path().toStdString());
    const std::vector<JoinSegment> segs{seg("a.mov", "a_stamped.mp4", start_at(utc(JUNE1, 1h), Zone{})),
                                        seg("b.mov", "", start_at(utc(JUNE1, 2h), Zone{})),
                                        seg("c.jpg", "c_stamped.jpg", start_at(utc(JUNE1, 3h), Zone{}))};
    // Must come after the segments are built, because seg() itself writes files into this folder.
    // Hidden entries are listed too, so a leftover dot file would count as a change.
    const auto before = QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    const auto [kind, message] = kf_test::raised([&] { run_join(segs, StampSettings{}); });
    EXPECT_EQ(kind, "ValueError");
    EXPECT_EQ(message, QStringLiteral("Joining needs at least two stamped videos."));
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
    EXPECT_TRUE(QDir(tmp.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    EXPECT_TRUE(QDir(home.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

TEST(JoinPlanTest, ThePlanBeforeARunFollowsTheJoinsOwnRules) {
    const Zone utc0 = Zone::fixed(0s);
    // Length and sound are the same for each clip, so only name, size, rate and start can alter
    // the plan. The path is needed because the output's folder and name are taken from it.
    const auto clip = [&](const char* name, std::int64_t w, std::int64_t h, double fps, std::chrono::hours at) {
        MediaInfo m = info(5, 5, w, h, fps, true);
        m.path = QStringLiteral("/cam/") + QString::fromLatin1(name);
        return JoinClip{m, start_at(utc(JUNE1, at), utc0)};
    };
    struct Case {
        const char* name;
        std::vector<JoinClip> clips;
        // When empty, the output goes to the folder of the clip that is joined first.
        QString out_dir;
        // Positions in the list as given, in joined order. In the first case {1, 0, 2} puts
        // small.mp4, given second but started at 8h, in front.
        std::vector<std::size_t> order;
        // The size comes from the clip joined first, made even, and the rate is the highest of all
        // clips up to JOIN_MAX_FPS. Clips of 25 and 50 at 1280x720 give 50.
        JoinGeometry geometry;
        // These too are positions as given, not joined positions: {0, 2} are big1 and big2, which
        // would be 1 and 2 in joined order. One side too large is enough, so 1080x1920 is listed
        // against 1920x1080 although it is narrower.
        std::vector<std::size_t> smaller;
        // Named after the clip joined first, not the one given first, with its extension replaced.
        QString output;
    };
    const std::vector<Case> cases{
        {"1080p clips after a 480p one become 480p",
         {clip("big1.mp4", 1920, 1080, 25, 9h), clip("small.mp4", 854, 480, 30, 8h),
          clip("big2.mp4", 1920, 1080, 25, 10h)},
         {},
         {1, 0, 2},
         {854, 480, 30.0},
         {0, 2},
         QStringLiteral("/cam/small_joined_stamped.mp4")},
        {"the same size: nothing is made smaller; the folder chosen",
         {clip("a.mp4", 1280, 720, 25, 8h), clip("b.mp4", 1280, 720, 50, 9h)},
         QStringLiteral("/out"),
         {0, 1},
         {1280, 720, 50.0},
         {},
         QStringLiteral("/out/a_joined_stamped.mp4")},
        // The stamped copy of an odd picture is one pixel larger, and so is
        // the joined picture: a clip of that same odd size is not shrunk.
        {"odd sizes are made even as the copies are",
         {clip("odd1.mp4", 641, 361, 25, 8h), clip("odd2.mp4", 641, 361, 25, 9h), clip("tall.mp4", 640, 362, 25, 10h)},
         {},
         {0, 1, 2},
         {642, 362, 25.0},
         {},
         QStringLiteral("/cam/odd1_joined_stamped.mp4")},
        {"a taller clip is made smaller, the rate is capped",
         {clip("wide.mp4", 1920, 1080, 120, 8h), clip("portrait.mp4", 1080, 1920, 30, 9h)},
         {},
         {0, 1},
         {1920, 1080, JOIN_MAX_FPS},
         {1},
         QStringLiteral("/cam/wide_joined_stamped.mp4")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const JoinPlan plan = plan_join(c.clips, c.out_dir);
        EXPECT_EQ(plan.order, c.order);
        EXPECT_EQ(plan.geometry, c.geometry);
        EXPECT_EQ(plan.smaller, c.smaller);
        EXPECT_EQ(plan.output, c.output);
    }
    // With no clips there is no first clip to take a size or name from, and the result is a
    // default plan rather than an error, unlike run_join.
    EXPECT_EQ(plan_join({}), JoinPlan{});
}

TEST(JoinChecks, LengthAndFrameCountWarnings) {
    struct Case {
        double measured, total;
        std::int64_t counted, want;
        std::size_t n;
        QStringList warnings;
    };
    // The rows sit on both sides of each limit. A length may differ by 0.25 s either way, and
    // 60.25 and 59.75 are exact in binary, so rounding does not blur that edge. Two clips allow 4
    // frames of difference and three allow 6, which is why an unread count of 0 passes unnoticed
    // when only 6 frames were expected.
    const std::vector<Case> cases{
        {60.25, 60.0, 600, 600, 2, {}},
        {59.75, 60.0, 600, 600, 2, {}},
        {60.26, 60.0, 600, 600, 2, {QStringLiteral("The joined video is 60.26 s long; the clips add up to 60.00 s.")}},
        {60.0, 60.0, 604, 600, 2, {}},
        {60.0, 60.0, 596, 600, 2, {}},
        {60.0, 60.0, 605, 600, 2, {QStringLiteral("The joined video has 605 frames; about 600 were expected.")}},
        // A count that could not be read is 0.
        {60.0, 60.0, 0, 600, 2, {QStringLiteral("The joined video has 0 frames; about 600 were expected.")}},
        {60.0, 60.0, 0, 6, 3, {}},
        {61.0,
         60.0,
         0,
         600,
         3,
         {QStringLiteral("The joined video is 61.00 s long; the clips add up to 60.00 s."),
          QStringLiteral("The joined video has 0 frames; about 600 were expected.")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.measured);
        // Compares whole lists, so the wording and the order, length before frames, are both
        // fixed.
        EXPECT_EQ(detail::join_warnings(c.measured, c.total, c.counted, c.want, c.n), c.warnings);
    }
}

TEST(JoinChecks, ExpectedFramesRoundEachClipHalfToEven) {
    // 12.5 frames count as 12, 13.5 as 14.
    EXPECT_EQ(detail::expected_join_frames({info(12.5, 0, 2, 2, 0, false)}, 1.0), 12);
    // Together with 12.5 giving 12, this rules out plain truncation, which would give 13 here.
    EXPECT_EQ(detail::expected_join_frames({info(13.5, 0, 2, 2, 0, false)}, 1.0), 14);
    // 12 + 14 = 26, where rounding halves up would give 13 + 14 = 27.
    EXPECT_EQ(detail::expected_join_frames({info(12.5, 0, 2, 2, 0, false), info(13.5, 0, 2, 2, 0, false)}, 1.0), 26);
    EXPECT_EQ(detail::expected_join_frames({info(10, 0, 2, 2, 0, false), info(10, 0, 2, 2, 0, false)}, 30.0), 600);
    // The same clip length as the command: no length gives 0.04 s.
    EXPECT_EQ(detail::expected_join_frames({info(0, 0, 2, 2, 0, false)}, 50.0), 2);
}

TEST(JoinChecks, SegmentEntriesRunFromZero) {
    const Zone plus2 = Zone::fixed(2h);
    // The clips start 15 minutes apart but the first lasts only a minute. That gap tells the place
    // in the joined video apart from the time of recording.
    const std::vector<JoinSegment> segs{
        JoinSegment{QStringLiteral("/v/beach.mp4"), QStringLiteral("/v/beach_stamped.mp4"),
                    start_at(utc(JUNE1, 8h), plus2, "from the camera")},
        JoinSegment{QStringLiteral("/v/pier.mp4"), QStringLiteral("/v/pier_stamped.mp4"),
                    start_at(utc(JUNE1, 8h + 15min), plus2, "from the name")}};
    // Matched to the segments by position. The first has both lengths and its v_duration of 60
    // wins over 61; the second has none and falls back to 12.5.
    const std::vector<MediaInfo> infos{info(60, 61, 1920, 1080, 29.97, true), info(0, 12.5, 1080, 1920, 25, false)};
    const auto e = detail::segment_entries(segs, infos);
    // An ASSERT, so that a wrong size ends the test before e[0] and e[1] are read.
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].source, QStringLiteral("/v/beach.mp4"));
    EXPECT_EQ(e[0].stamped, QStringLiteral("/v/beach_stamped.mp4"));
    EXPECT_DOUBLE_EQ(e[0].offset, 0.0);
    EXPECT_DOUBLE_EQ(e[0].duration, 60.0);
    EXPECT_EQ(e[0].end.utc, utc(JUNE1, 8h + 1min));
    EXPECT_EQ(e[0].start_source, QStringLiteral("from the camera"));
    EXPECT_EQ(e[0].size, QStringLiteral("1920x1080"));
    EXPECT_TRUE(e[0].audio);
    // The sum of the lengths before it, 60 s, and not the 900 s between the two starts.
    EXPECT_DOUBLE_EQ(e[1].offset, 60.0);
    EXPECT_DOUBLE_EQ(e[1].duration, 12.5);
    // The end counts from the clip's own start, 08:15 plus 12.5 s, and not from its offset in the
    // joined video.
    EXPECT_EQ(e[1].end.utc, utc(JUNE1, 8h + 15min + 12500ms));
    EXPECT_EQ(e[1].end.zone, plus2);
    EXPECT_EQ(e[1].size, QStringLiteral("1080x1920"));
    EXPECT_DOUBLE_EQ(e[1].fps, 25.0);
    EXPECT_FALSE(e[1].audio);
}

}  // namespace
