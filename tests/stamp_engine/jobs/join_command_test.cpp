// test-labels: unit
// The join command: the exact argument vector for the worked two-clip case,
// and a table over picture sizes, frame rates, clip lengths and sound that
// checks the parts of the graph each case decides.
#include "stamp_engine/jobs/join_command.h"

#include "stamp_engine/jobs/encode_command.h"

#include "stamp_engine/jobs/encoder_choice.h"
#include "support/fake_tools.h"

#include <gtest/gtest.h>

#include <QDir>

#include <vector>

using namespace stamp_engine;

namespace {

// Just a text that has to come back as the first argument of the command.
const QString FF = QStringLiteral("/opt/kf/ffmpeg");

// A length of zero stands for one that the stream or the container does not state. A clip with
// sound gets one stereo AAC track at 48000 Hz, which is the rate and layout the joined sound uses
// as well.
MediaInfo clip(std::int64_t w, std::int64_t h, double fps, double v_duration, bool audio, double duration = 0.0) {
    MediaInfo m{};
    m.width = w;
    m.height = h;
    m.fps = fps;
    m.v_duration = v_duration;
    m.duration = duration;
    if (audio) m.audio.push_back(AudioStream{1, QStringLiteral("aac"), 2, 48000});
    return m;
}

// The command is built from the stamped copy. The source path and the start are the same for every
// segment here, and neither shows up in the expected command.
JoinSegment seg(const QString& stamped) { return JoinSegment{QStringLiteral("/v/src.mov"), stamped, StartInfo{}}; }

// The number in each name keeps the inputs apart, starting at 0 like the [0:v:0] labels of the
// graph.
std::vector<JoinSegment> segs_for(std::size_t n) {
    std::vector<JoinSegment> s;
    for (std::size_t i = 0; i < n; ++i) s.push_back(seg(QStringLiteral("/v/c%1_stamped.mp4").arg(i)));
    return s;
}

QStringList L(std::initializer_list<const char*> items) {
    QStringList out;
    for (const char* i : items) out << QString::fromUtf8(i);
    return out;
}

// Takes the argument after "-filter_complex". If that option were missing, indexOf would give -1
// and this would return the program's path, in which the expected pieces are not found.
QString graph_of(const QStringList& cmd) { return cmd.at(cmd.indexOf(QStringLiteral("-filter_complex")) + 1); }

class JoinCommandTest : public kf_test::ToolsTest {
protected:
    void SetUp() override { use_tools(FF, QStringLiteral("/opt/kf/ffprobe")); }
};

TEST_F(JoinCommandTest, WorkedExampleGivesTheWholeCommand) {
    const std::vector<JoinSegment> segs{seg(QStringLiteral("/v/beach_stamped.mp4")),
                                        seg(QStringLiteral("/v/pier_stamped.mp4"))};
    // The second clip differs in shape, rate and sound. The first decides the 1920x1080 frame, so
    // the upright 1080x1920 picture shrinks to about 608x1080 and gets black bars left and right.
    const std::vector<MediaInfo> infos{clip(1920, 1080, 29.97002997, 60.0, true), clip(1080, 1920, 25.0, 12.5, false)};
    const JoinCommand jc = build_join_cmd(segs, infos, QStringLiteral("libopenh264"),
                                          QStringLiteral("/v/beach_joined_stamped.mp4.part"), QStringLiteral("high"));

    // concat wants every segment to bring the same streams in the same format. So both pictures
    // get one size, one pixel shape and one rate, and the silent clip gets a made-up stereo track
    // as long as its picture. Sound is first padded without end and then cut, which makes a short
    // track and a long one both end with the picture. The second fps on the last clip gives its
    // frames their length back after setpts.
    const QString graph = QStringLiteral(
        "[0:v:0]scale=1920:1080:force_original_aspect_ratio=decrease,pad=1920:1080:(ow-iw)/2:(oh-ih)/2:color=black,"
        "setsar=1,fps=29.97,trim=duration=60.000000,setpts=PTS-STARTPTS[v0]"
        ";[0:a:0]aresample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo,apad,atrim=duration=60.000000,"
        "asetpts=PTS-STARTPTS[a0]"
        ";[1:v:0]scale=1920:1080:force_original_aspect_ratio=decrease,pad=1920:1080:(ow-iw)/2:(oh-ih)/2:color=black,"
        "setsar=1,fps=29.97,trim=duration=12.500000,setpts=PTS-STARTPTS,fps=29.97[v1]"
        ";anullsrc=r=48000:cl=stereo,atrim=duration=12.500000,asetpts=PTS-STARTPTS[a1]"
        ";[v0][a0][v1][a1]concat=n=2:v=1:a=1[vc][ac];[vc]format=yuv420p[vo]");
    QStringList want{FF};
    want << L({"-hide_banner", "-nostdin", "-y", "-loglevel", "error", "-nostats", "-progress", "pipe:1", "-i",
               "/v/beach_stamped.mp4", "-i", "/v/pier_stamped.mp4", "-filter_complex"})
         << graph << L({"-map", "[vo]", "-map", "[ac]"});
    // Taken from the function the command uses, so a change to the encoder's settings does not
    // break this test; what is pinned here is their place between the maps and the sound options.
    want << video_codec_args(QStringLiteral("libopenh264"), QStringLiteral("high"));
    // "-f mp4" is needed because the output name ends in ".part", from which FFmpeg could not tell
    // the container.
    want << L({"-c:a", "aac", "-b:a", "192k", "-metadata",
               "comment=2 stamped clips joined by Krono Frame 1.2.8; each segment keeps its own "
               "burned-in date/time.",
               "-movflags", "+faststart+use_metadata_tags", "-max_muxing_queue_size", "4096", "-f", "mp4",
               "/v/beach_joined_stamped.mp4.part"});
    EXPECT_EQ(jc.command, want);
    // The geometry keeps the rate in full, 29.97002997, while the graph carries the shortened text
    // 29.97.
    EXPECT_EQ(jc.geometry, (JoinGeometry{1920, 1080, 29.97002997}));
}

// Each row states the clips and the size and rate they must lead to, with pieces the graph must
// hold or must not hold. The checks after the table that count per clip hold for every row.
TEST_F(JoinCommandTest, GeometryRateLengthAndSoundCases) {
    struct Case {
        const char* name;
        std::vector<MediaInfo> infos;
        const char* enc;
        JoinGeometry geo;
        std::vector<const char*> in_graph;  // pieces the graph must contain
        // Pieces that would show the wrong choice, such as the size of the second clip or a rate
        // that lost.
        std::vector<const char*> not_in_graph;
    };
    // Size: 1281x721 becomes 1280x720, and 1x1 is raised to 2x2, as a 4:2:0 picture needs even
    // sides. Rate: the highest one wins, so 25 and 29.97 give 29.97; 24 and 120 give 60 because of
    // the cap; a rate of 0 is passed over, and if no clip has one the result is 30. The comma in
    // pieces such as "fps=60," closes the number, so "60.0" would not pass for it.
    const std::vector<Case> cases{
        {"odd size is made even",
         {clip(1281, 721, 25, 5, true), clip(640, 480, 25, 5, true)},
         "libopenh264",
         {1280, 720, 25.0},
         {"scale=1280:720:force_original_aspect_ratio=decrease,pad=1280:720:"},
         {}},
        {"a 1x1 clip gives 2x2",
         {clip(1, 1, 25, 5, true), clip(640, 480, 25, 5, true)},
         "libopenh264",
         {2, 2, 25.0},
         {"scale=2:2:", "pad=2:2:"},
         {}},
        {"only the first clip decides the size",
         {clip(1280, 720, 25, 5, true), clip(1920, 1080, 25, 5, true)},
         "libopenh264",
         {1280, 720, 25.0},
         {"[1:v:0]scale=1280:720:"},
         {"1920"}},
        {"the highest rate wins",
         {clip(640, 360, 25, 5, true), clip(640, 360, 29.97002997, 5, true)},
         "libopenh264",
         {640, 360, 29.97002997},
         {"fps=29.97,"},
         {"fps=25,"}},
        {"rates are capped at JOIN_MAX_FPS",
         {clip(640, 360, 24, 5, true), clip(640, 360, 120, 5, true)},
         "libopenh264",
         {640, 360, JOIN_MAX_FPS},
         {"fps=60,"},
         {"fps=60.0", "fps=120"}},
        {"a clip without a rate does not count",
         {clip(640, 360, 0, 5, true), clip(640, 360, 25, 5, true)},
         "libopenh264",
         {640, 360, 25.0},
         {"fps=25,"},
         {}},
        {"no rate at all gives 30",
         {clip(640, 360, 0, 5, true), clip(640, 360, 0, 5, true)},
         "libopenh264",
         {640, 360, 30.0},
         {"fps=30,"},
         {"fps=30.0"}},
        {"six significant digits",
         {clip(640, 360, 59.94005994, 5, true), clip(640, 360, 23.976023976, 5, true)},
         "libopenh264",
         {640, 360, 59.94005994},
         {"fps=59.9401,"},
         {}},
        {"container length when the stream has none",
         {clip(640, 360, 25, 0, true, 12.5), clip(640, 360, 25, 3, true)},
         "libopenh264",
         {640, 360, 25.0},
         {"trim=duration=12.500000,", "atrim=duration=12.500000,"},
         {}},
        {"no length at all lasts 0.04 s",
         {clip(640, 360, 25, 0, false, 0), clip(640, 360, 25, 3, true)},
         "libopenh264",
         {640, 360, 25.0},
         {"trim=duration=0.040000,", "anullsrc=r=48000:cl=stereo,atrim=duration=0.040000,asetpts=PTS-STARTPTS[a0]"},
         {"[0:a:0]"}},
        {"no clip has sound: still one stereo track",
         {clip(640, 360, 25, 2, false), clip(640, 360, 25, 3, false)},
         "libopenh264",
         {640, 360, 25.0},
         {"anullsrc=r=48000:cl=stereo,atrim=duration=2.000000,asetpts=PTS-STARTPTS[a0]",
          "anullsrc=r=48000:cl=stereo,atrim=duration=3.000000,asetpts=PTS-STARTPTS[a1]",
          ";[v0][a0][v1][a1]concat=n=2:v=1:a=1[vc][ac]"},
         {"aresample"}},
        {"sound is padded then cut to the picture",
         {clip(640, 360, 25, 2, true), clip(640, 360, 25, 3, true)},
         "libopenh264",
         {640, 360, 25.0},
         {"[1:a:0]aresample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo,apad,atrim=duration=3.000000,"
          "asetpts=PTS-STARTPTS[a1]"},
         {"anullsrc"}},
        {"three clips; only the last one's frames get their length back",
         {clip(640, 360, 25, 1, true), clip(640, 360, 25, 1, false), clip(640, 360, 25, 1, true)},
         "libopenh264",
         {640, 360, 25.0},
         {";[v0][a0][v1][a1][v2][a2]concat=n=3:v=1:a=1[vc][ac];", "setpts=PTS-STARTPTS[v0]",
          "setpts=PTS-STARTPTS[v1]", "setpts=PTS-STARTPTS,fps=25[v2]"},
         {}},
        {"the encoder's pixel format ends the graph",
         {clip(640, 360, 25, 1, true), clip(640, 360, 25, 1, true)},
         "h264_qsv",
         {640, 360, 25.0},
         {"[vc]format=nv12[vo]"},
         {"yuv420p"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One segment for each info record, in the same order: the lists belong together by index.
        const auto segs = segs_for(c.infos.size());
        const JoinCommand jc = build_join_cmd(segs, c.infos, QString::fromLatin1(c.enc),
                                              QStringLiteral("/o/x.mp4.part"), QStringLiteral("standard"));
        EXPECT_EQ(jc.geometry, c.geo);
        const QString g = graph_of(jc.command);
        for (const char* piece : c.in_graph)
            EXPECT_TRUE(g.contains(QString::fromUtf8(piece))) << piece << "\n" << g.toStdString();
        for (const char* piece : c.not_in_graph) EXPECT_FALSE(g.contains(QString::fromUtf8(piece))) << piece;
        // Every clip is fitted without stretching, whatever its shape.
        EXPECT_EQ(g.count(QStringLiteral(":force_original_aspect_ratio=decrease,pad=")), qsizetype(c.infos.size()));
        EXPECT_EQ(g.count(QStringLiteral("setsar=1,")), qsizetype(c.infos.size()));
        const QStringList codec = video_codec_args(QString::fromLatin1(c.enc), QStringLiteral("standard"));
        // The codec options must follow directly after the map of the sound. The search compares
        // whole arguments, so the "[ac]" inside the graph text is not mistaken for the map.
        EXPECT_EQ(jc.command.mid(jc.command.indexOf(QStringLiteral("[ac]")) + 1, codec.size()), codec);
        const QString comment = jc.command.at(jc.command.indexOf(QStringLiteral("-metadata")) + 1);
        // The number in the comment follows the clips: the row with three of them must say "3
        // stamped clips".
        EXPECT_TRUE(comment.startsWith(QStringLiteral("comment=%1 stamped clips joined by ").arg(c.infos.size())))
            << comment.toStdString();
    }
}

// The paths given here are relative; the command must carry them with the current folder in front.
// None of them has to exist.
TEST_F(JoinCommandTest, RelativePathsBecomeAbsolute) {
    const QString cwd = QDir::currentPath();
    const std::vector<JoinSegment> segs{seg(QStringLiteral("a_stamped.mp4")),
                                        seg(QStringLiteral("sub/../b_stamped.mp4"))};
    const std::vector<MediaInfo> infos{clip(640, 360, 25, 1, true), clip(640, 360, 25, 1, true)};
    const JoinCommand jc =
        build_join_cmd(segs, infos, CPU_ENCODER, QStringLiteral("out/j.mp4.part"), QStringLiteral("high"));
    // The program is argument 0, eight fixed options take 1 to 8, and "-i" is 9, so the first
    // input is 10. With the next "-i" at 11, the second input is 12.
    EXPECT_EQ(jc.command.at(10), cwd + QStringLiteral("/a_stamped.mp4"));
    // "sub/.." is folded away in the text of the path, so the folder "sub" need not be there.
    EXPECT_EQ(jc.command.at(12), cwd + QStringLiteral("/b_stamped.mp4"));
    EXPECT_EQ(jc.command.last(), cwd + QStringLiteral("/out/j.mp4.part"));
}

// A name outside the known encoders must end in an error that quotes it, before a command is
// handed back.
TEST_F(JoinCommandTest, UnknownEncoderIsRefused) {
    const std::vector<MediaInfo> infos{clip(640, 360, 25, 1, true), clip(640, 360, 25, 1, true)};
    const auto [kind, message] = kf_test::raised([&] {
        build_join_cmd(segs_for(2), infos, QStringLiteral("h264_bogus"), QStringLiteral("/o/x.part"),
                       QStringLiteral("high"));
    });
    EXPECT_EQ(kind, "ValueError");
    EXPECT_EQ(message, QStringLiteral("unknown encoder 'h264_bogus'"));
}

TEST(JoinCommandParts, EvenAndSegmentSeconds) {
    // Fractions are cut before the number is made even: 1919.6 becomes 1919 and then 1918, where
    // rounding would give 1920. Whatever falls below 2, negative numbers included, is raised to 2.
    const std::vector<std::pair<double, std::int64_t>> evens{
        {1919.6, 1918}, {1081, 1080}, {1080, 1080}, {3, 2}, {2, 2}, {1, 2}, {0, 2}, {-5, 2}, {-1080, 2}};
    for (const auto& [x, want] : evens) EXPECT_EQ(_even(x), want) << x;

    // The stream's own length wins over the container's: 7.25 is taken, not 9.0.
    EXPECT_DOUBLE_EQ(_seg_seconds(clip(1, 1, 0, 7.25, false, 9.0)), 7.25);
    EXPECT_DOUBLE_EQ(_seg_seconds(clip(1, 1, 0, 0, false, 12.5)), 12.5);
    EXPECT_DOUBLE_EQ(_seg_seconds(clip(1, 1, 0, 0, false, 0)), 0.04);
    // A stream length of 0.01 s is short but present, so the container's 5 s is not asked for; the
    // result is then raised to the least length, 0.04 s.
    EXPECT_DOUBLE_EQ(_seg_seconds(clip(1, 1, 0, 0.01, false, 5)), 0.04);

    // Six significant digits without closing zeros: 29.97002997 is 29.9700 and so "29.97", and
    // 30.0 is written "30". Lengths, by contrast, keep six decimals and their zeros.
    EXPECT_EQ(detail::join_fps_text(29.97002997), QStringLiteral("29.97"));
    EXPECT_EQ(detail::join_fps_text(30.0), QStringLiteral("30"));
    EXPECT_EQ(detail::join_fps_text(23.976023976), QStringLiteral("23.976"));
    EXPECT_EQ(detail::join_seconds_text(0.04), QStringLiteral("0.040000"));
}

}  // namespace
