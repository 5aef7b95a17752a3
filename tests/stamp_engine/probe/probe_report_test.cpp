// test-labels: unit
#include "stamp_engine/probe/probe_report.h"

#include "stamp_engine/foundation/errors.h"
#include "support/fake_tools.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace stamp_engine;
using kf_test::obj;
using kf_test::raised;

namespace {

// These sentences are written out in full and not taken from the engine, so a change to the
// wording there fails the tests until it is repeated here.
const QString NEVER_FINISHED = QStringLiteral(
    "This MP4/MOV was never finished - the recording was interrupted (battery, crash, card "
    "removed), so its index (the 'moov atom') is missing. It can't be read as it is: it needs a "
    "repair tool that rebuilds the index from a good file made by the same camera.");
const QString UNKNOWN_FORMAT =
    QStringLiteral("Not a video FFmpeg can read (an unknown format, not a video, or badly damaged).");
// Begins with a space because it is appended directly to a finished sentence. It must stand above
// NO_REASON, which uses it while being initialised: constants in one source file are set up in the
// order they are written.
const QString WHAT_TO_DO =
    QStringLiteral(" Check that the file is complete and that it can be opened, then try again.");
const QString NO_REASON =
    QStringLiteral("Can't read this file as a video: FFprobe stopped with an error and gave no reason.") + WHAT_TO_DO;

// Builds the expected message around a reason that has already been cleaned. Callers pass the text
// as it should appear, without blanks, path or address, so the cleaning is what gets tested.
QString said(const QString& why) {
    return QStringLiteral("Can't read this file as a video: FFprobe could not read it (FFprobe said: ") + why +
           QStringLiteral(").") + WHAT_TO_DO;
}

}  // namespace

// What FFprobe said used to follow on a second line, which the list row
// does not show, with its "[name @ 0x...]" prefixes and the file's path:
// the row read "Can't read this file as a video:" and nothing more.
TEST(ExplainProbeError, SaysWhyOnOneLineWithoutPathOrAddresses) {
    // The index message is matched without regard to case and replaces the whole text. Otherwise
    // the first line with content becomes the reason, after the bracketed prefix and the file's
    // own path are removed. The two-line row therefore gives "error reading header" and drops the
    // second line.
    struct Case {
        const char* what;
        QString err;
        // Just this path is cut out of the reason. With "/v/c.mp4" given, a message about
        // "/v/other.mp4" keeps its path, since that tells the user which other file is meant.
        QString path;
        QString message;
    } cases[] = {
        {"no index", QStringLiteral("  [mov] MOOV atom not found\n"), {}, NEVER_FINISHED},
        {"said nothing", QString(), {}, NO_REASON},
        {"only blanks", QStringLiteral(" \n \n"), {}, NO_REASON},
        {"own words", QStringLiteral(" Permission denied \n"), {}, said(QStringLiteral("Permission denied"))},
        {"path and address taken out",
         QStringLiteral("[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55d0c0ffee00] error reading header\n"
                        "/home/a/My Clips/c.mp4: Operation not permitted\n"),
         QStringLiteral("/home/a/My Clips/c.mp4"), said(QStringLiteral("error reading header"))},
        {"path only", QStringLiteral("/v/c.mp4: Input/output error"), QStringLiteral("/v/c.mp4"),
         said(QStringLiteral("Input/output error"))},
        {"another file's path stays", QStringLiteral("/v/other.mp4: No such file or directory"),
         QStringLiteral("/v/c.mp4"), said(QStringLiteral("/v/other.mp4: No such file or directory"))},
        {"long reason cut at a word", QString(20, QLatin1Char('w')) + QStringLiteral(" ") + QString(600, QLatin1Char('a')),
         {}, said(QString(20, QLatin1Char('w')) + QStringLiteral("..."))},
    };
    for (const auto& c : cases) {
        const QString m = _explain_probe_error(c.err, c.path);
        EXPECT_EQ(m, c.message) << c.what;
        // The list row shows a single line, so a line break anywhere would hide the rest of the
        // sentence. This also guards the fixed sentences, not just those built from FFprobe's
        // words. In the long row, 20 letters, a blank and 600 more letters are cut back to the
        // blank, so no half word is left before the dots.
        EXPECT_FALSE(m.contains(QLatin1Char('\n'))) << c.what;
    }
}

// Two signs are needed for the "never finished" message: FFprobe misses the moov atom, and the
// file begins like an ISO-BMFF file. The missing atom alone gives NotAVideo, as the text file
// shows, and so does "Invalid data found" even with a good MP4 head. Other failures stay
// ValueError, because they say nothing about what the file is.
TEST(ProbeFailure, SplitsACutOffMp4FromAnUnknownFormatFromOtherFailures) {
    // The length is passed because the data begins with zero bytes, where a plain C string would
    // end. The literal is split before "ftyp" because "f" is a hex digit and would otherwise be
    // read as part of the escape.
    const QByteArray mp4_head("\x00\x00\x00\x18" "ftypisom\x00\x00", 12);
    const QByteArray free_head("\x00\x00\x00\x08" "free", 8);
    // Four size bytes and three letters make 7 bytes, one short of a complete box type, so the
    // head can't be recognised.
    const QByteArray short_head("\x00\x00\x00\x18" "fty", 7);
    const QByteArray text_head("hello world!");
    struct Case {
        const char* what;
        QString err;
        QByteArray head;
        // The name of the exception type as raised() reports it. It is compared as text so that
        // one table can hold both kinds of error.
        std::string kind;
        QString message;
    } cases[] = {
        {"cut-off MP4", QStringLiteral("x.mp4: moov atom not found"), mp4_head, "ValueError", NEVER_FINISHED},
        {"first box free", QStringLiteral("MOOV ATOM NOT FOUND"), free_head, "ValueError", NEVER_FINISHED},
        {"head too short for a box", QStringLiteral("moov atom not found"), short_head, "NotAVideo", UNKNOWN_FORMAT},
        {"not ISO-BMFF", QStringLiteral("moov atom not found"), text_head, "NotAVideo", UNKNOWN_FORMAT},
        {"unreadable head", QStringLiteral("moov atom not found"), QByteArray(), "NotAVideo", UNKNOWN_FORMAT},
        {"invalid data", QStringLiteral("f: Invalid data found when processing input"), mp4_head, "NotAVideo",
         UNKNOWN_FORMAT},
        {"other failure", QStringLiteral(" f: Permission denied\n"), text_head, "ValueError",
         said(QStringLiteral("Permission denied"))},
        {"killed, said nothing", QString(), mp4_head, "ValueError", NO_REASON},
    };
    for (const auto& c : cases) {
        // raised() runs the call and hands back the type and message of what it threw, so the rows
        // need no try block of their own.
        const auto [kind, message] = raised([&] { detail::raise_probe_failure(c.err, c.head, QStringLiteral("f")); });
        EXPECT_EQ(kind, c.kind) << c.what;
        EXPECT_EQ(message, c.message) << c.what;
        // FFprobe's own words stay with the error, for the diagnostic log.
        try {
            // Called a second time because raised() returns just the type and the message, while
            // the detail has to be read from the exception itself.
            detail::raise_probe_failure(c.err, c.head, QStringLiteral("f"));
        } catch (const Error& e) {
            // The detail keeps the full text apart from outer blanks. In the "other failure" row
            // it is still "f: Permission denied", though the message shown to the user has lost
            // the "f: ".
            EXPECT_EQ(e.detail(), c.err.trimmed()) << c.what;
        }
    }
}

// Blank output is not an error at this step: it gives a report without streams, which is the state
// choose_video refuses when given "{}". Text that is not JSON and JSON that is not an object both
// raise ValueError.
TEST(HeaderReport, BlankOutputIsEmptyAndNonJsonRaisesValueError) {
    const auto empty = detail::parse_header_report(QStringLiteral(" \n"));
    EXPECT_TRUE(empty.streams.empty());
    EXPECT_TRUE(empty.fmt_name.isEmpty());
    EXPECT_EQ(raised([] { detail::parse_header_report(QStringLiteral("not json")); }).first, "ValueError");
    EXPECT_EQ(raised([] { detail::parse_header_report(QStringLiteral("[1, 2]")); }).first, "ValueError");
    const auto r = detail::parse_header_report(
        QStringLiteral(R"({"format": {"format_name": "mov,mp4"}, "streams": [{"index": 0}, 5, {"index": 1}]})"));
    EXPECT_EQ(r.fmt_name, QStringLiteral("mov,mp4"));
    // The bare 5 in the list is no stream object and is skipped, which leaves two of the three
    // entries. Later steps can then rely on objects alone.
    EXPECT_EQ(r.streams.size(), 2u);
}

// The text file is refused by its format name, although it lists a video stream: FFmpeg's tty
// reader draws text as pictures. A cover picture does not count as video, so a music file with one
// is "audio only". Those words need an audio stream; subtitles and data alone get the shorter
// sentence.
TEST(ChooseVideo, RefusalSentences) {
    struct Case {
        const char* json;
        QString message;
    } cases[] = {
        {R"({"format": {"format_name": "tty"}, "streams": [{"codec_type": "video"}]})",
         QStringLiteral("This is a text file, not a video.")},
        {R"({"streams": [{"codec_type": "audio"},
                          {"codec_type": "video", "disposition": {"attached_pic": 1}}]})",
         QStringLiteral("This file has no video stream (it is audio only).")},
        {R"({"streams": [{"codec_type": "subtitle"}, {"codec_type": "data"}]})",
         QStringLiteral("This file has no video stream.")},
        {R"({})", QStringLiteral("This file has no video stream.")},
    };
    for (const auto& c : cases) {
        const auto report = detail::parse_header_report(QString::fromUtf8(c.json));
        const auto [kind, message] = raised([&] { detail::choose_video(report); });
        EXPECT_EQ(kind, "NotAVideo") << c.json;
        EXPECT_EQ(message, c.message) << c.json;
    }
}

// A stream marked as default wins even when it is smaller, as 1280x720 does over 1920x1080 in the
// second row. Without that mark the largest area wins, and of two equal ones the first.
TEST(ChooseVideo, DefaultThenLargestThenFirst) {
    struct Case {
        const char* json;
        // The position in the report's whole stream list, not among the video streams: with a
        // sound track in front, the first video is 1.
        std::size_t main;
        // Counts the video streams that could have been chosen. A cover picture is left out, so
        // that row gives 1, while a stream with an unusable size still counts and gives 2.
        std::size_t candidates;
    } cases[] = {
        {R"({"streams": [{"codec_type": "video", "width": 1280, "height": 720},
                          {"codec_type": "video", "width": 1920, "height": 1080}]})", 1, 2},
        {R"({"streams": [{"codec_type": "video", "width": 1280, "height": 720, "disposition": {"default": 1}},
                          {"codec_type": "video", "width": 1920, "height": 1080}]})", 0, 2},
        {R"({"streams": [{"codec_type": "audio"},
                          {"codec_type": "video", "width": 1920, "height": 1080},
                          {"codec_type": "video", "width": 1920, "height": 1080}]})", 1, 2},
        // A cover picture is never the main stream, however large.
        {R"({"streams": [{"codec_type": "video", "width": 4000, "height": 3000, "disposition": {"attached_pic": 1}},
                          {"codec_type": "video", "width": 64, "height": 48}]})", 1, 1},
        // A garbage size reads as unknown rather than overflowing the area.
        {R"({"streams": [{"codec_type": "video", "width": 1e300, "height": 1e300},
                          {"codec_type": "video", "width": 64, "height": 48}]})", 1, 2},
    };
    for (const auto& c : cases) {
        const auto choice = detail::choose_video(detail::parse_header_report(QString::fromUtf8(c.json)));
        EXPECT_EQ(choice.main, c.main) << c.json;
        EXPECT_EQ(choice.candidates, c.candidates) << c.json;
    }
}

TEST(SeveralStreamsNote, Wording) {
    // The arguments are the number of video streams, the number of the chosen one, and its width
    // and height. Numbers of the same type follow each other here, so a swap would compile and
    // show just in the text.
    EXPECT_EQ(detail::several_streams_note(2, 1, 1920, 1080),
              QStringLiteral("2 video streams: stamping the main one (#1, 1920x1080); the other(s) are not copied."));
}

// The result lies in 0..359. Side data is used with its own sign, so -90 becomes 270, while the
// rotate tag counts the other way and is negated: 90 gives -90, which is 270, and 450 gives -450,
// which is also 270. Side data comes first, but a rotation of 0 there lets the tag decide. Of
// several side data entries the last one with a rotation counts, so 90 followed by -180 gives 180.
TEST(Rotation, SideDataAndRotateTag) {
    struct Case {
        const char* stream;
        std::int64_t rotation;
    } cases[] = {
        {R"({})", 0},
        {R"({"side_data_list": [{"rotation": -90}]})", 270},
        {R"({"tags": {"rotate": "90"}})", 270},
        {R"({"side_data_list": [{"rotation": 180}]})", 180},
        {R"({"side_data_list": [{"rotation": 0}], "tags": {"rotate": "90"}})", 270},
        {R"({"side_data_list": [{"rotation": 90}], "tags": {"rotate": "90"}})", 90},
        {R"({"side_data_list": [{"rotation": 90}, {"other": 1}, {"rotation": -180}]})", 180},
        {R"({"side_data_list": [{"rotation": 44.5}]})", 44},   // halves to even
        {R"({"side_data_list": [{"rotation": 45.5}]})", 46},
        {R"({"side_data_list": [{"rotation": 720}]})", 0},
        {R"({"tags": {"rotate": "-89.9"}})", 89},              // truncated, then negated
        {R"({"tags": {"rotate": "450"}})", 270},
        {R"({"tags": {"Rotate": "90"}})", 0},                  // the tag name is exact
        {R"({"tags": {"rotate": "N/A"}})", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(detail::rotation_of(obj(c.stream)), c.rotation) << c.stream;
}

// A rotation that is not finite used to stop the probe with an arithmetic
// error; it is now ignored, and a huge finite one stays within 0..359.
TEST(Rotation, NonFiniteValueIsIgnoredAndHugeValueStaysInRange) {
    // An entry that is not finite is treated as if it were absent. The tag can therefore still
    // decide (90 gives 270), and an earlier good entry of 90 is not wiped out by a later "-inf".
    struct Case {
        const char* stream;
        std::int64_t rotation;
    } cases[] = {
        {R"({"tags": {"rotate": "1e400"}})", 0},
        {R"({"tags": {"rotate": "-1e400"}})", 0},
        {R"({"tags": {"rotate": "inf"}})", 0},
        {R"({"tags": {"rotate": "nan"}})", 0},
        {R"({"side_data_list": [{"rotation": "1e400"}]})", 0},
        {R"({"side_data_list": [{"rotation": "1e400"}], "tags": {"rotate": "90"}})", 270},
        {R"({"side_data_list": [{"rotation": 90}, {"rotation": "-inf"}]})", 90},
    };
    for (const auto& c : cases) EXPECT_EQ(detail::rotation_of(obj(c.stream)), c.rotation) << c.stream;
    // Just the range is checked, because the remainder of such large numbers depends on how they
    // are held in floating point. The last value is 2 to the power of 63, one more than a signed
    // 64-bit integer can hold, so it tests the edge of that conversion.
    for (const char* s : {R"({"side_data_list": [{"rotation": 1e300}]})", R"({"tags": {"rotate": "-1e300"}})",
                          R"({"tags": {"rotate": "9223372036854775808"}})"}) {
        const auto r = detail::rotation_of(obj(s));
        EXPECT_GE(r, 0) << s;
        EXPECT_LT(r, 360) << s;
    }
}

// Numbers and numeric text are both accepted and cut to a whole number, so 12.9 gives 12. The
// upper limit itself is allowed: 2147483647 passes and 2147483648 does not.
TEST(BoundedWhole, RejectsWhatIsNoWholeNumberInRange) {
    struct Case {
        const char* value;  // one JSON value
        std::int64_t expected;
    } cases[] = {
        {"1920", 1920},      {"\"1080\"", 1080}, {"12.9", 12},  {"\"N/A\"", -1}, {"null", -1},
        {"\"1e400\"", -1},   {"\"nan\"", -1},    {"1e300", -1}, {"-5", -1},      {"2147483648", -1},
        {"2147483647", 2147483647}, {"[1]", -1},
    };
    for (const auto& c : cases) {
        // The value is wrapped in an object because obj() reads JSON objects. The joined string is
        // a temporary that lives until the end of this statement, long enough for the pointer from
        // c_str().
        const QJsonValue v = obj((std::string(R"({"v": )") + c.value + "}").c_str()).value(QLatin1String("v"));
        // The fallback of -1 lies below the lower limit of 0, so a rejected value can't be
        // mistaken for an accepted one.
        EXPECT_EQ(detail::bounded_whole(v, -1, 0, detail::MAX_WHOLE_FIELD), c.expected) << c.value;
    }
}

// Both inputs state a creation_time one second apart, and the container's 10:00:00 must win over
// the stream's 09:59:59. Tags found in just one of them are kept, and "Encoder" becomes "encoder",
// so later lookups need a single spelling.
TEST(MergedTags, ContainerWinsAndNamesAreLowerCased) {
    const auto tags = detail::merged_tags(
        obj(R"({"tags": {"creation_time": "2024-01-01T10:00:00Z", "major_brand": "isom"}})"),
        obj(R"({"tags": {"creation_time": "2024-01-01T09:59:59Z", "Encoder": "Lavc", "language": "und"}})"));
    const std::map<QString, QString> expected = {
        {QStringLiteral("creation_time"), QStringLiteral("2024-01-01T10:00:00Z")},
        {QStringLiteral("major_brand"), QStringLiteral("isom")},
        {QStringLiteral("encoder"), QStringLiteral("Lavc")},
        {QStringLiteral("language"), QStringLiteral("und")},
    };
    EXPECT_EQ(tags, expected);
    EXPECT_TRUE(detail::merged_tags(obj("{}"), obj(R"({"tags": {}})")).empty());
}

// A camera's sound track that FFprobe found no sample rate in (declared,
// with none of its packets) cannot be read: FFmpeg refused to write it
// ("sample rate not set"), so the whole copy failed. It is listed as not
// copied and kept apart; a rate that is only missing still reads as 48 kHz.
TEST(StreamPass, SoundWithoutASampleRateIsNotCopied) {
    // The rate decides, not the channel count: track 2 states two channels and is still unreadable
    // because its rate is "0". Track 3 states no rate at all and is kept at 48000.
    const auto report = detail::parse_header_report(QStringLiteral(R"({"streams": [
        {"index": 0, "codec_type": "video", "codec_name": "h264", "width": 1920, "height": 1080},
        {"index": 1, "codec_type": "audio", "codec_name": "ac3", "sample_rate": "0", "channels": 0},
        {"index": 2, "codec_type": "audio", "codec_name": "pcm_bluray", "sample_rate": "0", "channels": 2},
        {"index": 3, "codec_type": "audio", "codec_name": "aac", "channels": 2}
    ]})"));
    const auto pass = detail::stream_pass(report.streams, 0);
    EXPECT_EQ(pass.audio, (std::vector<AudioStream>{{3, QStringLiteral("aac"), 2, 48000}}));
    // These are stream numbers, held apart from the dropped list, whose entries are sentences for
    // the user and no good for looking a stream up.
    EXPECT_EQ(pass.unreadable_audio, (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(pass.dropped, QStringList({QStringLiteral("#1 audio (ac3) - sound that can't be read"),
                                         QStringLiteral("#2 audio (pcm_bluray) - sound that can't be read")}));
}

TEST(StreamPass, AudioDroppedStreamsAndHints) {
    // The streams cover the fallbacks together. Track 6 has 0 channels and no rate, and track 7
    // has values too large to use; both are read as 2 channels at 48000. A rate of "1e400" thus
    // counts as missing, unlike the plain "0" that makes a track unreadable.
    const auto report = detail::parse_header_report(QStringLiteral(R"({"streams": [
        {"index": 0, "codec_type": "video", "codec_name": "h264", "width": 1920, "height": 1080,
         "tags": {"handler_name": "  VideoHandler "}},
        {"index": 1, "codec_type": "audio", "codec_name": "aac", "channels": 2, "sample_rate": "48000",
         "tags": {"handler_name": "SoundHandler"}},
        {"index": 2, "codec_type": "audio", "codec_name": "none"},
        {"index": 3, "codec_type": "subtitle", "codec_name": "mov_text"},
        {"index": 4, "codec_type": "data", "codec_tag_string": "gpmd", "tags": {"handler_name": "GoPro MET"}},
        {"index": 5, "codec_type": "data", "codec_tag_string": "gpmd"},
        {"index": 6, "codec_type": "audio", "codec_name": "pcm_s16le", "channels": 0},
        {"index": 7, "codec_type": "audio", "codec_name": "opus", "sample_rate": "1e400", "channels": 1e300},
        {"index": 8, "codec_type": "video", "codec_name": "png", "width": 300, "height": 300,
         "disposition": {"attached_pic": 1}}
    ]})"));
    const auto pass = detail::stream_pass(report.streams, 0);
    const std::vector<AudioStream> audio = {
        {1, QStringLiteral("aac"), 2, 48000},
        {6, QStringLiteral("pcm_s16le"), 2, 48000},
        {7, QStringLiteral("opus"), 2, 48000},
    };
    EXPECT_EQ(pass.audio, audio);
    // Entries follow the order of the file and start with the stream's number. A reason follows
    // the dash where there is one to give; subtitle and data streams get their description alone,
    // with the handler name in quotes if they have one.
    EXPECT_EQ(pass.dropped, QStringList({
                                QStringLiteral("#2 audio (none) - audio format FFmpeg can't decode"),
                                QStringLiteral("#3 subtitle (mov_text)"),
                                QStringLiteral("#4 data (gpmd, 'GoPro MET')"),
                                QStringLiteral("#5 data (gpmd)"),
                                QStringLiteral("#8 video (png 300x300) - cover picture"),
                            }));
    // Names are collected from kept and dropped streams alike, in file order and with outer blanks
    // removed. Stream 5 has no handler name and adds no empty entry.
    EXPECT_EQ(pass.handlers, QStringList({QStringLiteral("VideoHandler"), QStringLiteral("SoundHandler"),
                                          QStringLiteral("GoPro MET")}));
    // Stops the test before the next line reads an empty optional. Streams 4 and 5 are both tagged
    // gpmd, and the first one must be kept.
    ASSERT_TRUE(pass.gpmd.has_value());
    EXPECT_EQ(*pass.gpmd, 4);

    // A second video stream is dropped with its description alone, and the
    // main stream is never listed.
    const auto two = detail::parse_header_report(QStringLiteral(R"({"streams": [
        {"index": 0, "codec_type": "video", "codec_name": "h264", "width": 640, "height": 480},
        {"index": 1, "codec_type": "video", "codec_name": "h264", "width": 1920, "height": 1080}]})"));
    // The main stream is the second one here, so the one before it must be listed as dropped. This
    // shows that the pass goes by the position it is given and not by which video comes first.
    const auto p2 = detail::stream_pass(two.streams, 1);
    EXPECT_EQ(p2.dropped, QStringList({QStringLiteral("#0 video (h264 640x480)")}));
    EXPECT_FALSE(p2.gpmd.has_value());
    EXPECT_TRUE(p2.audio.empty());
}
