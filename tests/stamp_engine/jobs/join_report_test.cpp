// test-labels: unit
// The join report: one byte-exact report, the join times, the gap and
// overlap lines between recordings, and the file names it takes.
#include "stamp_engine/jobs/join_report.h"

#include "stamp_engine/jobs/job_report.h"

#include "support/fake_tools.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>

using namespace stamp_engine;
using namespace std::chrono_literals;

namespace {

// Builds one fixed two-clip join result and one fixed set of report facts, then checks the report
// made from them, with each test changing only what it needs. The text tests go through
// detail::join_report_text, which is handed the creation time, computer, user and file size, so
// its output can be compared exactly. The tests of _write_join_report work in a temporary folder,
// where those facts come from the running system and the video on disk. The golden text repeats
// values from the helpers, so the two must be changed together.
const Zone PLUS2 = Zone::fixed(2h);

// Takes a wall-clock reading in z. The local time is first counted as if it were UTC, then the
// zone's offset is subtracted: 10:00 at +2 h is stored as 08:00 UTC. This relies on z having a
// fixed offset.
ZonedTime at(int y, unsigned mo, unsigned d, std::chrono::microseconds since_midnight, const Zone& z = PLUS2) {
    const date::local_days day{date::year{y} / date::month{mo} / date::day{d}};
    return ZonedTime{SysTime{(day + since_midnight).time_since_epoch()} - z.fixed_offset(), z};
}

// Both paths are derived from name, while offset and duration are seconds within the joined video.
// Nothing here checks that the offsets of several entries follow on from each other; the caller
// must pick matching numbers.
SegmentEntry entry(const QString& name, double offset, double duration, const ZonedTime& start, const char* size,
                   double fps, bool audio) {
    SegmentEntry e;
    e.source = QStringLiteral("/home/user/clips/") + name + QStringLiteral(".mp4");
    e.stamped = QStringLiteral("/home/user/clips/") + name + QStringLiteral("_stamped.mp4");
    e.offset = offset;
    e.duration = duration;
    e.start = start;
    // The end keeps its fraction: 10:15:00 plus 12.5 s is 10:15:12.5, which the golden report
    // prints as 10:15:12.
    e.end =
        ZonedTime{start.utc + std::chrono::duration_cast<Micros>(std::chrono::duration<double>(duration)), start.zone};
    e.start_source = QStringLiteral("recorded in the file");
    e.size = QString::fromLatin1(size);
    e.fps = fps;
    e.audio = audio;
    return e;
}

// The numbers agree with each other: 60 s and 12.5 s make 72.5 s, and at 29.97 frames a second
// that is about 2173 frames.
JobResult example() {
    JobResult r{.ok = true};
    r.output = QStringLiteral("/home/user/clips/beach_joined_stamped.mp4");
    r.out_sha256 = QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
    r.out_video_seconds = 72.5;
    r.out_frames = 2173;
    r.encoder = QStringLiteral("libopenh264");
    r.join_geometry = JoinGeometry{1920, 1080, 29.97002997};
    // The clips differ in shape, rate and sound, so one report covers both sound wordings. Beach
    // ends at 10:01:00 and pier starts at 10:15:00, hence the gap of 14 minutes.
    r.segments = {entry(QStringLiteral("beach"), 0.0, 60.0, at(2024, 6, 1, 10h), "1920x1080", 29.97002997, true),
                  entry(QStringLiteral("pier"), 60.0, 12.5, at(2024, 6, 1, 10h + 15min), "1080x1920", 25.0, false)};
    r.warnings = {QStringLiteral("The joined video has 2100 frames; about 2173 were expected.")};
    // The golden text has no such line, so the exact comparison fails if notes ever reach the
    // report.
    r.notes = {QStringLiteral("this note must not appear")};
    return r;
}

ReportFacts facts() {
    ReportFacts f;
    // The microseconds must vanish in print: the report shows 18:40:12.
    f.created = at(2024, 6, 2, 18h + 40min + 12s + 345678us);
    f.computer = QStringLiteral("studio-pc");
    f.user = QStringLiteral("ana");
    f.out_size = 48211907;
    return f;
}

const char* const GOLDEN =
    "Krono Frame 1.2.8 - joined video report  (Tallowmere Labs)\n"
    "Created:            2024-06-02 18:40:12 +0200\n"
    "Computer:           studio-pc  user ana\n"
    "\n"
    "JOINED VIDEO\n"
    "  File:             /home/user/clips/beach_joined_stamped.mp4\n"
    "  Size:             48,211,907 bytes\n"
    "  SHA-256:          9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\n"
    "  Picture:          1920x1080 at 29.970 frames/s (every clip scaled to fit with black bars, never stretched)\n"
    "  Length:           0:01:12.500  (2173 frames)\n"
    "  Encoder:          CPU (OpenH264)\n"
    "\n"
    "Each segment is the stamped copy of one original, in recording order. Its date/time stamp was\n"
    "burned in when that copy was made, so it is unchanged here. Time between recordings is NOT in the\n"
    "video: at each cut the clock jumps to the next recording's time.\n"
    "\n"
    "SEGMENTS\n"
    "  1. beach.mp4\n"
    "     Original:       /home/user/clips/beach.mp4\n"
    "     Stamped copy:   /home/user/clips/beach_stamped.mp4\n"
    "     In this video:  0:00:00.000 to 0:01:00.000\n"
    "     Stamped clock:  2024-06-01 10:00:00 +0200 to 2024-06-01 10:01:00 +0200  (recorded in the file)\n"
    "     Picture:        1920x1080 at 29.970 frames/s, sound\n"
    "     Gap before the next recording: 0:14:00.000 (not in the video)\n"
    "  2. pier.mp4\n"
    "     Original:       /home/user/clips/pier.mp4\n"
    "     Stamped copy:   /home/user/clips/pier_stamped.mp4\n"
    "     In this video:  0:01:00.000 to 0:01:12.500\n"
    "     Stamped clock:  2024-06-01 10:15:00 +0200 to 2024-06-01 10:15:12 +0200  (recorded in the file)\n"
    "     Picture:        1080x1920 at 25.000 frames/s, no sound (silence added)\n"
    "\n"
    "CHECKS\n"
    "  WARNING: The joined video has 2100 frames; about 2173 were expected.\n";

TEST(JoinReport, GoldenReport) {
    EXPECT_EQ(detail::join_report_text(example(), facts()).toStdString(), std::string(GOLDEN));
}

TEST(JoinReport, NoWarningsEndsWithTheLastSegment) {
    JobResult r = example();
    r.warnings.clear();
    const QString text = detail::join_report_text(r, facts());
    // The final newline is part of the match, so a blank line left over from the dropped section
    // would fail too.
    EXPECT_TRUE(
        text.endsWith(QStringLiteral("     Picture:        1080x1920 at 25.000 frames/s, no sound (silence added)\n")));
    EXPECT_FALSE(text.contains(QStringLiteral("CHECKS")));
}

// Times were once split into seconds before rounding, so a time just short
// of a minute printed 60 seconds.
TEST(JoinReport, JoinTimesRoundToMillisecondsBeforeSplitting) {
    // 59.9996 s becomes 60000 ms first and so prints as a full minute, while 59.9994 s stays at
    // 59.999. Hours are neither padded nor wrapped at a day: 100000.123 s is 27 h, 46 min and
    // 40.123 s. Negative times and NaN print as zero.
    const std::vector<std::pair<double, const char*>> cases{
        {0, "0:00:00.000"},       {12.5, "0:00:12.500"},    {75.5, "0:01:15.500"},
        {3725.25, "1:02:05.250"}, {36000, "10:00:00.000"},  {100000.123, "27:46:40.123"},
        {-3, "0:00:00.000"},      {59.9996, "0:01:00.000"}, {3599.9995, "1:00:00.000"},
        {59.9994, "0:00:59.999"}, {0.0004, "0:00:00.000"},  {std::nan(""), "0:00:00.000"},
    };
    for (const auto& [t, want] : cases) EXPECT_EQ(_fmt_join_t(t), QString::fromLatin1(want)) << t;
}

TEST(JoinReport, GapAndOverlapLines) {
    struct Case {
        std::chrono::microseconds second_start_after_first_end;
        const char* line;  // "" for none
    };
    // A difference of exactly one second either way gives no line, but 1001 ms does. Overlaps are
    // printed as positive lengths.
    const std::vector<Case> cases{
        {1500ms, "     Gap before the next recording: 0:00:01.500 (not in the video)"},
        {-2s, "     The next recording starts 0:00:02.000 BEFORE this one ends (overlap)"},
        {1s, ""},
        {-1s, ""},
        {500ms, ""},
        {0s, ""},
        {1001ms, "     Gap before the next recording: 0:00:01.001 (not in the video)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        JobResult r = example();
        r.warnings.clear();
        // Measured from the first clip's end, 10:01:00, so -2 s starts the second at 10:00:58.
        const ZonedTime second = ZonedTime{r.segments[0].end.utc + c.second_start_after_first_end, PLUS2};
        // The whole entry is rebuilt so that its end moves along with its start.
        r.segments[1] = entry(QStringLiteral("pier"), 60.0, 12.5, second, "1080x1920", 25.0, false);
        const QStringList lines = detail::join_report_text(r, facts()).split(QLatin1Char('\n'));
        // Both kinds are counted over the whole report, so a line of the wrong kind or a second
        // one under the last clip is noticed.
        const qsizetype gaps =
            lines.filter(QStringLiteral("Gap before")).size() + lines.filter(QStringLiteral("(overlap)")).size();
        if (*c.line) {
            EXPECT_EQ(gaps, 1);
            // The line belongs to the first segment: right after its picture line.
            const qsizetype i = lines.indexOf(QStringLiteral("  2. pier.mp4"));
            EXPECT_EQ(lines.at(i - 1), QString::fromLatin1(c.line));
        } else {
            EXPECT_EQ(gaps, 0);
        }
    }
}

TEST(JoinReport, LastSegmentNeverHasAGapLine) {
    JobResult r = example();
    // The last recording starts long before the first: still nothing after it.
    r.segments.push_back(entry(QStringLiteral("old"), 72.5, 5, at(2020, 1, 1, 0h), "640x360", 30, true));
    const QStringList lines = detail::join_report_text(r, facts()).split(QLatin1Char('\n'));
    const qsizetype i = lines.indexOf(QStringLiteral("  3. old.mp4"));
    // indexOf gives -1 for a missing heading, and the fixed steps below would then read unrelated
    // lines.
    ASSERT_GT(i, 0);
    // The heading is at i and the picture line five below it. A gap or overlap line would take i +
    // 6, where the blank line before the checks must be.
    EXPECT_EQ(lines.at(i + 5), QStringLiteral("     Picture:        640x360 at 30.000 frames/s, sound"));
    EXPECT_EQ(lines.at(i + 6), QString());
    EXPECT_EQ(lines.at(i + 7), QStringLiteral("CHECKS"));
    // pier (10:15:12.5) to old (2020): an overlap line on pier's entry.
    EXPECT_EQ(lines.filter(QStringLiteral("(overlap)")).size(), 1);
}

TEST(JoinReport, WritesBesideTheVideoUnderTheFirstFreeName) {
    kf_test::TempDir dir;
    JobResult r = example();
    const QString video = dir.file(QStringLiteral("beach_joined_stamped.mp4"));
    r.output = video;
    // The size, 678 bytes, differs from the one in facts(), which shows that the report takes it
    // from the disk. The content is no real video, so the writer must manage without decoding it.
    kf_test::write_file(video, std::string(678, 'x'));

    const QString first = _write_join_report(r);
    EXPECT_EQ(first, dir.file(QStringLiteral("beach_joined_stamped_report.txt")));
    // Writing again must not replace the earlier report; numbering starts at 2.
    EXPECT_EQ(_write_join_report(r), dir.file(QStringLiteral("beach_joined_stamped_report (2).txt")));
    // A folder holding the next name is skipped, never an error.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("beach_joined_stamped_report (3).txt")));
    EXPECT_EQ(_write_join_report(r), dir.file(QStringLiteral("beach_joined_stamped_report (4).txt")));

    r.output = dir.file(QStringLiteral("beach_joined_stamped (2).mp4"));
    kf_test::write_file(r.output, "y");
    // The video's own number stays part of the base name, so this report starts a fresh series
    // instead of continuing the one above.
    EXPECT_EQ(_write_join_report(r), dir.file(QStringLiteral("beach_joined_stamped (2)_report.txt")));

    // The file holds the report of this moment: the golden text from line 4 on.
    QFile f(first);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    // The creation time is the moment of the run, so only the start of the year can be fixed.
    EXPECT_TRUE(lines.at(1).startsWith(QStringLiteral("Created:            20")));
    EXPECT_EQ(lines.at(2),
              QStringLiteral("Computer:           ") + _computer_name() + QStringLiteral("  user ") + _user_name());
    ReportFacts fx = facts();
    // Only the size has to match the disk; the made-up time, computer and user fall in the three
    // lines skipped below.
    fx.out_size = 678;
    JobResult again = example();
    again.output = video;
    const QStringList want = detail::join_report_text(again, fx).split(QLatin1Char('\n'));
    EXPECT_EQ(lines.mid(3), want.mid(3));
}

TEST(JoinReport, MissingVideoIsAnOSError) {
    kf_test::TempDir dir;
    JobResult r = example();
    // The path is only named, and no file is created there.
    r.output = dir.file(QStringLiteral("gone.mp4"));
    EXPECT_EQ(kf_test::raised([&] { _write_join_report(r); }).first, "FileNotFoundError");
    // The failure must not leave a report behind for a video that does not exist.
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("gone_report.txt"))));
}

}  // namespace
