// test-labels: unit
// The encode command as argument vectors: the golden encoder rows for every
// encoder and quality, the audio rules, the comment, the whole command for a
// container, an HDR source and a raw stream, and the same command under a
// German locale. build_encode_cmd is checked with a cached tool pair, so no
// child is started (an SDR source never asks FFmpeg for its filters).
#include "stamp_engine/jobs/encode_command.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/state.h"
#include "stamp_engine/stamp/filter_chain.h"
#include "support/fake_tools.h"
#include "support/test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <locale>
#include <string>

using namespace stamp_engine;
using namespace std::chrono;

namespace {

// Compares argument lists built by the engine with lists written out as text. Small helpers give
// the tests one start instant, one source with a video and an audio stream, and one set of command
// parts; a test then changes the fields it is about. Expected text is cut at blanks by words, so
// an argument that itself holds a blank has to be appended whole through L. The detail functions
// for the codec row and the command take the processor count, the FFmpeg path and the filter text
// as arguments, which keeps the expected lists the same on every machine. The fixture at the end
// goes through build_encode_cmd instead and needs use_tools first.
QString L(const char* s) { return QString::fromUtf8(s); }

// Skipping empty parts makes "" an empty list, not a list with one empty argument; the audio row
// without tracks depends on that.
QStringList words(const char* text) { return L(text).split(QLatin1Char(' '), Qt::SkipEmptyParts); }

const SysTime START_UTC = date::sys_days{date::year{2024} / 3 / 9} + hours{13} + minutes{5};

// The zone goes into both the start and tz, so the two cannot disagree. The instant is in UTC and
// a zone changes only how it reads: 13:05 with an hour east is written as 14:05 +0100.
StartInfo start_in(Zone zone, SysTime at = START_UTC, const char* source = "video metadata") {
    StartInfo s{};
    s.start = ZonedTime{at, zone};
    s.source = L(source);
    s.key = L("creation_time");
    s.tz = zone;
    return s;
}

// The blank in the path would show up as an extra argument if the command were ever joined and
// split again. Video is stream 0 and audio stream 1, which gives "-map 0:0" and "-map 0:1" in the
// golden command; the AAC track is one that gets copied.
MediaInfo container() {
    MediaInfo m{};
    m.path = L("/videos/clip one.mov");
    m.duration = 1.0;
    m.width = 160;
    m.height = 90;
    m.coded_width = 160;
    m.coded_height = 90;
    m.fps = 25;
    m.fps_str = L("25/1");
    m.vcodec = L("h264");
    m.v_index = 0;
    m.pix_fmt = L("yuv420p");
    m.audio = {AudioStream{1, L("aac"), 2, 48000}};
    return m;
}

// "VF" takes the place of a real filter chain, so these tests do not change when the stamp's
// drawing does. The 8 comes out as "-threads 4 -slices 4" in the golden command, because the
// thread count stops at four.
detail::EncodeCmdParts parts(bool tonemap = false) { return {L("/opt/ff/ffmpeg"), L("VF"), tonemap, 8}; }

// Tied to start_in with its default instant and source and a zone one hour east: 13:05 UTC reads
// 14:05:00 +0100. Changing any of these means changing this text.
const char* const COMMENT =
    "comment=Date/time stamp burned in by Krono Frame 1.2.8. Clock start 2024-03-09 14:05:00 +0100 (video "
    "metadata).";

// Two tests compare with this list, one of them under foreign locales. Both must pass container(),
// a start one hour east, quality "high" (the row with 12M and qmax 26), libopenh264 and the same
// output path.
QStringList golden_container() {
    QStringList cmd = words(
        "/opt/ff/ffmpeg -hide_banner -nostdin -y -loglevel error -nostats -progress pipe:1 -i");
    // Appended on its own because words would split the path at its blank; the same holds for the
    // comment and the output path below.
    cmd << L("/videos/clip one.mov");
    cmd << words(
        "-map 0:0 -vf VF -c:v libopenh264 -threads 4 -slices 4 -rc_mode quality -b:v 12M -qmin 10 -qmax 26 "
        "-allow_skip_frames 0 -profile:v high -pix_fmt yuv420p -fps_mode passthrough -enc_time_base:v demux -map 0:1 -c:a:0 copy "
        "-map_metadata 0 -metadata");
    cmd << L(COMMENT);
    cmd << words("-movflags +faststart+use_metadata_tags -max_muxing_queue_size 4096 -f mp4");
    cmd << L("/out/clip one_stamped.mp4.part");
    return cmd;
}

}  // namespace

// Every encoder's row at every quality, written out in full.
TEST(VideoCodecArgs, GoldenRowsForEveryEncoderAndQuality) {
    struct Case {
        const char* enc;
        const char* quality;
        const char* args;
    };
    // Rows spell out each argument instead of computing it, so a change to any one value shows as
    // a failure of that row. For libopenh264, a lower quality means both a smaller bit rate and a
    // higher qmax: 12M with 26, 8M with 30, 4M with 36.
    const Case cases[] = {
        {"h264_nvenc", "high", "-c:v h264_nvenc -preset p5 -rc vbr -cq 19 -b:v 0 -pix_fmt yuv420p -profile:v high"},
        {"h264_nvenc", "standard", "-c:v h264_nvenc -preset p3 -rc vbr -cq 23 -b:v 0 -pix_fmt yuv420p -profile:v high"},
        {"h264_nvenc", "small", "-c:v h264_nvenc -preset p2 -rc vbr -cq 28 -b:v 0 -pix_fmt yuv420p -profile:v high"},
        {"h264_qsv", "high", "-c:v h264_qsv -preset medium -global_quality 20 -pix_fmt nv12"},
        {"h264_qsv", "standard", "-c:v h264_qsv -preset veryfast -global_quality 24 -pix_fmt nv12"},
        {"h264_qsv", "small", "-c:v h264_qsv -preset veryfast -global_quality 29 -pix_fmt nv12"},
        {"h264_amf", "high", "-c:v h264_amf -quality quality -rc cqp -qp_i 18 -qp_p 20 -qp_b 22 -pix_fmt nv12"},
        {"h264_amf", "standard", "-c:v h264_amf -quality balanced -rc cqp -qp_i 23 -qp_p 25 -qp_b 27 -pix_fmt nv12"},
        {"h264_amf", "small", "-c:v h264_amf -quality speed -rc cqp -qp_i 28 -qp_p 30 -qp_b 32 -pix_fmt nv12"},
        {"h264_mf", "high",
         "-c:v h264_mf -hw_encoding 0 -profile:v 100 -rate_control quality -quality 75 -pix_fmt yuv420p"},
        {"h264_mf", "standard",
         "-c:v h264_mf -hw_encoding 0 -profile:v 100 -rate_control quality -quality 65 -pix_fmt yuv420p"},
        {"h264_mf", "small",
         "-c:v h264_mf -hw_encoding 0 -profile:v 100 -rate_control quality -quality 50 -pix_fmt yuv420p"},
        {"h264_videotoolbox", "high",
         "-c:v h264_videotoolbox -allow_sw 1 -realtime 0 -bf 0 -b:v 12M -profile:v high -pix_fmt yuv420p"},
        {"h264_videotoolbox", "standard",
         "-c:v h264_videotoolbox -allow_sw 1 -realtime 0 -bf 0 -b:v 8M -profile:v high -pix_fmt yuv420p"},
        {"h264_videotoolbox", "small",
         "-c:v h264_videotoolbox -allow_sw 1 -realtime 0 -bf 0 -b:v 4M -profile:v high -pix_fmt yuv420p"},
        {"libopenh264", "high",
         "-c:v libopenh264 -threads 2 -slices 2 -rc_mode quality -b:v 12M -qmin 10 -qmax 26 -allow_skip_frames 0 "
         "-profile:v high -pix_fmt yuv420p"},
        {"libopenh264", "standard",
         "-c:v libopenh264 -threads 2 -slices 2 -rc_mode quality -b:v 8M -qmin 10 -qmax 30 -allow_skip_frames 0 "
         "-profile:v high -pix_fmt yuv420p"},
        {"libopenh264", "small",
         "-c:v libopenh264 -threads 2 -slices 2 -rc_mode quality -b:v 4M -qmin 10 -qmax 36 -allow_skip_frames 0 "
         "-profile:v high -pix_fmt yuv420p"},
        // Any other key, the empty one and a capitalised one included, reads as "standard".
        {"libopenh264", "best",
         "-c:v libopenh264 -threads 2 -slices 2 -rc_mode quality -b:v 8M -qmin 10 -qmax 30 -allow_skip_frames 0 "
         "-profile:v high -pix_fmt yuv420p"},
        {"h264_nvenc", "", "-c:v h264_nvenc -preset p3 -rc vbr -cq 23 -b:v 0 -pix_fmt yuv420p -profile:v high"},
        {"h264_amf", "High", "-c:v h264_amf -quality balanced -rc cqp -qp_i 23 -qp_p 25 -qp_b 27 -pix_fmt nv12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.enc) + " / " + c.quality);
        // The fixed count of 2 is why the libopenh264 rows read "-threads 2 -slices 2" whatever
        // processor runs the test.
        EXPECT_EQ(detail::video_codec_args_for(L(c.enc), L(c.quality), 2), words(c.args));
    }
}

// The row's "-pix_fmt" is always the format the chain converts to.
TEST(VideoCodecArgs, PixFmtOfEveryRowIsEncoderPix) {
    for (const char* enc : {"h264_nvenc", "h264_qsv", "h264_amf", "h264_mf", "h264_videotoolbox", "libopenh264"}) {
        const QStringList args = video_codec_args(L(enc), L("high"));
        const qsizetype at = args.indexOf(L("-pix_fmt"));
        // Stops the test when the option is missing: at would be -1, and the next line would
        // compare the pixel format with the first argument.
        ASSERT_GE(at, 0) << enc;
        EXPECT_EQ(args.at(at + 1), encoder_pix(L(enc))) << enc;
    }
}

// The count is held between 1 and 4: 16 gives 4, 3 stays 3, and 0 becomes 1 so that FFmpeg is
// never handed zero slices.
TEST(VideoCodecArgs, OpenH264ThreadsFollowTheProcessorCount) {
    struct Case {
        unsigned cpus;
        const char* n;
    };
    for (const Case c : {Case{16, "4"}, Case{4, "4"}, Case{3, "3"}, Case{2, "2"}, Case{1, "1"}, Case{0, "1"}}) {
        const QStringList args = detail::video_codec_args_for(L("libopenh264"), L("high"), c.cpus);
        // Skips "-c:v libopenh264" and takes the next two pairs, which must carry the same number.
        EXPECT_EQ(args.mid(2, 4), (QStringList{L("-threads"), L(c.n), L("-slices"), L(c.n)})) << c.cpus;
    }
}

// Names must match exactly, so the capitalised spelling of a known encoder is refused like a
// foreign one. The message quotes the name as given; for the empty name it ends in two quotes.
TEST(VideoCodecArgs, UnknownEncoderIsRefused) {
    for (const char* enc : {"libx264", "", "LIBOPENH264"}) {
        const auto [kind, message] = kf_test::raised([&] { video_codec_args(L(enc), L("high")); });
        EXPECT_EQ(kind, "ValueError") << enc;
        EXPECT_EQ(message, L("unknown encoder '") + L(enc) + L("'"));
    }
}

// An unknown name is not an error here, unlike in video_codec_args: it falls back to yuv420p. The
// comparison is exact, so "H264_QSV" gets yuv420p and not nv12.
TEST(EncoderPix, OnlyQsvAndAmfTakeNv12) {
    const std::pair<const char*, const char*> cases[] = {
        {"h264_qsv", "nv12"},       {"h264_amf", "nv12"},           {"h264_nvenc", "yuv420p"},
        {"h264_mf", "yuv420p"},     {"h264_videotoolbox", "yuv420p"}, {"libopenh264", "yuv420p"},
        {"", "yuv420p"},            {"H264_QSV", "yuv420p"},        {"something else", "yuv420p"},
    };
    for (const auto& [enc, pix] : cases) EXPECT_EQ(encoder_pix(L(enc)), L(pix)) << enc;
}

// AAC, AC-3, E-AC-3, MP3 and ALAC are copied untouched, even ALAC at 192 kHz. Other codecs become
// AAC at 128k for one channel, 256k for two and 384k from three up. The rate option is added only
// above 96 kHz: 96000 is kept, 176400 is brought down to 48000.
TEST(AudioArgs, Table) {
    struct Case {
        const char* name;
        std::vector<AudioStream> audio;
        const char* args;
    };
    // Each stream is written as index, codec, channels, sample rate. The index goes into "-map",
    // while the number in "-c:a:", "-b:a:" and "-ar:a:" is the place among the output's audio
    // tracks.
    const Case cases[] = {
        {"no audio: no options at all", {}, ""},
        {"AAC copied, 6-channel PCM at 48 kHz encoded at 384k",
         {{1, L("aac"), 2, 48000}, {2, L("pcm_s16le"), 6, 48000}},
         "-map 0:1 -c:a:0 copy -map 0:2 -c:a:1 aac -b:a:1 384k"},
        {"every copy codec is copied",
         {{1, L("aac"), 2, 48000}, {2, L("ac3"), 6, 48000}, {3, L("eac3"), 6, 48000}, {4, L("mp3"), 2, 44100},
          {5, L("alac"), 2, 192000}},
         "-map 0:1 -c:a:0 copy -map 0:2 -c:a:1 copy -map 0:3 -c:a:2 copy -map 0:4 -c:a:3 copy -map 0:5 -c:a:4 copy"},
        {"mono at 192 kHz is resampled to 48 kHz", {{3, L("pcm_s24le"), 1, 192000}},
         "-map 0:3 -c:a:0 aac -b:a:0 128k -ar:a:0 48000"},
        {"96 kHz exactly is kept", {{3, L("pcm_s24le"), 1, 96000}}, "-map 0:3 -c:a:0 aac -b:a:0 128k"},
        {"stereo", {{1, L("opus"), 2, 48000}}, "-map 0:1 -c:a:0 aac -b:a:0 256k"},
        {"three channels", {{1, L("flac"), 3, 48000}}, "-map 0:1 -c:a:0 aac -b:a:0 384k"},
        {"0 channels counts as one", {{1, L("pcm_u8"), 0, 8000}}, "-map 0:1 -c:a:0 aac -b:a:0 128k"},
        {"12 channels counts as eight", {{1, L("pcm_s16le"), 12, 48000}}, "-map 0:1 -c:a:0 aac -b:a:0 384k"},
        {"codec names compare exactly", {{1, L("AAC"), 2, 48000}}, "-map 0:1 -c:a:0 aac -b:a:0 256k"},
        {"the track number counts kept tracks, not stream indexes",
         {{4, L("vorbis"), 2, 48000}, {7, L("vorbis"), 1, 176400}},
         "-map 0:4 -c:a:0 aac -b:a:0 256k -map 0:7 -c:a:1 aac -b:a:1 128k -ar:a:1 48000"},
    };
    for (const auto& c : cases) {
        MediaInfo m = container();
        // Replaces the AAC track container() brings along; without this the row with no audio
        // would still yield a copy.
        m.audio = c.audio;
        EXPECT_EQ(audio_args(m), words(c.args)) << c.name;
    }
}

// The clock is written in the start's own zone, followed by its offset. Seconds are added to the
// offset only when it has some: 25 min 21 s west gives -002521, and 13:05:00 becomes 12:39:39.
TEST(EncodeComment, Table) {
    struct Case {
        const char* name;
        StartInfo start;
        const char* comment;
    };
    // For western zones the minus stands before the whole sum. Negating the hours alone would turn
    // 3 h 30 min west into 2 h 30 min west.
    const Case cases[] = {
        {"UTC", start_in(Zone{}), "Clock start 2024-03-09 13:05:00 +0000 (video metadata)."},
        {"an hour east", start_in(Zone::fixed(hours{1})), "Clock start 2024-03-09 14:05:00 +0100 (video metadata)."},
        {"west with minutes", start_in(Zone::fixed(-(hours{3} + minutes{30}))),
         "Clock start 2024-03-09 09:35:00 -0330 (video metadata)."},
        {"an offset with seconds", start_in(Zone::fixed(-(minutes{25} + seconds{21}))),
         "Clock start 2024-03-09 12:39:39 -002521 (video metadata)."},
        {"fractions of a second are cut, not rounded",
         start_in(Zone{}, START_UTC + milliseconds{999}, "file name"),
         "Clock start 2024-03-09 13:05:00 +0000 (file name)."},
        {"the day changes with the zone", start_in(Zone::fixed(hours{11}), START_UTC + hours{11}, "x"),
         "Clock start 2024-03-10 11:05:00 +1100 (x)."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detail::encode_comment(c.start),
                  L("Date/time stamp burned in by Krono Frame 1.2.8. ") + L(c.comment))
            << c.name;
}

TEST(EncodeCmd, GoldenCommandForAContainer) {
    const StartInfo start = start_in(Zone::fixed(hours{1}));
    StampSettings st{};
    // Picks the row golden_container() is written for; another quality would change the bit rate
    // and qmax.
    st.quality = L("high");
    EXPECT_EQ(detail::encode_cmd_from(container(), start, st, L("libopenh264"), L("/out/clip one_stamped.mp4.part"),
                                      parts()),
              golden_container());
}

// The three colour tags come only for HDR, and only when FFmpeg can tone-map.
TEST(EncodeCmd, ColourTagsOnlyForToneMappedHdr) {
    const StartInfo start = start_in(Zone{});
    const QStringList tags = words("-color_primaries bt709 -color_trc bt709 -colorspace bt709");
    struct Case {
        const char* transfer;
        bool tonemap;
        bool tagged;
    };
    // Each condition is also tried without the other: SDR sources with tone mapping available, and
    // an HDR source without it. smpte2084 (PQ) and arib-std-b67 (HLG) are the HDR transfers.
    for (const Case c : {Case{"", true, false}, Case{"bt709", true, false}, Case{"smpte2084", true, true},
                         Case{"arib-std-b67", true, true}, Case{"smpte2084", false, false}}) {
        MediaInfo m = container();
        m.color_transfer = L(c.transfer);
        const QStringList cmd =
            detail::encode_cmd_from(m, start, StampSettings{}, L("libopenh264"), L("/o.part"), parts(c.tonemap));
        const qsizetype at = cmd.indexOf(L("-color_primaries"));
        EXPECT_EQ(at >= 0, c.tagged) << c.transfer << " " << c.tonemap;
        if (at >= 0) {
            // Three options with a value each make six arguments, so at + 6 below is the first one
            // after the tags.
            EXPECT_EQ(cmd.mid(at, 6), tags);
            // Right after the encoder row, before the timing rule.
            EXPECT_EQ(cmd.at(at - 2), L("-pix_fmt"));
            EXPECT_EQ(cmd.at(at + 6), L("-fps_mode"));
        }
    }
}

// A raw stream has no container to state its format or frame rate. FFmpeg applies options to the
// next file named, so after "-i" these would describe the output instead. The rate stays a
// fraction, since 29.97 would not be exactly 30000/1001.
TEST(EncodeCmd, RawStreamInputOptionsStandBeforeTheInput) {
    MediaInfo m = container();
    m.path = L("/videos/cam.h264");
    m.raw = L("h264");
    m.fps_str = L("30000/1001");
    m.audio.clear();
    const QStringList cmd =
        detail::encode_cmd_from(m, start_in(Zone{}), StampSettings{}, L("libopenh264"), L("/o.part"), parts());
    // "pipe:1" ends the fixed head of the command, so the input options start right behind it.
    const qsizetype at = cmd.indexOf(L("pipe:1"));
    ASSERT_GE(at, 0);
    EXPECT_EQ(cmd.mid(at + 1, 6), words("-f h264 -r 30000/1001 -i /videos/cam.h264"));
    EXPECT_FALSE(cmd.contains(L("-c:a:0")));
}

// Both paths are made absolute against the current folder, since FFmpeg runs
// in the working folder; the partial path keeps whatever suffix it has.
TEST(EncodeCmd, PathsAreMadeAbsolute) {
    MediaInfo m = container();
    m.path = L("in/../clip.mp4");
    const QStringList cmd = detail::encode_cmd_from(m, start_in(Zone{}), StampSettings{}, L("h264_qsv"),
                                                    L("out/x_stamped.mp4.part7"), parts());
    const QString here = QDir::currentPath();
    EXPECT_EQ(cmd.at(cmd.indexOf(L("-i")) + 1), here + L("/clip.mp4"));
    // With a suffix such as ".part7" FFmpeg cannot tell the format from the file name, so "-f mp4"
    // has to stand before the path.
    EXPECT_EQ(cmd.mid(cmd.size() - 3), (QStringList{L("-f"), L("mp4"), here + L("/out/x_stamped.mp4.part7")}));
}

// No grouping, no other digits, no comma, whatever the user's locales say.
TEST(EncodeCmd, NumbersIgnoreTheLocale) {
    // Copied into a string because the pointer setlocale returns may be overwritten by the next
    // call.
    const std::string old_c = std::setlocale(LC_ALL, nullptr);
    const std::locale old_cpp;
    const QLocale old_qt;
    // Systems spell the name differently, so both forms are tried. A failed setlocale changes
    // nothing, so the skip leaves no locale to restore.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !std::setlocale(LC_ALL, "de_DE.utf8"))
        GTEST_SKIP() << "no German locale installed";
    // The C++ library may not accept the name and then throws; the test goes on with the C and Qt
    // locales changed.
    try {
        std::locale::global(std::locale(std::setlocale(LC_ALL, nullptr)));
    } catch (const std::exception&) {
    }
    // Arabic as used in Egypt has its own digits and separators, so a number formatted through
    // Qt's default locale would stand out.
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    StampSettings st{};
    st.quality = L("high");
    const QStringList cmd = detail::encode_cmd_from(container(), start_in(Zone::fixed(hours{1})), st,
                                                    L("libopenh264"), L("/out/clip one_stamped.mp4.part"), parts());
    MediaInfo loud = container();
    // Six channels at 192 kHz bring a computed bit rate and a five-digit sample rate into the
    // list, where a grouping mark would show.
    loud.audio = {{1, L("pcm_s16le"), 6, 192000}};
    const QStringList audio = audio_args(loud);
    // Restored before the checks, so failure messages and later tests run under the old locales.
    // The C locale comes last because std::locale::global can set it too.
    QLocale::setDefault(old_qt);
    std::locale::global(old_cpp);
    std::setlocale(LC_ALL, old_c.c_str());
    EXPECT_EQ(cmd, golden_container());
    EXPECT_EQ(audio, words("-map 0:1 -c:a:0 aac -b:a:0 384k -ar:a:0 48000"));
}

class BuildEncodeCmd : public kf_test::ToolsTest {};

// The whole command with the engine's own parts: the cached FFmpeg path, the
// chain build_vf writes (its text files in the working folder, ending in the
// encoder's pixel format) and the time origin of a source without times.
TEST_F(BuildEncodeCmd, UsesTheFoundFfmpegAndTheStampChain) {
    use_tools(L("/opt/ff/ffmpeg"), L("/opt/ff/ffprobe"));
    kf_test::TempDir work;
    kf_test::TempDir other;
    MediaInfo m = container();
    m.pts_missing = true;
    // Differs from zero so that a command which ignored the offset would not match the chain built
    // below with 0.08.
    m.pts_offset = 0.08;
    const StartInfo start = start_in(Zone::fixed(hours{1}));
    StampSettings st{};
    st.quality = L("small");
    const QStringList cmd = build_encode_cmd(m, start, st, L("h264_amf"), L("/out/a.mp4.part"), work.path());
    // Built in a second folder, so stamp0.txt in the first can only come from build_encode_cmd.
    // That the two chains are equal also shows that the text names neither folder.
    const QString vf = build_vf(m, start, st, 0.08, other.path(), VfOptions{0, L("nv12")});
    ASSERT_GT(cmd.size(), 3);
    EXPECT_EQ(cmd.at(0), L("/opt/ff/ffmpeg"));
    EXPECT_EQ(cmd.at(cmd.indexOf(L("-vf")) + 1), vf);
    EXPECT_TRUE(vf.endsWith(L("format=nv12"))) << vf.toStdString();
    EXPECT_TRUE(QFileInfo::exists(work.file(L("stamp0.txt"))));
    EXPECT_TRUE(cmd.contains(L("speed")));  // AMF at "small"
}

// Each call has a single thing wrong: first a known encoder with neither date nor time to stamp,
// then default settings with an unknown encoder. Both messages must arrive unchanged.
TEST_F(BuildEncodeCmd, ErrorsPassThrough) {
    use_tools(L("/opt/ff/ffmpeg"), L("/opt/ff/ffprobe"));
    kf_test::TempDir work;
    StampSettings nothing{};
    nothing.date_fmt = L("none");
    nothing.time_fmt = L("none");
    EXPECT_EQ(kf_test::raised([&] {
                  build_encode_cmd(container(), start_in(Zone{}), nothing, L("libopenh264"), L("/o.part"), work.path());
              }),
              std::make_pair(std::string("ValueError"), L("Nothing to stamp: choose a date, a time or both.")));
    EXPECT_EQ(kf_test::raised([&] {
                  build_encode_cmd(container(), start_in(Zone{}), StampSettings{}, L("libx264"), L("/o.part"),
                                   work.path());
              }),
              std::make_pair(std::string("ValueError"), L("unknown encoder 'libx264'")));
}
