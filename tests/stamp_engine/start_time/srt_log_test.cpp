// test-labels: unit
// Sidecar subtitle logs: finding the log beside a video, and reading the
// recording start from its first usable cue.
#include "stamp_engine/start_time/srt_log.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <random>

#include <sys/stat.h>

using namespace stamp_engine;

namespace {

QString u(const char* text) { return QString::fromUtf8(text); }

// Puts the missing result into words, so one string comparison covers both outcomes. The seconds
// print with the full precision of LocalTime, hence the six decimals in the expected texts.
std::string wall_text(const std::optional<LocalTime>& t) { return t ? date::format("%F %T", *t) : "nothing"; }

// Ends with a single line break, which does not yet close the block. Callers that join cues add
// another "\n" to get the blank line between them.
std::string cue(int n, const std::string& timing, const std::string& text) {
    return std::to_string(n) + "\n" + timing + "\n" + text + "\n";
}

// A DJI-like log: number, timing line, then the frame's text lines.
const std::string DJI =
    cue(1, "00:00:00,000 --> 00:00:00,033",
        "<font size=\"28\">FrameCnt: 1, DiffTime: 33ms\n2024-05-06 12:34:56.789\n[iso: 100] [latitude: 1.0]</font>") +
    "\n" +
    cue(2, "00:00:00,033 --> 00:00:00,066", "FrameCnt: 2\n2024-05-06 12:34:56.822");

// The log as a UTF-16 editor would save it: a byte-order mark, then
// little-endian code units.
std::string utf16le(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    // Each character becomes its own value followed by a zero byte, which is correct UTF-16 only
    // for ASCII input.
    for (char c : ascii) {
        out.push_back(c);
        // Appended as a character, because a string literal holding just a zero would count as
        // empty and add nothing.
        out.push_back('\0');
    }
    return out;
}

struct LogCase {
    const char* name;
    std::string bytes;
    const char* start;  // "%F %T", or "nothing"
};

// The start is the date in the cue minus the time at which the cue begins: 12:00:05 in a cue at
// 00:00:02 gives 12:00:03. A block lacking a timing line or a valid date is passed over, and the
// next one is tried.
TEST(SrtStartTime, ReadsTheFirstUsableCue) {
    // Cue minutes and seconds are not limited to 59: 00:99:99 is 6039 s, or 1:40:39, and 12:00:00
    // less that is 10:19:21. A hundred cue hours are 4 days and 4 hours, so noon on 6 May becomes
    // 08:00 on 2 May. Extra digits in the date's fraction are cut, not rounded. The 17736264 hours
    // near the end are exactly 739011 days, the distance from 2024-05-06 back to 0001-01-01.
    const LogCase cases[] = {
        {"DJI log", DJI, "2024-05-06 12:34:56.789000"},
        {"cue offset is taken off",
         cue(1, "00:00:01,500 --> 00:00:01,533", "2024-05-06 12:00:01.500"), "2024-05-06 12:00:00.000000"},
        {"first cue without a date is passed over",
         cue(1, "00:00:00,000 --> 00:00:01,000", "HOME") + "\n" +
             cue(2, "00:00:02,000 --> 00:00:03,000", "2024-05-06 12:00:05"),
         "2024-05-06 12:00:03.000000"},
        {"a block without a timing line is passed over",
         "2024-01-01 10:00:00\n\n" + cue(2, "00:00:01,000 --> 00:00:02,000", "2024-05-06 12:00:05"),
         "2024-05-06 12:00:04.000000"},
        {"date before the timing line", "1\n2024-05-06 12:00:05\n00:00:01,000 --> 00:00:02,000\n",
         "2024-05-06 12:00:04.000000"},
        {"cue fraction of one digit is tenths", cue(1, "00:00:00.5 --> 00:00:01.0", "2024-05-06 12:00:05"),
         "2024-05-06 12:00:04.500000"},
        {"cue fraction of two digits is hundredths", cue(1, "00:00:00,05 --> 00:00:01,0", "2024-05-06 12:00:05"),
         "2024-05-06 12:00:04.950000"},
        {"date fraction of one digit", cue(1, "00:00:00,000 --> 00:00:01,000", "2024.05.06T12:34:56,5"),
         "2024-05-06 12:34:56.500000"},
        {"date fraction cut to six digits", cue(1, "00:00:00,000 --> 00:00:01,000", "2024-05-06 12:34:56.12345678"),
         "2024-05-06 12:34:56.123456"},
        {"slashes and one-digit hour", cue(1, "00:00:00,000 --> 00:00:01,000", "2024/05/06 7:04:05"),
         "2024-05-06 07:04:05.000000"},
        {"blanks and T between date and time", cue(1, "00:00:00,000 --> 00:00:01,000", "2024-05-06 T T12:00:00"),
         "2024-05-06 12:00:00.000000"},
        {"minutes and seconds over 59 in the cue", cue(1, "00:99:99,000 --> 01:00:00,000", "2024-05-06 12:00:00"),
         "2024-05-06 10:19:21.000000"},
        {"many-digit cue hours", cue(1, "0000100:00:00,000 --> 0000100:00:01,000", "2024-05-06 12:00:00"),
         "2024-05-02 08:00:00.000000"},
        {"arrow after blanks", cue(1, "00:00:01,000\t  -->00:00:02,000", "2024-05-06 12:00:01"),
         "2024-05-06 12:00:00.000000"},
        {"two-digit year is no date", cue(1, "00:00:00,000 --> 00:00:01,000", "24-05-06 12:34:56"), "nothing"},
        {"1985 is passed over",
         cue(1, "00:00:00,000 --> 00:00:01,000", "1985-05-06 12:00:00") + "\n" +
             cue(2, "00:00:01,000 --> 00:00:02,000", "2024-05-06 12:00:01"),
         "2024-05-06 12:00:00.000000"},
        {"Feb 30 is passed over",
         cue(1, "00:00:00,000 --> 00:00:01,000", "2024-02-30 12:00:00") + "\n" +
             cue(2, "00:00:01,000 --> 00:00:02,000", "2024-03-01 12:00:01"),
         "2024-03-01 12:00:00.000000"},
        {"hour 24 is passed over", cue(1, "00:00:00,000 --> 00:00:01,000", "2024-05-06 24:00:00"), "nothing"},
        {"byte-order mark", "\xEF\xBB\xBF" + DJI, "2024-05-06 12:34:56.789000"},
        {"CR LF line ends",
         "1\r\n00:00:01,000 --> 00:00:02,000\r\nHOME\r\n\r\n2\r\n00:00:02,000 --> 00:00:03,000\r\n"
         "2024-05-06 12:00:05\r\n",
         "2024-05-06 12:00:03.000000"},
        {"several blank-looking lines between cues",
         cue(1, "00:00:01,000 --> 00:00:02,000", "HOME") + "\n \t\n\n" +
             cue(2, "00:00:02,000 --> 00:00:03,000", "2024-05-06 12:00:05"),
         "2024-05-06 12:00:03.000000"},
        // Without a blank line the two cues are one block: the first timing
        // line and the first date in it pair up.
        {"no blank line joins cues",
         "1\n00:00:01,000 --> 00:00:02,000\nHOME\n2\n00:00:02,000 --> 00:00:03,000\n2024-05-06 12:00:05\n",
         "2024-05-06 12:00:04.000000"},
        {"invalid UTF-8 around the date still reads",
         cue(1, "00:00:00,000 --> 00:00:01,000", "\xFF\xFE 2024-05-06 12:00:00 \xC3"), "2024-05-06 12:00:00.000000"},
        {"Unicode digits", cue(1, "00:00:0\u0661,000 --> 00:00:02,000", "20\uFF12\uFF14-05-06 12:00:01"),
         "2024-05-06 12:00:00.000000"},
        {"UTF-16 log", utf16le(DJI), "nothing"},
        {"empty", "", "nothing"},
        // A cue start that leaves the calendar when taken off: the whole
        // log gives nothing, later cues are not read.
        {"damaged cue hours",
         cue(1, "99999999999999999999:00:00,000 --> 00:00:01,000", "2024-05-06 12:00:00") + "\n" +
             cue(2, "00:00:01,000 --> 00:00:02,000", "2024-05-06 12:00:01"),
         "nothing"},
        {"cue start down to year 1 still reads",
         cue(1, "17736264:00:00,000 --> 00:00:01,000", "2024-05-06 00:00:00"), "0001-01-01 00:00:00.000000"},
        {"one hour more leaves the calendar",
         cue(1, "17736265:00:00,000 --> 00:00:01,000", "2024-05-06 00:00:00"), "nothing"},
    };
    for (const LogCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Works on bytes in memory, so this table tests the reading rules without touching the
        // disk.
        EXPECT_EQ(wall_text(detail::srt_start_from_bytes(c.bytes)), c.start);
    }
}

// The test framework builds a new fixture object for each test, so files put down by one test are
// not found by the next.
class SrtFiles : public ::testing::Test {
protected:
    // Returns the path of the written file, which the tests use as the expected answer. The
    // default content is a readable log, so when such a file gives nothing, the cause is not its
    // text.
    QString put(const char* name, const std::string& content = DJI) {
        return kf_test::write_file(dir_.file(u(name)), content);
    }
    kf_test::TempDir dir_;
};

// The steps build on each other: the files stay in place, so each check sees all the spellings
// written before it. The order must run from the ignored spelling to the preferred one. The test
// needs a file system that tells upper and lower case apart.
TEST_F(SrtFiles, SidecarPrefersUpperCaseAndIgnoresOtherSpellings) {
    // The video itself is never created; the lookup needs only its name.
    const QString video = dir_.file(u("clip.MP4"));
    EXPECT_EQ(sidecar_srt(video), QString());

    put("clip.Srt");
    EXPECT_EQ(sidecar_srt(video), QString()) << "mixed case is not looked for";

    const QString lower = put("clip.srt");
    EXPECT_EQ(sidecar_srt(video), lower);

    const QString upper = put("clip.SRT");
    // Both clip.srt and clip.SRT exist by now, so this shows a preference and not merely that the
    // upper-case file is found.
    EXPECT_EQ(sidecar_srt(video), upper);
}

// The suffix replaces the last extension, by the same stem rule that dates in file names follow. A
// name without an extension simply gets the suffix added.
TEST_F(SrtFiles, SidecarNamesFollowTheStemRule) {
    // No extension: the suffix is appended; leading dots start none.
    const QString bare = put("clip.SRT");
    EXPECT_EQ(sidecar_srt(dir_.file(u("clip"))), bare);
    const QString hidden = put(".clip.srt");
    EXPECT_EQ(sidecar_srt(dir_.file(u(".clip"))), hidden);
    // Only the last extension goes.
    const QString two = put("a.b.SRT");
    // Cutting at the first dot instead would look for a.SRT, which does not exist here.
    EXPECT_EQ(sidecar_srt(dir_.file(u("a.b.mov"))), two);
    // A backslash is part of the name, not a folder.
    const QString slash = put("x\\y.srt");
    EXPECT_EQ(sidecar_srt(dir_.file(u("x\\y.mp4"))), slash);
}

TEST_F(SrtFiles, SidecarTakesLinksToFilesButNoFolders) {
    // The folder takes the preferred upper-case name, so a lookup that only asked whether the path
    // exists would return it.
    ASSERT_TRUE(QDir(dir_.path()).mkdir(u("clip.SRT")));
    EXPECT_EQ(sidecar_srt(dir_.file(u("clip.mp4"))), QString());
    const QString lower = put("clip.srt");
    // A folder in the first place must not end the search; the lower-case name is still tried.
    EXPECT_EQ(sidecar_srt(dir_.file(u("clip.mp4"))), lower) << "the folder is passed over";

    const QString target = put("real.txt");
    ASSERT_TRUE(QFile::link(target, dir_.file(u("linked.SRT"))));
    // The answer is the path of the link beside the video, not that of the file it points to.
    EXPECT_EQ(sidecar_srt(dir_.file(u("linked.mov"))), dir_.file(u("linked.SRT")));
    ASSERT_TRUE(QFile::link(dir_.file(u("nowhere")), dir_.file(u("dangling.SRT"))));
    // The link exists but its target does not, so it does not count as a file.
    EXPECT_EQ(sidecar_srt(dir_.file(u("dangling.mov"))), QString());
}

TEST_F(SrtFiles, SidecarHandlesNamesThatAreNotUtf8) {
    // A Latin-1 name as the engine carries it (one lone surrogate per
    // undecodable byte).
    const std::string raw = dir_.path().toStdString() + "/caf\xE9.SRT";
    {
        // Opened through the C library with the raw byte 0xE9 in the name, so that no string
        // conversion comes between the test and the name on disk.
        FILE* f = std::fopen(raw.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fputs(DJI.c_str(), f);
        std::fclose(f);
    }
    // The undecodable byte is carried as 0xDC00 plus its value, so 0xE9 becomes 0xDCE9.
    const QString video = dir_.path() + u("/caf") + QChar(char16_t(0xDCE9)) + u(".mp4");
    const QString found = sidecar_srt(video);
    ASSERT_FALSE(found.isEmpty());
    // Opening the found path shows the way back: the surrogate has to turn into the byte 0xE9
    // again, or no such file exists.
    EXPECT_EQ(wall_text(srt_start_time(found)), "2024-05-06 12:34:56.789000");
}

// The cap counts bytes of the file, and a cue cut off by it is read as far as it goes. The three
// files put the date just inside the cap, one byte across it and wholly beyond it.
TEST_F(SrtFiles, ReadsOnlyTheFirst256KiB) {
    // Ends with the date's last digit, so one byte less of it is no date.
    const std::string good = "1\n00:00:00,000 --> 00:00:01,000\n2024-05-06 12:00:00";
    // Blocks of padding, then the first usable cue.
    auto padded = [&](std::size_t pad) { return std::string(pad, 'x') + "\n\n" + good; };

    // The 2 stands for the blank line's two line breaks in padded(), so the whole file is exactly
    // as long as the cap.
    const std::size_t fits = SRT_MAX_BYTES - 2 - good.size();
    EXPECT_EQ(wall_text(srt_start_time(put("fits.srt", padded(fits)))), "2024-05-06 12:00:00.000000");
    // One byte more and the date's last digit is beyond the cap.
    EXPECT_EQ(wall_text(srt_start_time(put("beyond.srt", padded(fits + 1)))), "nothing");
    // Here the padding alone fills the cap, so no part of the cue is read.
    EXPECT_EQ(wall_text(srt_start_time(put("far.srt", padded(SRT_MAX_BYTES)))), "nothing");
}

// Every kind of failure to read gives the same plain "nothing" as a log without a date, so the
// caller has no separate error to handle.
TEST_F(SrtFiles, UnreadableLogsGiveNothing) {
    EXPECT_EQ(wall_text(srt_start_time(dir_.file(u("missing.srt")))), "nothing");
    ASSERT_TRUE(QDir(dir_.path()).mkdir(u("folder.srt")));
    EXPECT_EQ(wall_text(srt_start_time(dir_.file(u("folder.srt")))), "nothing");
    // Opening a pipe for reading normally blocks until a writer appears, and none ever does here.
    // A reader that opened it that way would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(dir_.file(u("pipe.srt")).toUtf8().constData(), 0600), 0);
    EXPECT_EQ(wall_text(srt_start_time(dir_.file(u("pipe.srt")))), "nothing") << "never waits on a pipe";
    // Root may read a file whatever its mode, so under root the locked log would give its date and
    // the check would fail.
    if (::geteuid() != 0) {
        const QString locked = put("locked.srt");
        // The permissions go only after the content is written. The log is valid, so the missing
        // read permission alone explains the result.
        ASSERT_EQ(::chmod(locked.toUtf8().constData(), 0), 0);
        EXPECT_EQ(wall_text(srt_start_time(locked)), "nothing");
    }
}

// Even rounds damage a good log, which keeps most of its structure; odd rounds string together
// fragments and raw bytes. Either outcome is accepted: the test asks that nothing crashes and that
// a returned time stays within the calendar.
TEST(SrtStartTime, RandomAndMutatedLogsNeverFail) {
    // The fixed seed repeats the same inputs on each run with the same library, so a failure can
    // be reproduced.
    std::mt19937 rng(20240506);
    // Fragments the reader reacts to: line ends, arrows, separators, dates, a byte-order mark,
    // broken and valid UTF-8, and a huge hour count. Purely random bytes would seldom form a cue.
    const std::string pieces[] = {"\n", "\r\n", "\n\n", " ", "-->", ",", ".", ":", "2024-05-06 ", "12:34:56",
                                  "00:00:01,000", "\xEF\xBB\xBF", "\xFF", "\xC3\xA9", "19", "20", "99999999:"};
    for (int i = 0; i < 20000; ++i) {
        std::string buf;
        if (i % 2 == 0) {
            buf = DJI;
            const int edits = std::uniform_int_distribution<int>(1, 8)(rng);
            // Erasing can empty the buffer, and the position below would then be a remainder by
            // zero, so the loop also stops on an empty buffer.
            for (int e = 0; e < edits && !buf.empty(); ++e) {
                const std::size_t at = rng() % buf.size();
                switch (rng() % 3) {
                case 0: buf[at] = char(rng()); break;
                // Removes up to seven bytes; a count that reaches past the end is cut to what is
                // left.
                case 1: buf.erase(at, rng() % 8); break;
                default: buf.insert(at, pieces[rng() % std::size(pieces)]); break;
                }
            }
        } else {
            const int n = std::uniform_int_distribution<int>(0, 40)(rng);
            for (int k = 0; k < n; ++k) {
                if (rng() % 4 == 0) buf.push_back(char(rng()));
                else buf += pieces[rng() % std::size(pieces)];
            }
        }
        const auto got = detail::srt_start_from_bytes(buf);
        if (got) {
            // The same lower limit as in the table: a cue start that would carry the date back
            // before year 1 has to give nothing.
            EXPECT_GE(*got, LocalTime{date::local_days{date::year{1} / 1 / 1}});
        }
    }
}

}  // namespace
