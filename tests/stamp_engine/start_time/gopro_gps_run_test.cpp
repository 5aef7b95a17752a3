// test-labels: integration
// The GoPro GPS start through FFmpeg and FFprobe: fake tools that record
// their arguments and end the ways a real one will not on demand, and the
// built tools on a small MOV with a gpmd data track made here.
#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/foundation/state.h"
#include "stamp_engine/start_time/gopro_gps.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

using namespace stamp_engine;

// gtest looks for PrintTo in the namespace of the argument's type. QString is a global type, so
// this has to stand outside the unnamed namespace to be found when a comparison fails.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

using Bytes = std::string;

QString u(const char* text) { return QString::fromUtf8(text); }

std::string utc_text(const std::optional<SysTime>& t) { return t ? date::format("%F %T", *t) : "nothing"; }

// Builds one item with a repeat count of 1: key, type, size, the count as two bytes with the high
// one first, then the data. The outer remainder matters for data that is already a multiple of 4,
// such as the 16 bytes of a GPS time, which would otherwise gain 4 zeros.
Bytes item(const char* key, char type, int size, const Bytes& data) {
    Bytes out(key, 4);
    out += {type, static_cast<char>(size), '\0', '\1'};
    out += data;
    out.append((4 - data.size() % 4) % 4, '\0');
    return out;
}

// A payload with a GPS fix of 3 and the GPS time 2024-05-06 12:34:56.789.
const Bytes PAYLOAD = item("GPSF", 'L', 4, Bytes("\0\0\0\3", 4)) + item("GPSU", 'U', 16, "240506123456.789");

// Shared ground for the fake and the real tools: scratch folders are sent to a place the test can
// list, and a MediaInfo is built with just the facts that gopro_gps_start needs here.
class GoproRun : public ::testing::Test {
protected:
    // The tests put their own tools into detail::TOOLS; without the reset the next test would
    // start with paths from a deleted folder.
    void TearDown() override { reset_tool_caches(); }

    MediaInfo video(const QString& path, std::int64_t gpmd = 3, double f_start = 0.0) {
        MediaInfo m{};
        m.path = path;
        m.f_start = f_start;
        // The hint is the index of the data stream. It comes back as 0:3 in the FFmpeg arguments
        // and as 3 after -select_streams.
        m.hints.set(u("gpmd"), qlonglong(gpmd));
        return m;
    }

    // What the scratch parent holds besides the test's own files.
    QStringList scratch_left() const {
        // Hidden and system entries are included so that a leftover of any kind is seen. An empty
        // list means that the scratch folder was removed.
        return QDir(tmp_.path()).entryList({u("kronoframe_gpmf_*")}, QDir::AllEntries | QDir::Hidden | QDir::System);
    }

    kf_test::TempDir tmp_;
    // Initialised from tmp_, so it must stay declared after it. Members are destroyed in reverse
    // order, so the variable is also put back before the folder goes.
    kf_test::EnvGuard tmpdir_{"TMPDIR", tmp_.path().toStdString()};
};

// Fake tools. FFmpeg records its arguments and its output folder's mode,
// writes `payload` (when given) to its last argument, may leave links and
// folders in the scratch folder, and exits with `ffmpeg_rc`. FFprobe
// records its arguments, prints `probe_out`, then exits 0 or kills itself.
class GoproFake : public GoproRun {
protected:
    // The defaults describe a run that succeeds; each test names only the field it changes.
    struct Setup {
        // No value means that FFmpeg writes no file at all, while empty bytes mean that it writes
        // an empty one. The two are separate failures.
        std::optional<Bytes> payload = PAYLOAD;
        int ffmpeg_rc = 0;
        Bytes probe_out = "0.000000\n";
        // FFprobe still prints its output and then kills itself, so a caller that looked only at
        // the text would take the run for a good one.
        bool probe_crash = false;
        bool litter = false;
    };

    // Writes what the scripts will read, then the scripts, and last registers them as the tools.
    // It may be called again within one test, and later files replace earlier ones.
    void use(const Setup& s) {
        const std::string d = dir_.path().toStdString();
        // Nothing is removed when there is no payload, so a file from an earlier call would still
        // be copied. A test that loops over setups has to delete it in between.
        if (s.payload) kf_test::write_file(dir_.file(u("payload")), *s.payload);
        kf_test::write_file(dir_.file(u("probe.out")), s.probe_out);
        QDir(dir_.path()).mkdir(u("outside"));
        kf_test::write_file(dir_.file(u("outside/keep")), "keep");
        // Leaves three traps in the scratch folder: a link to a folder, a subfolder with a file in
        // it, and in there a link to a file outside.
        const std::string litter = s.litter ? "ln -s \"$d/outside\" \"$out/link\"\n"
                                              "mkdir \"$out/sub\" && echo x > \"$out/sub/f\"\n"
                                              "ln -s \"$d/outside/keep\" \"$out/sub/flink\"\n"
                                            : "";
        // The loop over the arguments leaves the last one, the output path, in a variable, and its
        // parent is the scratch folder. Arguments are recorded one per line, so a path with spaces
        // stays whole.
        const QString ff = kf_test::write_script(
            dir_.file(u("ffmpeg")), "d='" + d + "'\n" +
                                        "printf '%s\\n' \"$@\" > \"$d/ffmpeg.args\"\n"
                                        "for a; do last=$a; done\n"
                                        "out=$(dirname \"$last\")\n"
                                        "stat -c %a \"$out\" > \"$d/mode\"\n"
                                        "[ -f \"$d/payload\" ] && cp \"$d/payload\" \"$last\"\n" +
                                        litter + "exit " + std::to_string(s.ffmpeg_rc));
        const QString fp = kf_test::write_script(
            dir_.file(u("ffprobe")), "d='" + d + "'\n" + "printf '%s\\n' \"$@\" > \"$d/ffprobe.args\"\n" +
                                         "cat \"$d/probe.out\"\n" + (s.probe_crash ? "kill -9 $$\n" : "") +
                                         "exit 0");
        detail::TOOLS.set({ff, fp});
    }

    QStringList ffmpeg_args() const { return kf_test::read_lines(dir_.file(u("ffmpeg.args"))); }
    QStringList ffprobe_args() const { return kf_test::read_lines(dir_.file(u("ffprobe.args"))); }

    kf_test::TempDir dir_;
};

TEST_F(GoproFake, PassesTheCommandLinesInOrder) {
    use({.probe_out = "1.001000\n"});
    const QString clip = dir_.file(u("GX010001.MP4"));
    kf_test::write_file(clip, "x");
    // The GPS time 12:34:56.789 less the packet time of 1.001 seconds is 12:34:55.788.
    EXPECT_EQ(utc_text(gopro_gps_start(video(clip))), "2024-05-06 12:34:55.788000");

    const QStringList ff = ffmpeg_args();
    // Fatal on a wrong count, because index 15 is read below.
    ASSERT_EQ(ff.size(), 16) << ff.join(u(" ")).toStdString();
    EXPECT_EQ(ff.mid(0, 15), (QStringList{u("-hide_banner"), u("-nostdin"), u("-v"), u("error"), u("-y"), u("-i"),
                                          clip, u("-map"), u("0:3"), u("-c"), u("copy"), u("-frames:d"), u("1"),
                                          u("-f"), u("data")}));
    const QFileInfo payload(ff[15]);
    EXPECT_EQ(payload.fileName(), u("gpmf.bin"));
    EXPECT_TRUE(payload.path().startsWith(tmp_.path() + u("/kronoframe_gpmf_"))) << ff[15].toStdString();

    EXPECT_EQ(ffprobe_args(), (QStringList{u("-v"), u("error"), u("-select_streams"), u("3"), u("-read_intervals"),
                                           u("%+#1"), u("-show_entries"), u("packet=pts_time"), u("-of"),
                                           u("csv=p=0"), clip}));
    // The fake noted the mode while it ran; by now the folder is gone and could not be asked.
    EXPECT_EQ(kf_test::read_lines(dir_.file(u("mode"))), QStringList{u("700")}) << "the scratch folder is private";
    EXPECT_EQ(scratch_left(), QStringList());
}

// What is taken off the GPS time is the packet time less the container start, but never less than
// 0. For 3.0 and 1.0 that is 2 seconds, giving 54.789. Missing or unreadable output counts as
// packet time 0, so a container start of -1.5 still takes off 1.5. An infinite time yields no
// start.
TEST_F(GoproFake, PacketTimeLessContainerStart) {
    struct Case {
        const char* probe_out;
        double f_start;
        const char* when;
    };
    const Case cases[] = {
        {"0.000000\n", 0.0, "2024-05-06 12:34:56.789000"},
        {"1.001000\n", 0.0, "2024-05-06 12:34:55.788000"},
        {"3.000000,\n", 1.0, "2024-05-06 12:34:54.789000"},
        {"0.500000\n", 1.0, "2024-05-06 12:34:56.789000"},  // before the container's start: 0
        {"", 2.0, "2024-05-06 12:34:56.789000"},            // no output: max(0, -2)
        {"", -1.5, "2024-05-06 12:34:55.289000"},           // no output: max(0, 1.5)
        {"N/A\n", 0.0, "2024-05-06 12:34:56.789000"},
        {"inf\n", 0.0, "nothing"},
    };
    const QString clip = dir_.file(u("clip.mp4"));
    for (const Case& c : cases) {
        use({.probe_out = c.probe_out});
        EXPECT_EQ(utc_text(gopro_gps_start(video(clip, 3, c.f_start))), c.when) << c.probe_out << c.f_start;
    }
    EXPECT_EQ(scratch_left(), QStringList());
}

// Covers a bad exit, missing or useless output and a tool that cannot start. Every way out must
// give an empty result and still remove the scratch folder.
TEST_F(GoproFake, FailuresGiveNothingAndLeaveNoFolder) {
    struct Case {
        const char* name;
        Setup setup;
    };
    const Case cases[] = {
        {"FFmpeg fails", {.ffmpeg_rc = 1}},
        {"FFmpeg writes no payload", {.payload = std::nullopt}},
        {"an empty payload", {.payload = Bytes()}},
        {"no GPS lock", {.payload = item("GPSF", 'L', 4, Bytes(4, '\0')) + item("GPSU", 'U', 16, "240506123456.789")}},
        {"FFprobe crashes", {.probe_crash = true}},
    };
    for (const Case& c : cases) {
        use(c.setup);
        EXPECT_EQ(utc_text(gopro_gps_start(video(dir_.file(u("clip.mp4"))))), "nothing") << c.name;
        EXPECT_EQ(scratch_left(), QStringList()) << c.name;
        // Clears the payload of this row, so that the row in which FFmpeg writes nothing does not
        // find it.
        QFile::remove(dir_.file(u("payload")));
    }

    detail::TOOLS.set({dir_.file(u("no-such-ffmpeg")), dir_.file(u("no-such-ffprobe"))});
    EXPECT_EQ(utc_text(gopro_gps_start(video(dir_.file(u("clip.mp4"))))), "nothing") << "a tool that cannot start";
    EXPECT_EQ(scratch_left(), QStringList());
}

// The removal has to delete the links themselves and go into real subfolders only. Following
// either link would destroy files outside the scratch folder.
TEST_F(GoproFake, ScratchRemovalNeverFollowsALink) {
    use({.litter = true});
    EXPECT_EQ(utc_text(gopro_gps_start(video(dir_.file(u("clip.mp4"))))), "2024-05-06 12:34:56.789000");
    EXPECT_EQ(scratch_left(), QStringList());
    EXPECT_TRUE(QFileInfo::exists(dir_.file(u("outside/keep")))) << "the link's target survives";
}

// The name starts with a dash, so passed on unchanged it would be read as an option. Both tools
// must get it joined to the current folder.
TEST_F(GoproFake, RelativeNameReachesTheToolsAbsolute) {
    use({});
    kf_test::write_file(dir_.file(u("-clip.mp4")), "x");
    kf_test::ChdirGuard here(dir_.path());
    EXPECT_EQ(utc_text(gopro_gps_start(video(u("-clip.mp4")))), "2024-05-06 12:34:56.789000");
    const QString abs = QDir::current().absolutePath() + u("/-clip.mp4");
    // Index 6, right after -i, is read next.
    ASSERT_GE(ffmpeg_args().size(), 7);
    EXPECT_EQ(ffmpeg_args()[6], abs);
    // The clip is the last of eleven arguments. value() gives an empty string for a shorter list,
    // so a wrong count fails the comparison instead of reading past the end.
    EXPECT_EQ(ffprobe_args().value(10), abs);
}

class GoproReal : public GoproRun {
protected:
    void SetUp() override {
        // Skipping inside SetUp also keeps the test body from running, so a machine without the
        // built tools reports a skip and not a failure.
        if (!QFileInfo(kf_test::built_ffmpeg()).isExecutable() || !QFileInfo(kf_test::built_ffprobe()).isExecutable())
            GTEST_SKIP() << "the built FFmpeg is missing";
        detail::TOOLS.set({kf_test::built_ffmpeg(), kf_test::built_ffprobe()});
    }

    // A one-second clip with a gpmd data track holding one payload.
    void make(const QString& out) {
        const QString payload = dir_.file(u("gpmf.bin"));
        kf_test::write_file(payload, PAYLOAD);
        // The video is mapped first and the payload second, which makes the gpmd track stream 1.
        // It is copied unchanged, so the bytes read back are those of PAYLOAD.
        const auto r = _run({kf_test::built_ffmpeg(), u("-v"), u("error"), u("-y"), u("-nostdin"), u("-f"),
                             u("lavfi"), u("-i"), u("testsrc=size=64x48:rate=25:duration=1"), u("-f"), u("data"),
                             u("-i"), payload, u("-map"), u("0:v"), u("-map"), u("1:d"), u("-c:v"), u("mpeg4"),
                             u("-c:d"), u("copy"), u("-tag:d"), u("gpmd"), u("-f"), u("mov"), out},
                            60);
        // Leaves only this helper, not the calling test, which goes on and then fails on the
        // missing clip as well.
        ASSERT_EQ(r.returncode, 0) << r.stderr.toStdString();
    }

    kf_test::TempDir dir_;
};

// The clip has streams 0 and 1 only. Its one payload belongs to the very start, so nothing is
// taken off the GPS time. A wrong index gives nothing, whether it names the video or no stream.
TEST_F(GoproReal, ReadsTheFirstPayload) {
    const QString clip = dir_.file(u("GX010001.MOV"));
    make(clip);
    EXPECT_EQ(utc_text(gopro_gps_start(video(clip, 1))), "2024-05-06 12:34:56.789000");
    EXPECT_EQ(utc_text(gopro_gps_start(video(clip, 0))), "nothing") << "the video stream holds no GPS time";
    EXPECT_EQ(utc_text(gopro_gps_start(video(clip, 7))), "nothing") << "no such stream";
    EXPECT_EQ(scratch_left(), QStringList());
}

// A relative name that starts with "-" would be an option, and one with a
// ":" a protocol, if the tools were given it as it is.
TEST_F(GoproReal, RelativeNameIsNeverAnOptionOrProtocol) {
    kf_test::ChdirGuard here(dir_.path());
    for (const char* name : {"-y.MOV", "file:x.MOV", "x:clip.MOV"}) {
        // The clip is made through its full path, since the raw name would trip FFmpeg here too.
        // Only the call under test gets the relative name, which resolves because the current
        // folder was changed above.
        make(dir_.file(u(name)));
        EXPECT_EQ(utc_text(gopro_gps_start(video(u(name), 1))), "2024-05-06 12:34:56.789000") << name;
    }
    EXPECT_EQ(scratch_left(), QStringList());
}

}  // namespace
