// test-labels: integration
// The probe on real files made by the built FFmpeg, and on fake FFprobe
// scripts for answers a real FFprobe will not give on demand (a crash, a
// header with values that are no numbers, a count that is cut short).
#include "stamp_engine/probe/probe.h"

#include "stamp_engine/foundation/discovery.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/foundation/state.h"
#include "support/fake_tools.h"
#include "support/full_temp_folder.h"
#include "support/test_support.h"

#include <QFile>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using namespace stamp_engine;
using kf_test::raised;

namespace {

QString L(const char* s) { return QString::fromUtf8(s); }

// Reads byte for byte, with no newline or text conversion, so binary fixtures can be copied and
// cut. A file that cannot be opened gives an empty string, not an error.
std::string read_bytes(const QString& path) {
    std::ifstream in(fs_path(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncates first, so writing an existing fixture again replaces it whole. The length comes from
// the std::string, so zero bytes in the data are kept.
void write_bytes(const QString& path, const std::string& bytes) {
    std::ofstream out(fs_path(path), std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Both tools are needed: ffmpeg makes the fixtures and ffprobe reads them. With either one missing
// the suite builds nothing and its tests are skipped.
bool tools_built() {
    return QFile::exists(kf_test::built_ffmpeg()) && QFile::exists(kf_test::built_ffprobe());
}

void use_built_tools() { detail::TOOLS.set({kf_test::built_ffmpeg(), kf_test::built_ffprobe()}); }

// One probe of a raw elementary stream: the rate the user set, and the
// rate and its source that the probe should settle on.
struct RawCase {
    const char* file;
    // UserFps{} stands for "the user set nothing". The tables also pass a number (29.97) and text
    // ("50"), as the probe must take both forms.
    UserFps user;
    QString fps_str;
    QString source;
};

// Only the head of the note, because its end depends on the decoder delay. Tests append the delay
// part for a full match or check with startsWith.
const QString PTS_NOTE_HEAD = L(
    "This file's frames carry no presentation times (common in AVI with B-frames, and in damaged "
    "files): frame times are taken from the decoding order");

}  // namespace

// Tests on fixtures that are encoded once for the whole suite and then shared. Tests also put
// copies of their own into the same folder, so a new test must not reuse or overwrite the name of
// a shared fixture.
class Probe : public ::testing::Test {
protected:
    // Without the tools dir_ stays null, which is the sign SetUp looks for. The order matters
    // further down: the rotated copy needs plain.mp4, cover.m4a and pic.dat need pic.jpg, and
    // cut.mp4 needs whole.mp4.
    static void SetUpTestSuite() {
        if (!tools_built()) return;
        dir_ = std::make_unique<kf_test::TempDir>();
        use_built_tools();
        const QString src = L("testsrc=size=64x48:rate=25");
        // A plain H.264 MP4 with a short audio track, and its copy with a
        // display rotation of 90 degrees.
        ff({L("-f"), L("lavfi"), L("-i"), src, L("-f"), L("lavfi"), L("-i"), L("sine=r=8000:d=0.2"),
            L("-frames:v"), L("5"), L("-c:v"), L("libopenh264"), L("-c:a"), L("aac"), f("plain.mp4")});
        // The rotation is an input option, so it stands before -i. With -c copy the pictures stay
        // coded as 64x48 and only the display rotation is added, which is why the probe must
        // report 64x48 coded but 48x64 shown.
        ff({L("-display_rotation"), L("90"), L("-i"), f("plain.mp4"), L("-c"), L("copy"), f("rot.mp4")});
        // ilme and ildct turn on interlaced motion estimation and DCT, and -top 1 puts the top
        // field first, so the stream should be reported as "tt".
        ff({L("-f"), L("lavfi"), L("-i"), src, L("-frames:v"), L("6"), L("-c:v"), L("mpeg2video"), L("-flags"),
            L("+ilme+ildct"), L("-top"), L("1"), f("inter.ts")});
        // The DV encoder takes only fixed picture shapes; 720x576 at 25 fps in yuv420p is the PAL
        // one.
        ff({L("-f"), L("lavfi"), L("-i"), L("testsrc=size=720x576:rate=25"), L("-frames:v"), L("3"), L("-c:v"),
            L("dvvideo"), L("-pix_fmt"), L("yuv420p"), f("pal.dv")});
        // -bf 2 allows two B-frames in a row. These are stored out of display order, and AVI has
        // no field for presentation times, so the probe finds them missing.
        ff({L("-f"), L("lavfi"), L("-i"), src, L("-frames:v"), L("10"), L("-c:v"), L("mpeg4"), L("-bf"), L("2"),
            f("bframes.avi")});
        ff({L("-f"), L("lavfi"), L("-i"), src, L("-frames:v"), L("5"), L("-c:v"), L("libopenh264"), f("plain.h264")});
        // H.264 counts two ticks for each frame, so a tick rate of 60000/1001 means 30000/1001
        // fps, about 29.97. The frames themselves come from a 25 fps source, so reading 30000/1001
        // proves that the header was used.
        ff({L("-f"), L("lavfi"), L("-i"), src, L("-frames:v"), L("5"), L("-c:v"), L("libopenh264"), L("-bsf:v"),
            L("h264_metadata=tick_rate=60000/1001"), f("timed.h264")});
        ff({L("-f"), L("lavfi"), L("-i"), src, L("-frames:v"), L("4"), L("-c:v"), L("mjpeg"), L("-f"), L("mjpeg"),
            f("clip.mjpeg")});
        ff({L("-f"), L("lavfi"), L("-i"), src, L("-frames:v"), L("1"), L("-c:v"), L("mjpeg"), f("pic.jpg")});
        ff({L("-f"), L("lavfi"), L("-i"), src, L("-frames:v"), L("3"), L("-c:v"), L("gif"), f("anim.gif")});
        ff({L("-f"), L("lavfi"), L("-i"), L("sine=r=8000:d=0.2"), L("-c:a"), L("aac"), f("audio.m4a")});
        // The picture becomes a PNG stream flagged attached_pic. To FFprobe it is a video stream
        // like others, so only the flag tells the probe that this file is audio with a cover.
        ff({L("-f"), L("lavfi"), L("-i"), L("sine=r=8000:d=0.2"), L("-i"), f("pic.jpg"), L("-map"), L("0"), L("-map"),
            L("1"), L("-c:a"), L("aac"), L("-c:v"), L("png"), L("-disposition:v"), L("attached_pic"), f("cover.m4a")});
        ff({L("-f"), L("lavfi"), L("-i"), src, L("-frames:v"), L("10"), L("-c:v"), L("mpeg4"), f("whole.mp4")});

        // The same JPEG bytes under a name that is no photo extension: the file passes by the
        // photo prober and must be recognised as a still picture from FFprobe's answer.
        write_bytes(f("pic.dat"), read_bytes(f("pic.jpg")));
        const std::string mp4 = read_bytes(f("whole.mp4"));
        // FFmpeg writes the MP4 index at the end by default, so keeping only the front loses it.
        // At most half the file is kept: 5000 bytes would give 600, 1000 bytes would give 500.
        write_bytes(f("cut.mp4"), mp4.substr(0, std::min<std::size_t>(600, mp4.size() / 2)));
        write_bytes(f("empty.mp4"), "");
        write_bytes(f("notes.txt"), "Hello, this is a plain text file.\nIt has two lines.\n");
        std::string ansi;
        for (int i = 0; i < 50; ++i) ansi += "\x1b[0m\x1b[1;31mHello\x1b[0m\r\n";
        write_bytes(f("art.txt"), ansi);  // ANSI art: FFmpeg's text reader takes it
        std::string junk;
        // Fifty times nine letters, 450 bytes that are neither empty nor in a known format.
        for (int i = 0; i < 50; ++i) junk += "KRONOJUNK";
        write_bytes(f("junk.bin"), junk);
    }

    static void TearDownTestSuite() {
        dir_.reset();
        reset_tool_caches();
    }

    // A skip here keeps the test body from running, so f() never meets a null dir_. The tools are
    // set again for each test because some tests install a wrapper or paths that do not exist, and
    // TearDown resets the caches.
    void SetUp() override {
        if (!dir_) GTEST_SKIP() << "the built FFmpeg is missing";
        use_built_tools();
    }
    // The photo probers set by the tests hold references to local variables of the test body.
    // Taking the prober out here keeps a later test from calling one whose variables are gone.
    void TearDown() override {
        set_photo_prober({});
        reset_tool_caches();
    }

    // Builds the path only; the file need not exist. Some tests rely on that to name a missing
    // file or a new one. dir_ must be set.
    static QString f(const char* name) { return dir_->file(L(name)); }

    // Each prepend goes to the front, so the command reads in the reverse of these lines: ffmpeg
    // -nostdin -v error -y, then the caller's arguments. -nostdin keeps FFmpeg from waiting on the
    // terminal, and -y lets it overwrite. A failed ASSERT_EQ returns from this helper only, with
    // the command line and FFmpeg's own words in the message.
    static void ff(QStringList args) {
        args.prepend(L("-y"));
        args.prepend(L("error"));
        args.prepend(L("-v"));
        args.prepend(L("-nostdin"));
        args.prepend(kf_test::built_ffmpeg());
        const auto r = _run(args, 60);
        ASSERT_EQ(r.returncode, 0) << args.join(L(" ")).toStdString() << "\n" << r.stderr.toStdString();
    }

    // Runs a program that makes a fixture this FFmpeg cannot encode.
    static void run_tool(const QStringList& args) {
        const auto r = _run(args, 60);
        ASSERT_EQ(r.returncode, 0) << args.join(L(" ")).toStdString() << "\n" << r.stderr.toStdString();
    }

    // Static, so the encoding is paid for once per suite and not once per test. Null means that
    // the built tools are missing.
    static std::unique_ptr<kf_test::TempDir> dir_;
};

std::unique_ptr<kf_test::TempDir> Probe::dir_;

// A good video probed while the temporary folder is full: FFprobe's report
// is lost, and the error says so instead of "no video stream".
TEST_F(Probe, AFullTemporaryFolderIsNamedNeverTakenForTheFile) {
    // Every expected outcome is turned into a string, so one comparison outside can tell a wrong
    // success from a wrong error. An empty result means that the full folder could not be set up,
    // which skips the test. Handlers are tried in order, so TempFolderFull must stand before the
    // general Error.
    const auto got = kf_test::in_full_temp_folder([] {
        try {
            probe(f("plain.mp4"));
            return std::string("probed");
        } catch (const TempFolderFull& e) {
            // "The temporary folder /" is exactly 22 characters long. The rest is cut off because
            // the folder's path differs between machines.
            return std::string(e.kind()) + ": " + e.message().left(22).toStdString();
        } catch (const Error& e) {
            return std::string(e.kind()) + ": " + e.message().toStdString();
        }
    });
    if (!got) GTEST_SKIP() << "no private tmpfs can be mounted here";
    EXPECT_EQ(*got, "TempFolderFull: The temporary folder /");
}

TEST_F(Probe, Mp4WithRotationAudioTagsAndHints) {
    const MediaInfo m = probe(f("rot.mp4"));
    struct stat st{};
    ASSERT_EQ(::stat(fs_encode(f("rot.mp4")).c_str(), &st), 0);
    EXPECT_EQ(m.path, f("rot.mp4"));
    EXPECT_EQ(m.fmt_name, L("mov,mp4,m4a,3gp,3g2,mj2"));
    EXPECT_EQ(m.fmt_long, L("QuickTime / MOV"));
    EXPECT_EQ(m.rotation, 90);
    EXPECT_EQ(m.coded_width, 64);
    EXPECT_EQ(m.coded_height, 48);
    // A quarter turn swaps the sides: 64x48 as coded is shown as 48x64.
    EXPECT_EQ(m.width, 48);
    EXPECT_EQ(m.height, 64);
    EXPECT_EQ(m.vcodec, L("h264"));
    EXPECT_EQ(m.v_index, 0);
    EXPECT_DOUBLE_EQ(m.fps, 25.0);
    EXPECT_EQ(m.fps_str, L("25/1"));
    EXPECT_EQ(m.nb_frames, 5);
    // Five frames at 25 fps last 0.2 s. The margin of 0.03 s is less than one frame (0.04 s), so a
    // duration wrong by a whole frame still fails.
    EXPECT_NEAR(m.duration, 0.2, 0.03);
    EXPECT_EQ(m.duration_source, L("container"));
    EXPECT_DOUBLE_EQ(m.header_duration, m.duration);
    EXPECT_GT(m.v_duration, 0.0);
    EXPECT_TRUE(m.raw.isEmpty());
    EXPECT_TRUE(m.fps_source.isEmpty());
    EXPECT_FALSE(m.pts_missing);
    EXPECT_EQ(m.field_order, L("progressive"));
    EXPECT_TRUE(m.probe_notes.isEmpty());
    EXPECT_EQ(m.pix_fmt, L("yuv420p"));
    EXPECT_EQ(m.bit_depth, 8);
    ASSERT_EQ(m.audio.size(), 1u);
    // Stream index 1, AAC, one channel, 8000 Hz: the sine track that came second in plain.mp4.
    EXPECT_EQ(m.audio[0], (AudioStream{1, L("aac"), 1, 8000}));
    EXPECT_TRUE(m.dropped.isEmpty());
    EXPECT_EQ(m.tags.count(L("major_brand")), 1u);
    EXPECT_EQ(m.tags.count(L("handler_name")), 1u);  // from the video stream
    EXPECT_EQ(m.size, static_cast<std::int64_t>(st.st_size));
    // A double near 1.7e9 seconds has steps of about 0.24 microseconds, so the nanoseconds of
    // st_mtim cannot be kept in full. Hence a tolerance of one microsecond and no exact match.
    EXPECT_NEAR(m.mtime, static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9, 1e-6);
    EXPECT_EQ(m.hints.value(L("handlers")).toStringList(), QStringList({L("VideoHandler"), L("SoundHandler")}));
    EXPECT_EQ(m.hints.value(L("fmt_name")).toString(), m.fmt_name);
    EXPECT_FALSE(m.hints.contains(L("gpmd")));
}

TEST_F(Probe, OrdinaryMp4RunsFfprobeTwiceAndNamesTheFileByItsAbsolutePath) {
    kf_test::TempDir tools;
    const QString log = tools.file(L("runs.log"));
    // The wrapper adds one line to the log for each run and then becomes the built FFprobe. "$*"
    // joins the arguments into that one line; "$@" hands them on separately, so names with spaces
    // stay whole. With exec the output and exit status are FFprobe's own.
    const QString wrapper = kf_test::write_script(
        tools.file(L("ffprobe")),
        "printf '%s\\n' \"$*\" >> '" + log.toStdString() + "'\nexec '" + kf_test::built_ffprobe().toStdString() + "' \"$@\"");
    detail::TOOLS.set({kf_test::built_ffmpeg(), wrapper});
    // A name that begins with "-" and holds ":" stays a plain file name.
    const QString odd = f("-clip:one.mp4");
    std::filesystem::copy_file(fs_path(f("plain.mp4")), fs_path(odd), std::filesystem::copy_options::overwrite_existing);
    {
        kf_test::ChdirGuard here(dir_->path());
        // FFprobe would take a leading "-" for an option and "clip:" for a protocol. An absolute
        // path starts with "/", which rules out both readings.
        const MediaInfo m = probe(L("-clip:one.mp4"));
        EXPECT_EQ(m.path, odd);
        EXPECT_EQ(m.nb_frames, 5);
    }
    const QStringList runs = QString::fromStdString(read_bytes(log)).split(L("\n"), Qt::SkipEmptyParts);
    // One run reads the header and only one more follows. A change that adds a further FFprobe run
    // for ordinary files fails here.
    ASSERT_EQ(runs.size(), 2) << runs.join(L(" | ")).toStdString();
    EXPECT_EQ(runs[0], L("-v error -print_format json -show_format -show_streams ") + odd);
    EXPECT_TRUE(runs[1].endsWith(L(" ") + odd)) << runs[1].toStdString();
}

TEST_F(Probe, RelativePathsAreMadeAbsoluteAndNonUtf8NamesWork) {
    // A lone byte 0xE9 is "é" in Latin-1 but not valid UTF-8, so the name goes through fs_decode
    // and not through L(). The space after it also ends the hex escape, which would otherwise
    // swallow following hex digits.
    const QString latin1 = dir_->path() + L("/") + fs_decode("caf\xe9 clip.mp4");
    std::filesystem::copy_file(fs_path(f("plain.mp4")), fs_path(latin1), std::filesystem::copy_options::overwrite_existing);
    kf_test::ChdirGuard here(dir_->path());
    // There is no folder "sub" here, so the path only works if ".." is resolved as text before the
    // file is opened.
    EXPECT_EQ(probe(fs_decode("./sub/../caf\xe9 clip.mp4")).path, latin1);
    EXPECT_EQ(_abspath(L("a/./b/../c.mp4")), dir_->path() + L("/a/c.mp4"));
    EXPECT_EQ(_abspath(L("/x//y/")), L("/x/y"));
}

TEST_F(Probe, InterlacedMpeg2AndDv) {
    // Starts with the bracket that closes "(top field first" or "(bottom field first" in the head
    // of the note.
    const QString tail = L("): deinterlaced automatically (Deinterlace: Automatic) so moving edges don't show combing.");
    const MediaInfo mpg = probe(f("inter.ts"));
    EXPECT_EQ(mpg.vcodec, L("mpeg2video"));
    EXPECT_EQ(mpg.fmt_name, L("mpegts"));
    EXPECT_GT(mpg.f_start, 1.0);  // the muxer's usual delay
    // The file's clock starts after 1 s, yet the first frame's offset is 0: the offset is counted
    // from the file's start and not from zero.
    EXPECT_DOUBLE_EQ(mpg.first_frame_offset(), 0.0);
    EXPECT_EQ(mpg.field_order, L("tt"));
    EXPECT_TRUE(mpg.interlaced());
    EXPECT_EQ(mpg.probe_notes, QStringList({L("Interlaced video (top field first") + tail}));
    // FFprobe calls DV's field order "unknown"; the first frame tells.
    const MediaInfo dv = probe(f("pal.dv"));
    EXPECT_EQ(dv.fmt_name, L("dv"));
    EXPECT_EQ(dv.width, 720);
    EXPECT_EQ(dv.height, 576);
    EXPECT_EQ(dv.field_order, L("bb"));
    EXPECT_EQ(dv.probe_notes, QStringList({L("Interlaced video (bottom field first") + tail}));
}

TEST_F(Probe, AviWithBFramesHasNoPresentationTimes) {
    const MediaInfo m = probe(f("bframes.avi"));
    EXPECT_EQ(m.fmt_name, L("avi"));
    EXPECT_TRUE(m.pts_missing);
    // One frame at 25 fps lasts 1/25 s = 0.04 s, the same 40 ms that the note names.
    EXPECT_NEAR(m.pts_offset, 0.04, 1e-6);
    EXPECT_EQ(m.probe_notes, QStringList({PTS_NOTE_HEAD + L(", and FFmpeg's 40 ms decoder delay is taken off the clock.")}));
    EXPECT_DOUBLE_EQ(m.fps, 25.0);
}

TEST_F(Probe, RawH264IsTimedByItsFrameCount) {
    // The rows fix the order of preference: the user's rate beats the one in the stream, and 25
    // fps is assumed only when both are missing. A user's 29.97 becomes the exact fraction
    // 30000/1001.
    const RawCase cases[] = {
        {"plain.h264", UserFps{}, L("25/1"), L("assumed")},
        {"plain.h264", 29.97, L("30000/1001"), L("user")},
        {"timed.h264", UserFps{}, L("30000/1001"), L("stream")},
        {"timed.h264", L("50"), L("50/1"), L("user")},
    };
    for (const auto& c : cases) {
        const MediaInfo m = probe(f(c.file), c.user);
        EXPECT_EQ(m.fmt_name, L("h264")) << c.file;
        EXPECT_EQ(m.raw, L("h264")) << c.file;
        EXPECT_EQ(m.fps_str, c.fps_str) << c.file;
        EXPECT_EQ(m.fps_source, c.source) << c.file;
        EXPECT_EQ(m.nb_frames, 5) << c.file;
        // The length is the frame count divided by the chosen rate: 5 frames last 0.2 s at 25 fps,
        // but 0.1 s when the user sets 50.
        EXPECT_DOUBLE_EQ(m.duration, 5.0 / m.fps) << c.file;
        EXPECT_EQ(m.duration_source, QString::number(5) + L(" frames at ") + c.fps_str +
                                         L(" fps (raw stream - no timestamps in the file)"));
        // A stream without timestamps is not tested for them.
        EXPECT_FALSE(m.pts_missing) << c.file;
        EXPECT_EQ(m.f_start, 0.0);
        EXPECT_EQ(m.v_start, 0.0);
        EXPECT_EQ(m.header_duration, 0.0);
        EXPECT_EQ(m.v_duration, 0.0);
        EXPECT_EQ(m.probe_notes.size(), c.source == L("assumed") ? 1 : 0) << c.file;
        // These options go before the input. -r must carry the rate that the duration was worked
        // out from, or FFmpeg would time the frames by a different clock than the probe reported.
        EXPECT_EQ(m.in_args(), QStringList({L("-f"), L("h264"), L("-r"), c.fps_str}));
    }
}

// This FFmpeg has no HEVC encoder: x265 encodes a y4m file it writes.
TEST_F(Probe, RawHevcIsTimedByItsFrameCount) {
    const QString x265 = QStandardPaths::findExecutable(L("x265"));
    if (x265.isEmpty()) GTEST_SKIP() << "x265 is not on PATH";
    ff({L("-f"), L("lavfi"), L("-i"), L("testsrc=size=64x64:rate=30000/1001"), L("-frames:v"), L("5"), L("-pix_fmt"),
        L("yuv420p"), f("ntsc.y4m")});
    // x265 writes the input's rate into the stream's headers unless told not to.
    run_tool({x265, L("--log-level"), L("error"), L("--input"), f("ntsc.y4m"), L("--output"), f("ntsc clip.hevc")});
    // The same pictures with no rate in the headers. They were made at 30000/1001, so the expected
    // 25/1 can only come from the fallback.
    run_tool({x265, L("--log-level"), L("error"), L("--no-vui-timing-info"), L("--input"), f("ntsc.y4m"), L("--output"),
              f("untimed clip.hevc")});
    const RawCase cases[] = {
        {"ntsc clip.hevc", UserFps{}, L("30000/1001"), L("stream")},
        {"ntsc clip.hevc", L("50"), L("50/1"), L("user")},
        {"untimed clip.hevc", UserFps{}, L("25/1"), L("assumed")},
    };
    const QStringList assumed_note{
        L("Raw video stream with no frame rate recorded in it: 25 fps assumed. Set the camera's real frame rate, "
          "otherwise the clock runs too fast or too slow.")};
    for (const auto& c : cases) {
        const MediaInfo m = probe(f(c.file), c.user);
        EXPECT_EQ(m.fmt_name, L("hevc")) << c.file;
        EXPECT_EQ(m.raw, L("hevc")) << c.file;
        EXPECT_EQ(m.vcodec, L("hevc")) << c.file;
        EXPECT_EQ(m.width, 64) << c.file;
        EXPECT_EQ(m.height, 64) << c.file;
        EXPECT_EQ(m.fps_str, c.fps_str) << c.file;
        EXPECT_EQ(m.fps_source, c.source) << c.file;
        EXPECT_EQ(m.nb_frames, 5) << c.file;
        EXPECT_DOUBLE_EQ(m.duration, 5.0 / m.fps) << c.file;
        EXPECT_EQ(m.duration_source, L("5 frames at ") + c.fps_str + L(" fps (raw stream - no timestamps in the file)"));
        // FFprobe calls the field order "unknown"; the first frame tells.
        EXPECT_EQ(m.field_order, L("progressive")) << c.file;
        EXPECT_EQ(m.probe_notes, c.source == L("assumed") ? assumed_note : QStringList()) << c.file;
        EXPECT_EQ(m.in_args(), QStringList({L("-f"), L("hevc"), L("-r"), c.fps_str}));
    }
}

// A cover picture is no moving picture: an MP3 with one is audio only.
TEST_F(Probe, Mp3WithCoverArtIsAudioOnly) {
    // This FFmpeg has no MP3 encoder: lame encodes a wav file it writes.
    const QString lame = QStandardPaths::findExecutable(L("lame"));
    if (lame.isEmpty()) GTEST_SKIP() << "lame is not on PATH";
    ff({L("-f"), L("lavfi"), L("-i"), L("sine=r=8000:d=0.3"), f("tone.wav")});
    run_tool({lame, L("--quiet"), f("tone.wav"), f("tone only.mp3")});
    ff({L("-f"), L("lavfi"), L("-i"), L("testsrc=size=64x48"), L("-frames:v"), L("1"), L("-c:v"), L("png"),
        f("front.png")});
    // -map 0:a takes just the sound and 1:v the picture, both copied as they are. The attached_pic
    // flag makes the picture a cover and not a one-frame video track.
    ff({L("-i"), f("tone only.mp3"), L("-i"), f("front.png"), L("-map"), L("0:a"), L("-map"), L("1:v"), L("-c"),
        L("copy"), L("-id3v2_version"), L("3"), L("-metadata:s:v"), L("comment=Cover (front)"), L("-disposition:v"),
        L("attached_pic"), f("tone with cover.mp3")});
    // The fixture must really hold the picture, or the refusal proves nothing.
    const auto streams = _run({kf_test::built_ffprobe(), L("-v"), L("error"), L("-show_entries"),
                               L("stream=codec_type:stream_disposition=attached_pic"), L("-of"), L("csv=p=0"),
                               f("tone with cover.mp3")},
                              60);
    // p=0 drops the section name, so each line is the stream type followed by its attached_pic
    // flag: 0 for the sound, 1 for the cover.
    EXPECT_EQ(streams.stdout.split(L("\n"), Qt::SkipEmptyParts), QStringList({L("audio,0"), L("video,1")}));
    for (const char* file : {"tone only.mp3", "tone with cover.mp3"}) {
        EXPECT_EQ(raised([&] { probe(f(file)); }),
                  std::make_pair(std::string("NotAVideo"), L("This file has no video stream (it is audio only).")))
            << file;
    }
}

TEST_F(Probe, MotionJpegStreamsAndAnimatedGifAreVideos) {
    const MediaInfo mjpeg = probe(f("clip.mjpeg"));
    EXPECT_EQ(mjpeg.raw, L("mjpeg"));
    EXPECT_EQ(mjpeg.nb_frames, 4);
    EXPECT_EQ(mjpeg.fps_source, L("assumed"));
    const MediaInfo gif = probe(f("anim.gif"));
    EXPECT_EQ(gif.fmt_name, L("gif"));
    // A GIF stores its own frame delays, so it is not treated as a raw stream and needs no assumed
    // rate, unlike the MJPEG stream above.
    EXPECT_TRUE(gif.raw.isEmpty());
    EXPECT_EQ(gif.vcodec, L("gif"));
}

TEST_F(Probe, RefusalsOfRealFiles) {
    struct Case {
        const char* file;
        std::string kind;
        QString message;
    } cases[] = {
        {"audio.m4a", "NotAVideo", L("This file has no video stream (it is audio only).")},
        {"cover.m4a", "NotAVideo", L("This file has no video stream (it is audio only).")},
        {"art.txt", "NotAVideo", L("This is a text file, not a video.")},
        {"notes.txt", "NotAVideo", L("Not a video FFmpeg can read (an unknown format, not a video, or badly damaged).")},
        {"junk.bin", "NotAVideo", L("Not a video FFmpeg can read (an unknown format, not a video, or badly damaged).")},
        {"empty.mp4", "NotAVideo", L("The file is empty (0 bytes).")},
        {"pic.dat", "NotAVideo", L("This is a still picture, not a video.")},
        {"cut.mp4", "ValueError",
         L("This MP4/MOV was never finished - the recording was interrupted (battery, crash, card removed), so its "
           "index (the 'moov atom') is missing. It can't be read as it is: it needs a repair tool that rebuilds the "
           "index from a good file made by the same camera.")},
    };
    for (const auto& c : cases) {
        const auto [kind, message] = raised([&] { probe(f(c.file)); });
        EXPECT_EQ(kind, c.kind) << c.file;
        EXPECT_EQ(message, c.message) << c.file;
    }
    // raised() gives back only the kind and the message, but here the errno counts as well, so the
    // exception is caught by hand. ADD_FAILURE is needed because a probe that throws nothing would
    // otherwise pass.
    try {
        probe(f("no-such-file.mp4"));
        ADD_FAILURE() << "a missing file was probed";
    } catch (const FileNotFoundError& e) {
        EXPECT_EQ(e.errno_value(), ENOENT);
    }
}

TEST_F(Probe, ToolErrorComesBeforeTheEmptyFileRefusal) {
    kf_test::TempDir nowhere;
    // SetUp has already stored the built tools. They must be forgotten first, or the empty folder
    // and PATH below would not be searched at all.
    reset_tool_caches();
    detail::set_app_dir_for_test(nowhere.path());
    kf_test::EnvGuard path("PATH", nowhere.path().toStdString());
    const auto [kind, message] = raised([&] { probe(f("empty.mp4")); });
    // Put back before the check, since this setting lies outside the fixture. raised() has turned
    // the exception into values, so this line is reached even though the probe failed.
    detail::set_app_dir_for_test(std::nullopt);
    // Either kind means that the search for tools failed. NotAVideo would show that the empty file
    // was judged first.
    EXPECT_TRUE(kind == "FileNotFoundError" || kind == "CodecMissing") << kind << ": " << message.toStdString();
}

TEST_F(Probe, PhotosGoToThePhotoProberWithoutFfprobe) {
    // Tools that cannot start: any FFprobe run would fail the probe.
    detail::TOOLS.set({L("/nonexistent/ffmpeg"), L("/nonexistent/ffprobe")});
    // No file IMG_0001.JPG exists, so the refusal comes from the name alone. The capital letters
    // also show that case does not matter.
    EXPECT_EQ(raised([&] { probe(f("IMG_0001.JPG")); }),
              std::make_pair(std::string("NotAVideo"), L("Photos are not supported in this build.")));

    QStringList asked;
    set_photo_prober([&](const QString& abs) {
        asked << abs;
        MediaInfo m{abs, 0.0, 4, 3, 4, 3, 0, 0.0, {}, L("jpeg"), 0, 0.0, 0.0, 1};
        m.fmt_name = L("photo");
        return m;
    });
    kf_test::ChdirGuard here(dir_->path());
    const MediaInfo m = probe(L("IMG_0001.JPG"));
    // The probe was given a relative name, but the prober must receive the absolute path, and
    // exactly once.
    EXPECT_EQ(asked, QStringList({f("IMG_0001.JPG")}));
    EXPECT_EQ(m.fmt_name, L("photo"));
    EXPECT_EQ(m.path, f("IMG_0001.JPG"));
    EXPECT_EQ(m.width, 4);

    // A photo prober's refusal is the probe's own.
    set_photo_prober([](const QString&) -> MediaInfo { throw NotAVideo(L("The file is empty (0 bytes).")); });
    EXPECT_EQ(raised([&] { probe(L("x.heic")); }).second, L("The file is empty (0 bytes)."));

    // Only the extension counts, and a leading dot starts none: these reach
    // FFprobe, which cannot start here.
    asked.clear();
    // Throws NotAVideo, so a name wrongly sent here gives another kind than the FileNotFoundError
    // that comes from the FFprobe path that does not exist.
    set_photo_prober([&](const QString& abs) -> MediaInfo {
        asked << abs;
        throw NotAVideo(L("photo"));
    });
    // Both files must exist: a missing file raises FileNotFoundError too, and the check below
    // could not tell the two causes apart.
    write_bytes(f(".png"), "x");
    write_bytes(f("photo.png.mp4"), "x");
    for (const char* name : {".png", "photo.png.mp4"}) EXPECT_EQ(raised([&] { probe(L(name)); }).first, "FileNotFoundError") << name;
    EXPECT_TRUE(asked.isEmpty());
}

// The extension runs from the last dot of the last component and is lowercased: "x.tar.gz" gives
// ".gz" and "x." gives ".". Leading dots start none, so ".jpg" and "..jpg" give nothing while
// ".x.PNG" gives ".png". A dot in a folder name does not count.
TEST(ProbeNames, ExtensionOfTheLastComponent) {
    struct Case {
        const char* path;
        const char* ext;
    } cases[] = {
        {"/a/b/IMG.JPG", ".jpg"}, {"/a/b.jpg/clip", ""},   {"/a/.jpg", ""},      {"/a/..jpg", ""},
        {"/a/x.tar.gz", ".gz"},   {"/a/x.", "."},         {"/a/.x.PNG", ".png"}, {"clip", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(extension_of(L(c.path)), L(c.ext)) << c.path;
}

// ---- fake FFprobe ----

class ProbeWithFakeTools : public ::testing::Test {
protected:
    // header: the JSON the header run prints (exit 0). rest: shell lines run
    // for every other FFprobe call, with "$*" the arguments.
    void fake(const std::string& header, const std::string& rest = "exit 0", int header_rc = 0,
              const std::string& header_err = "") {
        // The JSON and the error text go into files that the script prints with cat, so their
        // quotes and brackets never pass through the shell's own quoting.
        kf_test::write_file(tools_.file(L("header.json")), header);
        kf_test::write_file(tools_.file(L("header.err")), header_err);
        const std::string d = tools_.path().toStdString();
        // A negative status: the header run ends by that signal.
        const std::string end = header_rc < 0 ? "kill " + std::to_string(header_rc) + " $$" : "exit " + std::to_string(header_rc);
        // The header run is known by -show_format and ends inside its branch, so rest is reached
        // by the other calls only. rest is pasted in as shell text and must bring its own exit.
        const QString probe_script = kf_test::write_script(
            tools_.file(L("ffprobe")),
            "case \"$*\" in\n"
            "  *-show_format*) cat '" + d + "/header.json'; cat '" + d + "/header.err' >&2; " + end + ";;\n"
            "esac\n" + rest);
        const QString mpeg = kf_test::write_script(tools_.file(L("ffmpeg")), "exit 0");
        detail::TOOLS.set({mpeg, probe_script});
        // Some bytes are needed, or the refusal of empty files could answer in place of the case
        // under test. What they say does not matter, as the fake FFprobe never reads them.
        media_ = kf_test::write_file(tools_.file(L("clip.bin")), "not empty");
    }
    void TearDown() override { reset_tool_caches(); }

    kf_test::TempDir tools_;
    QString media_;
};

// Each row pairs one way for the header run to end with the refusal it must give. The same cut
// JSON gives a plain ValueError after exit 0 but the signal's message after -9, so how the run
// ended counts before its output. A long complaint is cut to 157 characters plus "...", 160 in
// all.
TEST_F(ProbeWithFakeTools, HeaderRunFailuresAndOddOutput) {
    struct Case {
        const char* what;
        std::string header;
        int rc;
        std::string err;
        std::string kind;
        QString message;
    } cases[] = {
        {"empty output", "", 0, "", "NotAVideo", L("This file has no video stream.")},
        {"not JSON", "{\"streams\": [", 0, "", "ValueError", {}},
        {"failure in own words", "", 1, "  clip.bin: Permission denied\n", "ValueError",
         L("Can't read this file as a video: FFprobe could not read it (FFprobe said: clip.bin: Permission "
           "denied). Check that the file is complete and that it can be opened, then try again.")},
        {"failure naming the file", "", 1, "[mov,mp4 @ 0x55d0c0ffee00] error reading header\n" + media_.toStdString() +
         ": Operation not permitted\n", "ValueError",
         L("Can't read this file as a video: FFprobe could not read it (FFprobe said: error reading header). Check "
           "that the file is complete and that it can be opened, then try again.")},
        {"long failure", "", 1, std::string(1000, 'e'), "ValueError",
         L("Can't read this file as a video: FFprobe could not read it (FFprobe said: ") +
             QString(157, QLatin1Char('e')) +
             L("...). Check that the file is complete and that it can be opened, then try again.")},
        {"killed", "", -9, "", "ValueError",
         L("Can't read this file as a video: FFprobe stopped unexpectedly (ended by signal 9, SIGKILL).")},
        {"killed after printing", "{\"streams\": [", -9, "", "ValueError",
         L("Can't read this file as a video: FFprobe stopped unexpectedly (ended by signal 9, SIGKILL).")},
        {"crashed", "", -11, "", "ValueError",
         L("Can't read this file as a video: FFprobe stopped unexpectedly (ended by signal 11, SIGSEGV).")},
    };
    for (const auto& c : cases) {
        fake(c.header, "exit 0", c.rc, c.err);
        const auto [kind, message] = raised([&] { probe(media_); });
        EXPECT_EQ(kind, c.kind) << c.what;
        // An empty message in the table means that only the kind is fixed, as for the JSON parse
        // error.
        if (!c.message.isEmpty()) {
            EXPECT_EQ(message, c.message) << c.what;
        }
    }
}

// Values that are no numbers used to reach integer casts (a rotation of
// 1e400 stopped the probe; a width of 1e300 gave a garbage size).
TEST_F(ProbeWithFakeTools, ValuesThatAreNoNumbersNeitherCrashNorGiveGarbage) {
    fake(R"({"format": {"format_name": "mov,mp4", "duration": "4.0", "start_time": "nan"},
             "streams": [{"index": 0, "codec_type": "video", "codec_name": "h264",
                          "width": 1e300, "height": -48, "avg_frame_rate": "25/1", "r_frame_rate": "25/1",
                          "nb_frames": "1e400", "field_order": "progressive",
                          "tags": {"rotate": "1e400"}},
                         {"index": 1e300, "codec_type": "audio", "codec_name": "aac",
                          "channels": "inf", "sample_rate": "-1e400"}]})",
         "echo 0.0; echo 0.04; exit 0");
    const MediaInfo m = probe(media_);
    // 1e400 is beyond the largest double (about 1.8e308) and turns into infinity. Such values,
    // like the too large width and the negative height, must end as 0.
    EXPECT_EQ(m.rotation, 0);
    EXPECT_EQ(m.width, 0);
    EXPECT_EQ(m.height, 0);
    EXPECT_EQ(m.nb_frames, 0);
    EXPECT_EQ(m.f_start, 0.0);
    // The duration is a good number among the bad ones and must survive: one broken field does not
    // spoil the others.
    EXPECT_DOUBLE_EQ(m.duration, 4.0);
    ASSERT_EQ(m.audio.size(), 1u);
    // Unusable audio values fall back to defaults: index 0, two channels, 48000 Hz.
    EXPECT_EQ(m.audio[0], (AudioStream{0, L("aac"), 2, 48000}));
}

// A whole-stream read that was cut short must fail the probe, not give a
// short count or a short duration.
TEST_F(ProbeWithFakeTools, CutShortWholeStreamReadsFailTheProbe) {
    // Two headers that lack a duration, so the probe has to read the whole stream: a raw one,
    // timed by its packet count, and an MPEG-TS one with a rate but no length.
    const std::string raw_header = R"({"format": {"format_name": "h264"},
        "streams": [{"index": 0, "codec_type": "video", "codec_name": "h264", "width": 64, "height": 48,
                     "field_order": "progressive"}]})";
    const std::string undated_header = R"({"format": {"format_name": "mpegts"},
        "streams": [{"index": 0, "codec_type": "video", "codec_name": "h264", "width": 64, "height": 48,
                     "avg_frame_rate": "25/1", "field_order": "progressive"}]})";
    // Only the whole-stream reads match and die; every other call prints 0.0 and succeeds. So a
    // failure can come from nothing but the read under test.
    const std::string killed = "case \"$*\" in *-count_packets*|*duration_time*) kill -9 $$;; esac\necho 0.0; exit 0";
    const std::string failed = "case \"$*\" in *-count_packets*|*duration_time*) echo 'boom' >&2; exit 1;; esac\n"
                               "echo 0.0; exit 0";
    for (const auto& header : {raw_header, undated_header}) {
        for (const auto& rest : {killed, failed}) {
            fake(header, rest);
            const auto [kind, message] = raised([&] { probe(media_); });
            EXPECT_EQ(kind, "ValueError") << header << rest;
            // Only the start is compared, as the two headers and two ways to fail, four pairs in
            // all, need not share the rest of the message.
            EXPECT_TRUE(message.startsWith(L("Could not read"))) << message.toStdString();
        }
    }
    // A count that reads as 0 is a raw stream with no frames.
    fake(raw_header, "case \"$*\" in *-count_packets*) echo 0; exit 0;; esac\nexit 0");
    EXPECT_EQ(raised([&] { probe(media_); }),
              std::make_pair(std::string("ValueError"), L("Can't read any frames from this raw video stream.")));
}

TEST_F(ProbeWithFakeTools, SeveralVideoStreamsTheNoteComesFirst) {
    // The larger picture comes second, so choosing stream 1 shows that the first one is not simply
    // taken. The packet times are 0.0 and N/A, which is enough to bring out the note on missing
    // presentation times, and "tt" brings out the interlace note.
    fake(R"({"format": {"format_name": "mpegts", "duration": "2.0"},
             "streams": [{"index": 0, "codec_type": "video", "codec_name": "h264", "width": 640, "height": 480,
                          "avg_frame_rate": "25/1", "field_order": "tt"},
                         {"index": 1, "codec_type": "video", "codec_name": "h264", "width": 1920, "height": 1080,
                          "avg_frame_rate": "25/1", "field_order": "tt"}]})",
         "case \"$*\" in *packet=pts_time*) echo 0.0; echo N/A; exit 0;; esac\necho 0.1; exit 0");
    const MediaInfo m = probe(media_);
    EXPECT_EQ(m.v_index, 1);
    // The order is part of the check: first the choice of stream, then the missing times, then the
    // interlacing.
    ASSERT_EQ(m.probe_notes.size(), 3);
    EXPECT_EQ(m.probe_notes[0], L("2 video streams: stamping the main one (#1, 1920x1080); the other(s) are not copied."));
    EXPECT_TRUE(m.probe_notes[1].startsWith(PTS_NOTE_HEAD));
    EXPECT_TRUE(m.probe_notes[2].startsWith(L("Interlaced video (top field first)")));
    // The stream left out is listed with its index, codec and size, so the user can see which
    // picture was not copied.
    EXPECT_EQ(m.dropped, QStringList({L("#0 video (h264 640x480)")}));
}
