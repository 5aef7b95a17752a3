// test-labels: unit
// The processing report: one byte-exact report from fixed records and a
// fixed moment, the lines that depend on the records (what the report may
// and may not certify), its numbers under a foreign locale, and the report
// file: its names, exclusive creation, and removal after a failed write.
#include "stamp_engine/jobs/job_report.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/foundation/state.h"
#include "stamp_engine/jobs/encoder_choice.h"
#include "stamp_engine/start_time/start_time.h"

#include "support/fake_tools.h"
#include "support/time_helpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <string>
#include <vector>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace stamp_engine;

using kf_test::utc;

namespace {

// Decodes the literal as UTF-8, so the cases may hold characters beyond ASCII, such as the é of a
// file name or the line separator U+2028 in a log.
QString s(const char* text) { return QString::fromUtf8(text); }

// Sixty-four characters is the length of a SHA-256 in hex. There are two different values so that
// a report which mixed up the fingerprint of the original and that of the copy would show it.
const QString HASH_A = QString(64, QLatin1Char('a'));
const QString HASH_B = QString(64, QLatin1Char('b'));

// The records of one ordinary job, in a zone without daylight saving so
// that the report does not depend on the zone files of the machine.
struct Records {
    // The fields are open and filled with usable values, so a test changes just what it is about
    // and then calls text() or lines(). The report is built anew on each call, so a change made
    // after an earlier call still counts.
    MediaInfo info{};
    StartInfo start{};
    StampSettings st{};
    JobResult res{true};
    // The fingerprint of the original taken after the job. It starts equal to res.src_sha256,
    // which gives "Unchanged: YES"; setting it to HASH_B gives the warning heading and the "NO"
    // line.
    QString after = HASH_A;
    // Whether the frame times of the copy were compared with the original. True lets the report
    // state a drift in milliseconds; false must give "not compared" and take away the match line
    // under CHECKS.
    bool measured = true;
    ReportFacts facts{};

    // The numbers agree with one another: 1860 frames at 30000/1001 per second last 1860 x 1001 /
    // 30000 = 62.062 s. A case that changes one of them makes that disagreement itself and does
    // not inherit one from here.
    Records() {
        info.path = s("/home/user/Videos/VID_20260314_095812.mp4");
        info.size = 187654321;
        info.width = 1920;
        info.height = 1080;
        info.vcodec = s("h264");
        info.pix_fmt = s("yuv420p");
        info.bit_depth = 8;
        info.fps = 29.97;
        info.fps_str = s("30000/1001");
        info.duration = 62.062;
        info.v_duration = 62.062;
        info.color_transfer = s("bt709");
        info.color_primaries = s("bt709");
        info.fmt_long = s("QuickTime / MOV");
        info.fmt_name = s("mov,mp4,m4a,3gp,3g2,mj2");
        info.field_order = s("progressive");
        const Zone plus1 = Zone::fixed(std::chrono::hours(1));
        // 08:58:12.2509 UTC is 09:58:12.2509 in the zone one hour ahead. The report shows
        // 09:58:12.250, so the part below a millisecond is cut off; rounding would give .251.
        start.start = ZonedTime{utc(2026, 3, 14, 8, 58, 12, 250900), plus1};
        start.source = s("Android phone recording time (stored in UTC, converted to local)");
        start.key = s("android");
        start.tz = plus1;
        res.output = s("/home/user/Videos/VID_20260314_095812_stamped.mp4");
        res.encoder = CPU_ENCODER;
        res.src_sha256 = HASH_A;
        res.out_sha256 = HASH_B;
        res.src_frames = 1860;
        res.out_frames = 1860;
        res.src_video_seconds = 62.062;
        res.out_video_seconds = 62.062;
        // One microsecond before the next second: the report must say 10:22:07 in local time, and
        // rounding up to 10:22:08 would show in the golden text.
        facts.created = ZonedTime{utc(2026, 3, 14, 9, 22, 7, 999999), plus1};
        facts.computer = s("studio-pc");
        facts.user = s("maria");
        facts.out_size = 143210987;
        // Passed in as plain text and printed after "this PC:", while the zone before it on the
        // same line comes from the start record. Fixing it here keeps the zone of the test machine
        // out of the report.
        facts.zone_name = s("UTC+01:00 (fixed offset - time-zone database unavailable)");
    }

    // The moment, the computer, the user and the size of the copy come in through facts, so the
    // same records give the same text on any day and on any machine.
    QString text() const { return report_text(info, start, st, res, after, measured, facts); }
    // Empty parts are kept, so blank lines hold their place and the newline at the end yields one
    // last empty string. The tests that look at a neighbour by index rely on this.
    QStringList lines() const { return text().split(QLatin1Char('\n')); }
};

// The whole report for golden_records(), down to the spaces that align the columns. The program's
// name and version are spelled out in the first line, so a change of version has to be made here
// too. The two log lines are indented by two spaces, and the last line ends in a newline.
const char* const GOLDEN =
    "Krono Frame 1.2.8 - processing report  (Tallowmere Labs)\n"
    "Created:            2026-03-14 10:22:07 +0100\n"
    "Computer:           studio-pc  user maria\n"
    "\n"
    "ORIGINAL (opened read-only; verified unchanged)\n"
    "  File:             /home/user/Videos/VID_20260314_095812.mp4\n"
    "  Size:             187,654,321 bytes\n"
    "  SHA-256:          aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n"
    "  SHA-256 after:    aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n"
    "  Unchanged:        YES - identical before and after\n"
    "  Video:            1920x1080 h264 yuv420p 8-bit, 29.970 fps, 62.062 s (container), rotation 0\n"
    "  Color:            transfer bt709, primaries bt709\n"
    "  Video frames:     1860  (62.062 s)\n"
    "  Format:           QuickTime / MOV [mov,mp4,m4a,3gp,3g2,mj2]\n"
    "  Scan:             progressive\n"
    "  Input note:       The container says 62.1 s; the video stream 62.062 s.\n"
    "  Not copied:       (nothing - every track copied)\n"
    "\n"
    "STAMPED COPY\n"
    "  File:             /home/user/Videos/VID_20260314_095812_stamped.mp4\n"
    "  Size:             143,210,987 bytes\n"
    "  SHA-256:          bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\n"
    "  Encoder:          CPU (OpenH264) [libopenh264], quality high\n"
    "  Video frames:     1860  (62.062 s), every frame's time within 0.5 ms of the original\n"
    "\n"
    "STAMP\n"
    "  Clock start:      2026-03-14 09:58:12.250 UTC+01:00 (UTC+0100)\n"
    "  Start source:     Android phone recording time (stored in UTC, converted to local)\n"
    "  Time zone rules:  UTC+01:00  (this PC: UTC+01:00 (fixed offset - time-zone database unavailable))\n"
    "  First video frame: +0.000 s after the recording start\n"
    "  Stamp text:       9:58:12 AM\n"
    "                    Mar 14, 2026\n"
    "  Layout:           time on line 1, date on line 2 (one line if only one is shown); aligned left\n"
    "  Date format:      short   Time format: hms12\n"
    "  Every frame shows the clock start + (frame time - recording start time).\n"
    "\n"
    "CHECKS\n"
    "  Frame count and length match the original.\n"
    "\n"
    "FFMPEG MESSAGES\n"
    "  [h264 @ 0x55d0] co located POCs unavailable\n"
    "  [h264 @ 0x55d0] mmco: unref short failure\n"
    "\n"
    "Processing was done entirely on this computer. Nothing was uploaded.\n";

// Adds what the plain records lack, a probe note, a drift and a log, so the golden text also
// covers the "Input note" line and the FFmpeg section. Both are left out of the report when there
// is nothing to put in them.
Records golden_records() {
    Records r;
    r.info.probe_notes = {s("The container says 62.1 s; the video stream 62.062 s.")};
    // Seconds, shown in milliseconds with one decimal: 0.00049 s is 0.49 ms and prints as 0.5.
    // Cutting instead of rounding would print 0.4.
    r.res.timing_drift = 0.00049;
    r.res.ffmpeg_log = s("[h264 @ 0x55d0] co located POCs unavailable\n[h264 @ 0x55d0] mmco: unref short failure");
    return r;
}

// The line must match as a whole, with its indent and padding; a piece of a line does not count.
bool has_line(const QStringList& lines, const QString& line) { return lines.contains(line); }

// Used for lines that must be absent. Comparing the head alone is stricter there than has_line: "
// Note:" rules out a note with whatever text follows it.
bool has_line_starting(const QStringList& lines, const QString& head) {
    for (const QString& l : lines)
        if (l.startsWith(head)) return true;
    return false;
}

// A file that can't be opened reads as empty. The callers expect text, so a missing report still
// fails their comparison.
QByteArray read_all(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

}  // namespace

TEST(JobReport, GoldenReportByteForByte) {
    const Records r = golden_records();
    // Compared after the conversion to bytes that the report file uses, so the encoding and the
    // final newline are checked along with the words.
    EXPECT_EQ(detail::report_bytes(r.text()), QByteArray(GOLDEN));
}

// Builds the golden report again under German number rules, where 187,654,321 would become
// 187.654.321 and 29.970 would become 29,970. The Qt default and the C library's LC_NUMERIC are
// switched separately, because number formatting can go through either.
TEST(JobReport, NumbersIgnoreTheUserLocale) {
    const Records r = golden_records();
    const QLocale before;
    // Copied into a string at once: setlocale returns a pointer to storage that a later call may
    // overwrite, and two more calls follow before the value is used.
    const std::string c_numeric = std::setlocale(LC_NUMERIC, nullptr);
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // LC_TIME stays pinned, as the program pins it: the stamp's own words
    // are not the report's numbers.
    const bool german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    // The report is made between the switch and the return to the old locales, and compared after
    // it. Both settings belong to the whole process, so leaving them changed would reach the tests
    // that run later.
    const QByteArray text = detail::report_bytes(r.text());
    std::setlocale(LC_NUMERIC, c_numeric.c_str());
    QLocale::setDefault(before);
    EXPECT_EQ(text, QByteArray(GOLDEN)) << (german ? "with de_DE" : "with the Qt locale only");
}

// One row for each rule that makes a line of the report depend on the records. A row starts from
// fresh Records, applies its change, and names the lines that must then appear and those that must
// not.
TEST(JobReport, LinesThatFollowTheRecords) {
    struct Case {
        const char* name;
        std::function<void(Records&)> change;
        // Whole lines, looked up with has_line.
        QStringList present;
        // Heads of lines, looked up with has_line_starting, so a line is refused even when its
        // tail differs from the one written here.
        QStringList absent;
    };
    // The report's statement that copy and original agree. It stands with a measured drift and no
    // warnings, and must vanish as soon as the times were not compared or there is a warning.
    const QString match = s("  Frame count and length match the original.");
    // The plain records leave the drift at zero, hence 0.0 ms here against the 0.5 ms of the
    // golden text.
    const QString within = s("  Video frames:     1860  (62.062 s), every frame's time within 0.0 ms of the original");
    // The offset of the first frame is v_start less f_start and may be negative. With 0.96 and 1.0
    // it is -0.040 s, and 09:58:12.2509 less 0.04 s still reads 9:58:12. With 2.5 s and f_start
    // left at zero the clock stands at 09:58:14.7509 and the stamp says 9:58:14, so its seconds
    // are cut, not rounded. When just the date is shown it moves up to the "Stamp text" line, and
    // the indented second line must go.
    const std::vector<Case> cases = {
        {"the original changed while it was read",
         [](Records& r) { r.after = HASH_B; },
         {s("ORIGINAL (WARNING: its fingerprint changed while it was being processed)"),
          s("  Unchanged:        NO - THE ORIGINAL CHANGED DURING PROCESSING (another program?)")},
         {s("ORIGINAL (opened read-only; verified unchanged)")}},
        {"sizes are grouped by thousands",
         [](Records& r) { r.info.size = 1234567; r.facts.out_size = 999; },
         {s("  Size:             1,234,567 bytes"), s("  Size:             999 bytes")}, {}},
        {"unknown colours",
         [](Records& r) { r.info.color_transfer.clear(); r.info.color_primaries.clear(); },
         {s("  Color:            transfer ?, primaries ?")}, {}},
        {"a 10-bit source names its conversion",
         [](Records& r) { r.info.pix_fmt = s("yuv420p10le"); r.info.bit_depth = 10; },
         {s("  Color:            transfer bt709, primaries bt709  -> yuv420p10le 10-bit converted to 8-bit 4:2:0")},
         {}},
        {"two dropped tracks on one line",
         [](Records& r) { r.info.dropped = {s("#2 subtitle (mov_text)"), s("#3 data (tmcd)")}; },
         {s("  Not copied:       #2 subtitle (mov_text); #3 data (tmcd)")}, {}},
        {"a raw stream with an assumed rate and no presentation times",
         [](Records& r) {
             // A raw stream has no container to state a rate or frame times, so the Format line
             // has to say where each came from: the rate is marked ASSUMED, and the order of
             // decoding stands in for the missing times.
             r.info.raw = s("h264");
             r.info.fmt_long = s("raw H.264 video");
             r.info.fmt_name = s("h264");
             r.info.fps_str = s("25/1");
             r.info.fps_source = s("assumed");
             r.info.pts_missing = true;
             // Seconds again, shown as whole milliseconds: 0.0801 s becomes the "80 ms decoder
             // delay" of the expected line.
             r.info.pts_offset = 0.0801;
         },
         {s("  Format:           raw H.264 video [h264], raw stream, frame rate 25/1 (ASSUMED - not in the file), "
            "no presentation times in the file (decode order used, 80 ms decoder delay taken off the clock)")},
         {}},
        {"no format names", [](Records& r) { r.info.fmt_long.clear(); r.info.fmt_name.clear(); },
         {s("  Format:           ? [?]")}, {}},
        {"a rate the user set", [](Records& r) { r.info.raw = s("hevc"); r.info.fps_source = s("user"); },
         {s("  Format:           QuickTime / MOV [mov,mp4,m4a,3gp,3g2,mj2], raw stream, frame rate 30000/1001 "
            "(set by you)")}, {}},
        {"no field order", [](Records& r) { r.info.field_order.clear(); }, {s("  Scan:             unknown")}, {}},
        {"interlaced and de-interlaced",
         [](Records& r) { r.info.field_order = s("tt"); },
         {s("  Scan:             interlaced (tt) -> deinterlaced (yadif, one frame per frame)")}, {}},
        {"interlaced, de-interlacing off",
         [](Records& r) { r.info.field_order = s("bb"); r.st.deinterlace = s("off"); },
         {s("  Scan:             interlaced (bb)")}, {}},
        {"no notes at all", [](Records&) {}, {}, {s("  Input note:"), s("  Note:")}},
        {"a retry note",
         [](Records& r) { r.res.notes = {s("NVIDIA NVENC failed; re-encoded with CPU (OpenH264).")}; },
         {s("  Note:             NVIDIA NVENC failed; re-encoded with CPU (OpenH264).")}, {}},
        {"a start of low confidence",
         [](Records& r) { r.start.confidence = s("low"); },
         {s("  CONFIDENCE:       LOW - ") + LOW_CONFIDENCE_NOTE}, {}},
        {"the first frame before the recording start",
         [](Records& r) { r.info.v_start = 0.96; r.info.f_start = 1.0; },
         {s("  First video frame: -0.040 s after the recording start"), s("  Stamp text:       9:58:12 AM")}, {}},
        {"the first frame 2.5 s in",
         [](Records& r) { r.info.v_start = 2.5; },
         {s("  First video frame: +2.500 s after the recording start"), s("  Stamp text:       9:58:14 AM")}, {}},
        {"only the date", [](Records& r) { r.st.time_fmt = s("none"); },
         {s("  Stamp text:       Mar 14, 2026")}, {s("                    Mar 14, 2026")}},
        {"neither date nor time: the label alone",
         [](Records& r) { r.st.time_fmt = s("none"); r.st.date_fmt = s("none"); },
         {s("  Stamp text:       ")}, {}},
        {"drift 0: 0.0 ms", [](Records&) {}, {within, match}, {}},
        {"counts differ within the tolerance: no certificate of frame times",
         [](Records& r) { r.res.out_frames = 1858; r.measured = false; },
         {s("  Video frames:     1858  (62.062 s), frame times not compared with the original"),
          s("  Frame times were not compared: the frame counts differ (original 1860 frames, stamped copy 1858).")},
         {match, s("  Video frames:     1858  (62.062 s), every frame's time within 0.0 ms of the original")}},
        {"the original's frame times could not be read",
         [](Records& r) { r.res.src_frames = 0; r.measured = false; },
         {s("  Frame times were not compared: the original's frame times could not be read (original 0 frames, "
            "stamped copy 1860).")},
         {match, within}},
        {"counts differ beyond the tolerance: the warning stands under CHECKS",
         [](Records& r) {
             // 160 frames short of 1860. The report does not work out the warning itself: the row
             // supplies it in res.warnings, and the report must print it beside its own line about
             // the frame times. In the earlier row with 1858 frames there is no warning, yet the
             // match line must be gone there as well.
             r.res.out_frames = 1700;
             r.measured = false;
             r.res.warnings = {s("Frame count differs: original 1860, stamped copy 1700.")};
         },
         {s("CHECKS"),
          s("  Frame times were not compared: the frame counts differ (original 1860 frames, stamped copy 1700)."),
          s("  WARNING: Frame count differs: original 1860, stamped copy 1700.")},
         {match}},
        {"three warnings, no match line",
         [](Records& r) { r.res.warnings = {s("one"), s("two"), s("three")}; },
         {s("  WARNING: one"), s("  WARNING: two"), s("  WARNING: three")}, {match}},
        {"no FFmpeg messages: no section", [](Records&) {}, {}, {s("FFMPEG MESSAGES")}},
        {"FFmpeg messages split at CR alone and at the other line breaks",
         [](Records& r) { r.res.ffmpeg_log = s("a\rb\r\nc\vd\u2028e\u0085f"); },
         {s("FFMPEG MESSAGES"), s("  a"), s("  b"), s("  c"), s("  d"), s("  e"), s("  f")}, {}},
        {"operating-system noise is no FFmpeg complaint",
         [](Records& r) {
             // The real complaint stands between two noise lines, so the noise has to be dropped
             // line by line and the rest of the log kept. In the next row nothing is left after
             // the dropping, and then the heading must go too.
             r.res.ffmpeg_log = s("IOServiceMatching failed for: AppleParavirtGPU\nreal complaint\n"
                                  "  IOServiceMatching  failed for: ParavirtX  ");
         },
         {s("FFMPEG MESSAGES"), s("  real complaint")}, {s("  IOServiceMatching failed for: AppleParavirtGPU")}},
        {"a log of noise alone leaves no section",
         [](Records& r) { r.res.ffmpeg_log = s("IOServiceMatching failed for: AppleParavirtGPU"); },
         {}, {s("FFMPEG MESSAGES")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each row, so no change carries over into the next one.
        Records r;
        c.change(r);
        const QString text = r.text();
        // The closing statement must come last, after one blank line, whatever the sections above
        // it hold. This is an ASSERT, so a report without it ends the whole test and not just this
        // row.
        ASSERT_TRUE(text.endsWith(s("\n\nProcessing was done entirely on this computer. Nothing was uploaded.\n")));
        const QStringList lines = text.split(QLatin1Char('\n'));
        for (const QString& l : c.present) EXPECT_TRUE(has_line(lines, l)) << l.toStdString();
        for (const QString& l : c.absent) EXPECT_FALSE(has_line_starting(lines, l)) << l.toStdString();
    }
}

// First the word for the alignment, then the names of a real zone. The position "zz" is no known
// place and must fall back to "left" without an error.
TEST(JobReport, LayoutWordAndZoneKey) {
    struct Case {
        const char* position;
        const char* word;
    };
    for (const Case& c : std::vector<Case>{{"bl", "left"}, {"tc", "centre"}, {"c", "centre"}, {"mr", "right"},
                                           {"zz", "left"}}) {
        Records r;
        r.st.position = s(c.position);
        EXPECT_TRUE(has_line(r.lines(), s("  Layout:           time on line 1, date on line 2 (one line if only one "
                                          "is shown); aligned ") + s(c.word)))
            << c.position;
    }
    const auto berlin = Zone::named(s("Europe/Berlin"));
    // A machine without zone files can't give Europe/Berlin. The skip comes after the loop, so the
    // alignment words have been checked by then.
    if (!berlin) GTEST_SKIP() << "no zone files";
    Records r;
    // The zone is replaced in both places that hold it, so that the clock line and the zone line
    // speak of the same one. Berlin is still on winter time on 14 March, so the offset stays +0100
    // and the clock still reads 09:58:12.250; what changes is the name, CET in place of UTC+01:00.
    r.start.start.zone = *berlin;
    r.start.tz = *berlin;
    const QStringList lines = r.lines();
    EXPECT_TRUE(has_line(lines, s("  Clock start:      2026-03-14 09:58:12.250 CET (UTC+0100)")));
    EXPECT_TRUE(has_line_starting(lines, s("  Time zone rules:  Europe/Berlin  (this PC: ")));
}

TEST(JobReport, HdrSourceNamesItsToneMapping) {
    // The list of filters is set by hand, so the tone-mapping words do not depend on the FFmpeg of
    // the machine. It is shared state outside the records: the report has to be built before the
    // reset below.
    detail::FILTERS.set({s("zscale"), s("tonemap")});
    Records r;
    r.info.color_transfer = s("smpte2084");
    r.info.color_primaries = s("bt2020");
    r.info.pix_fmt = s("yuv420p10le");
    r.info.bit_depth = 10;
    const QStringList lines = r.lines();
    // Cleared before the expectation, so that tests which run later do not meet the two filters
    // set here.
    detail::FILTERS.reset();
    EXPECT_TRUE(has_line(lines, s("  Color:            transfer smpte2084, primaries bt2020  -> HDR (PQ, bt2020) "
                                  "tone-mapped to SDR BT.709")));
}

// Of 100 numbered lines the last 60 stay, so the first one shown is 100 - 60 + 1 = 41.
TEST(JobReport, OnlyTheLastSixtyFfmpegLines) {
    Records r;
    QStringList log;
    for (int i = 1; i <= 100; ++i) log << QStringLiteral("line %1").arg(i);
    r.res.ffmpeg_log = log.join(QLatin1Char('\n'));
    const QStringList lines = r.lines();
    const qsizetype head = lines.indexOf(s("FFMPEG MESSAGES"));
    // indexOf gives -1 when the heading is missing, and the lines around it are read by index
    // next. The ASSERT stops the test before such an index is used.
    ASSERT_GE(head, 1);
    EXPECT_EQ(lines[head - 1], QString());
    EXPECT_EQ(lines[head + 1], s("  line 41"));
    EXPECT_EQ(lines[head + 60], s("  line 100"));
    EXPECT_EQ(lines[head + 61], QString());
}

TEST(JobReport, TextHelpers) {
    EXPECT_EQ(detail::grouped(0), s("0"));
    EXPECT_EQ(detail::grouped(999), s("999"));
    EXPECT_EQ(detail::grouped(1000), s("1,000"));
    EXPECT_EQ(detail::grouped(1234567), s("1,234,567"));
    EXPECT_EQ(detail::grouped(-1234567), s("-1,234,567"));
    // The smallest 64-bit number has no positive counterpart in 64 bits, so grouping that simply
    // negates the value first would overflow here.
    EXPECT_EQ(detail::grouped(INT64_MIN), s("-9,223,372,036,854,775,808"));
    EXPECT_EQ(detail::fixed(0.0005, 3), s("0.001"));   // the double lies just above the half
    EXPECT_EQ(detail::fixed(0.0625, 3), s("0.062"));   // an exact tie rounds to even
    EXPECT_EQ(detail::fixed(-0.04, 3), s("-0.040"));
    // The same step as for the golden drift: 0.49 ms is shown as 0.5.
    EXPECT_EQ(detail::fixed(0.49, 1), s("0.5"));
    // A byte of a file name that is not UTF-8 stays visible in a valid UTF-8 report.
    EXPECT_EQ(detail::report_bytes(fs_decode("/v/caf\xe9.mp4")), QByteArray("/v/caf\\xE9.mp4"));
    // Valid UTF-8 passes through as its two bytes; the \x form is kept for bytes that could not be
    // decoded.
    EXPECT_EQ(detail::report_bytes(s("/v/café.mp4")), QByteArray("/v/caf\xc3\xa9.mp4"));
    // Half of a surrogate pair is no character and has no UTF-8 form. It turns into the
    // replacement character U+FFFD, whose bytes are EF BF BD, so the report stays valid UTF-8.
    EXPECT_EQ(detail::report_bytes(QString(QChar(0xD800))), QByteArray("\xef\xbf\xbd"));
}

// The ending of the copy is taken off, "_report" is added, and from the second try on a number
// follows. A dot counts as the start of an ending just when it lies inside the file name and not
// at its front: "/d.v/clip" and "/d/.hidden" keep their whole names. A " (2)" in the name of the
// copy stays before "_report", so the reports of two copies do not share a name.
TEST(JobReportFile, NamesFollowTheCopysName) {
    struct Case {
        const char* output;
        const char* first;
        const char* third;
    };
    for (const Case& c : std::vector<Case>{
             {"/d/clip_stamped.mp4", "/d/clip_stamped_report.txt", "/d/clip_stamped_report (3).txt"},
             {"/d/clip_stamped (2).mp4", "/d/clip_stamped (2)_report.txt", "/d/clip_stamped (2)_report (3).txt"},
             {"/d.v/clip", "/d.v/clip_report.txt", "/d.v/clip_report (3).txt"},
             {"/d/.hidden", "/d/.hidden_report.txt", "/d/.hidden_report (3).txt"},
             {"/d/..x.mp4", "/d/..x_report.txt", "/d/..x_report (3).txt"},
         }) {
        EXPECT_EQ(detail::report_name(s(c.output), 1), s(c.first));
        EXPECT_EQ(detail::report_name(s(c.output), 3), s(c.third));
    }
}

TEST(JobReportFile, TakenNamesAreSkippedAndNeverReplaced) {
    kf_test::TempDir dir;
    const QString out = dir.file(s("clip_stamped.mp4"));
    kf_test::write_file(dir.file(s("clip_stamped_report.txt")), "older report\n");
    // A folder takes up a name just as a file does, so number 2 must be passed over as well.
    ASSERT_TRUE(QDir(dir.path()).mkdir(s("clip_stamped_report (2).txt")));
    const QString got = _write_report_file(out, s("new report\n"));
    EXPECT_EQ(got, dir.file(s("clip_stamped_report (3).txt")));
    EXPECT_EQ(read_all(got), QByteArray("new report\n"));
    EXPECT_EQ(read_all(dir.file(s("clip_stamped_report.txt"))), QByteArray("older report\n"));
    EXPECT_FALSE(QFileInfo(got).isExecutable());
    // The report written above now holds number 3, so a second report for the same copy moves on
    // to number 4 and does not overwrite it.
    EXPECT_EQ(_write_report_file(out, s("x")), dir.file(s("clip_stamped_report (4).txt")));
}

// A missing folder must come out as an error and not count as a taken name: every further number
// would meet the same missing folder.
TEST(JobReportFile, AMissingFolderIsTheSystemsError) {
    kf_test::TempDir dir;
    const auto [kind, message] = kf_test::raised([&] { _write_report_file(dir.file(s("gone/c.mp4")), s("x")); });
    EXPECT_EQ(kind, "FileNotFoundError");
    EXPECT_TRUE(message.startsWith(s("[Errno 2] "))) << message.toStdString();
}

// A disk that fills up half-way: the file-size limit cuts the write short.
// Run in a child process, so the limit and the ignored signal die with it.
TEST(JobReportFile, AReportThatFailsHalfWayIsRemoved) {
    kf_test::TempDir dir;
    const QString out = dir.file(s("c_stamped.mp4"));
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Going over the file-size limit raises SIGXFSZ, which by default kills the process.
        // Ignored, it lets the write fail with EFBIG, which is the error the code under test has
        // to handle.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim{};
        ::getrlimit(RLIMIT_FSIZE, &lim);
        // Just the soft limit is lowered; the hard one stays as getrlimit read it. With 5000
        // characters to write, at most 100 bytes reach the file before the error.
        lim.rlim_cur = 100;
        ::setrlimit(RLIMIT_FSIZE, &lim);
        // Each way out of the child ends in _exit, which runs no destructors and does not return
        // to the test runner. Otherwise the child would carry on with the remaining tests, and its
        // copy of dir could clean up the folder the parent is about to look at.
        try {
            _write_report_file(out, QString(5000, QLatin1Char('x')));
        } catch (const OSError& e) {
            ::_exit(e.errno_value() == EFBIG ? 0 : 2);
        } catch (...) {
            ::_exit(3);
        }
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child killed by a signal has no exit code, so this must hold before WEXITSTATUS means
    // anything.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no error, 2: another error, 3: not an OSError";
    EXPECT_FALSE(QFileInfo::exists(dir.file(s("c_stamped_report.txt"))));
    // The folder must be quite empty, hidden names included, so a half-written report left under
    // some other name would be found too.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());
}

TEST(JobReportFile, WriteReportWritesTheTextOfThisMoment) {
    kf_test::TempDir dir;
    Records r = golden_records();
    // A real file of ten bytes, because _write_report gets no facts and has to read the size of
    // the copy from the disk.
    r.res.output = kf_test::write_file(dir.file(s("VID_stamped.mp4")), "0123456789");
    const QString path = _write_report(r.info, r.start, r.st, r.res, r.after, r.measured);
    EXPECT_EQ(path, dir.file(s("VID_stamped_report.txt")));
    const QStringList got = QString::fromUtf8(read_all(path)).split(QLatin1Char('\n'));
    r.facts = report_facts(r.res.output);
    const QStringList want = r.lines();
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got[1].startsWith(s("Created:            ")));
    for (qsizetype i = 0; i < want.size(); ++i)
        if (i != 1) {
            EXPECT_EQ(got[i], want[i]) << "line " << i + 1;
        }
    EXPECT_TRUE(has_line(got, s("  Size:             10 bytes")));
    EXPECT_EQ(got[2], s("Computer:           ") + _computer_name() + s("  user ") + _user_name());
}

// The size is read before the report file is made, so a copy that has vanished gives an error and
// leaves nothing behind in the folder.
TEST(JobReportFile, ACopyGoneBeforeItsSizeIsReadLeavesNoReport) {
    kf_test::TempDir dir;
    Records r;
    r.res.output = dir.file(s("gone_stamped.mp4"));
    const auto [kind, message] =
        kf_test::raised([&] { _write_report(r.info, r.start, r.st, r.res, r.after, r.measured); });
    EXPECT_EQ(kind, "FileNotFoundError");
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST(JobReport, UserNameComesFromTheEnvironmentFirst) {
    {
        // LOGNAME is set but empty, which must count as no name: the search goes on to USER and
        // stops there, before LNAME.
        kf_test::EnvGuard a("LOGNAME", std::string());
        kf_test::EnvGuard b("USER", std::string("jo"));
        kf_test::EnvGuard c("LNAME", std::string("other"));
        EXPECT_EQ(_user_name(), s("jo"));
    }
    kf_test::EnvGuard a("LOGNAME", std::nullopt);
    kf_test::EnvGuard b("USER", std::nullopt);
    kf_test::EnvGuard c("LNAME", std::nullopt);
    kf_test::EnvGuard d("USERNAME", std::nullopt);
    // The user database's name for this uid, when it has one.
    const QString name = _user_name();
    // The name may be empty, as a user id need not have an entry in the user database. If there is
    // one it must be a single line, since it is printed at the end of the "Computer:" line.
    if (!name.isEmpty()) {
        EXPECT_FALSE(name.contains(QLatin1Char('\n')));
    }
}
