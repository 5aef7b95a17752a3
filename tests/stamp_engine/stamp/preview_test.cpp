// test-labels: integration
// The one-frame preview through a fake FFmpeg that records what it was
// given (a real one will not fail, hang or stay silent on demand): its
// command lines, failures, time-out and cancel, the errors before FFmpeg
// and the photo hand-off through a registered double; and a cut MPEG-TS
// clip the built FFmpeg cannot decode. Real frames: preview_real_test.
#include "preview_fixture.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/ffmpeg_log.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/foundation/state.h"
#include "stamp_engine/probe/probe.h"
#include "stamp_engine/stamp/drawtext.h"
#include "stamp_engine/stamp/filter_chain.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace stamp_engine;
using namespace std::chrono;

namespace {

// The processes whose environment, as they were started, holds entry
// ("NAME=value"): what a fake tool left running carries its test's mark.
std::vector<pid_t> processes_with(const std::string& entry) {
    std::vector<pid_t> found;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(e.path() / "environ", std::ios::binary);
        for (std::string var; std::getline(in, var, '\0');)
            if (var == entry) found.push_back(pid_t(std::stol(name)));
    }
    return found;
}

QString read_text(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return L("<missing>");
    return QString::fromUtf8(f.readAll());
}

MediaInfo container(double duration) {
    MediaInfo m{};
    m.path = L("/videos/clip.mp4");
    m.duration = duration;
    m.width = 640;
    m.height = 360;
    m.fps = 25;
    m.fps_str = L("25/1");
    m.vcodec = L("h264");
    m.v_index = 0;
    m.pix_fmt = L("yuv420p");
    m.fmt_name = L("mov,mp4,m4a,3gp,3g2,mj2");
    return m;
}

}  // namespace

// The command line for a container and for a raw stream, the seek to the
// frame on show (a quarter of a 25 fps frame early, after the decoder delay
// of 0.1 s), the pick of a container's frame by its source time, the elapsed
// origin in the stamp file, every frame with its own time, and the private
// working folder.
TEST_F(Preview, CommandLines) {
    struct Case {
        const char* name;
        bool raw;
        double duration;
        double at;
        const char* seek;
        const char* pick;  // "": none
    };
    const Case cases[] = {
        {"container", false, 10.0, 3.14159, "3.210000", "4.61"},
        {"before the start", false, 10.0, -1.0, "0.090000", "1.49"},
        {"past the end: the last frame", false, 10.0, 12.0, "10.050000", "11.45"},
        {"no duration: the first frame", false, 0.0, 5.0, "0.090000", "1.49"},
        {"shorter than a frame", false, 0.03, 0.02, "0.090000", "1.49"},
        {"raw stream", true, 10.0, 2.0, "1.990000", ""},
    };
    const QString ffmpeg = fake_ffmpeg();
    const StampSettings st;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MediaInfo info = container(c.duration);
        info.f_start = 1.4;
        info.v_start = 1.4;
        info.pts_offset = 0.1;
        info.v_index = 2;
        if (c.raw) {
            info.path = L("/videos/clip.h264");
            info.raw = L("h264");
            info.fmt_name = L("h264");
        }
        const QString got = render_preview(info, utc_start(), st, c.at, out_png(), {.max_width = 320});
        EXPECT_EQ(got, out_png());
        EXPECT_EQ(read_text(out_png()), L("png"));

        kf_test::TempDir other;
        const double origin = c.raw ? 0.0 : 1.5;
        QString chain = build_vf(info, utc_start(), st, origin, other.path(), {.preview_width = 320});
        if (*c.pick) chain = L("select=gte(t\\,") + L(c.pick) + L("),") + chain;
        QStringList expected{ffmpeg, L("-hide_banner"), L("-nostdin"), L("-y"), L("-loglevel"), L("error")};
        if (c.raw)
            expected << L("-f") << L("h264") << L("-r") << L("25/1") << L("-i") << info.path << L("-map") << L("0:2")
                     << L("-ss") << L(c.seek);
        else
            expected << L("-ss") << L(c.seek) << L("-copyts") << L("-i") << info.path << L("-map") << L("0:2");
        // FFmpeg writes into the private folder; the frame is moved to the
        // PNG path only once it is there.
        const QString cwd = read_text(work_.file(L("cwd.txt"))).trimmed();
        expected << L("-vf") << chain << L("-fps_mode") << L("passthrough") << L("-frames:v") << L("1")
                 << L("-update") << L("1") << cwd + L("/frame.png");
        EXPECT_EQ(recorded_args(), expected);

        const double ts = double(duration_cast<seconds>(START_UTC.time_since_epoch()).count());
        EXPECT_EQ(read_text(work_.file(L("stamp.txt"))), drawtext_template(st, ts, origin)) << "elapsed origin";
        EXPECT_TRUE(cwd.startsWith(scratch_.path() + L("/kronoframe_pv_"))) << cwd.toStdString();
        EXPECT_FALSE(QFileInfo::exists(cwd));
    }
}

// A relative PNG path is made absolute against the current folder and its
// missing folders are made; the source path is handed over absolute too.
TEST_F(Preview, RelativePathsBecomeAbsolute) {
    fake_ffmpeg();
    const kf_test::ChdirGuard here(work_.path());
    MediaInfo info = container(10);
    info.path = L("videos/../clip.mp4");
    const QString got = render_preview(info, utc_start(), StampSettings{}, 1, L("a/b/p.png"));
    EXPECT_EQ(got, work_.file(L("a/b/p.png")));
    EXPECT_TRUE(QFileInfo::exists(got));
    EXPECT_TRUE(recorded_args().contains(work_.file(L("clip.mp4"))));
}

// How each way of failing reaches the caller: a sentence in words, with
// what is damaged and what to do when the file could not be decoded, and
// none of FFmpeg's own words; FFmpeg's whole error text is the error's
// log, for the diagnostic log. Regression: the sentence ended "(FFmpeg
// said: error while decoding MB 13 0, bytestream -5)".
TEST_F(Preview, FailuresAreToldInWordsAndFFmpegsGoToTheLog) {
    const QString picture = COULD_NOT_DECODE + L("\nParts of the picture at this moment could not be decoded. Try "
                                                 "another moment; if none works, copy the file from the camera or "
                                                 "card again.");
    const QString header = COULD_NOT_DECODE + L("\nThe file's header is damaged, so none of its moments can be "
                                                "shown. If you can, copy the file from the camera or card again.");
    struct Case {
        const char* name;
        std::string script;
        QString message;
        const char* logged;  // in the error's log
    };
    const Case cases[] = {
        {"exit 0 without a PNG", "printf '  \\n  no frame here \\n\\n' >&2; exit 0", PREVIEW_FAILED,
         "no frame here"},
        {"exit 0, no PNG, silent", "exit 0", PREVIEW_FAILED, ""},
        {"exit 1 with a PNG", "printf png > \"$last\"; echo broken >&2; exit 1", PREVIEW_FAILED, "broken"},
        {"parts of the picture could not be decoded",
         "printf '[h264 @ 0x55d1c0a3e2c0] error while decoding MB 13 0, bytestream -5\\n' >&2; exit 1", picture,
         "error while decoding MB 13 0, bytestream -5"},
        {"the header is damaged",
         "printf '[mov,mp4 @ 0x5574a8646440] stream 0, missing mandatory atoms, broken header\\n' >&2; exit 1",
         header, "stream 0, missing mandatory atoms, broken header"},
        // The preview decodes no sound: the sound's complaint is no word
        // about the picture.
        {"only the sound complained",
         "printf '[aist#0:1/mp2 @ 0x55c6] [dec:mp2 @ 0x55c7] Error submitting packet to decoder: Invalid data found "
         "when processing input\n' >&2; exit 1",
         PREVIEW_FAILED, "Error submitting packet to decoder"},
        {"killed by a signal", "printf png > \"$last\"; kill -9 $$",
         L("FFmpeg stopped unexpectedly (ended by signal 9, SIGKILL). Move the slider to try again."), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(out_png());
        fake_ffmpeg(c.script);
        try {
            render_preview(container(10), utc_start(), StampSettings{}, 1, out_png());
            ADD_FAILURE() << "no error";
        } catch (const ToolFailed& e) {
            EXPECT_EQ(e.message(), c.message);
            EXPECT_TRUE(e.log().contains(L(c.logged))) << e.log().toStdString();
        }
    }
}

// A cut and damaged MPEG-TS clip (an .m2ts from a camera card that was
// pulled out): FFmpeg decodes nothing at the moment asked for and writes
// "[h264 @ 0x...] error while decoding MB ..."; the preview says that the
// video could not be decoded and that parts of the picture are damaged, in
// words, with none of FFmpeg's in them.
TEST_F(Preview, ACutM2tsSaysItCouldNotBeDecoded) {
    if (!QFile::exists(kf_test::built_ffmpeg()) || !QFile::exists(kf_test::built_ffprobe()))
        GTEST_SKIP() << "the built FFmpeg is missing";
    detail::TOOLS.set({kf_test::built_ffmpeg(), kf_test::built_ffprobe()});
    const QString whole = work_.file(L("whole.m2ts"));
    const auto r = _run({kf_test::built_ffmpeg(), L("-hide_banner"), L("-loglevel"), L("error"), L("-f"), L("lavfi"),
                         L("-i"), L("testsrc=size=160x120:rate=25:duration=1"), L("-c:v"), L("libopenh264"),
                         L("-f"), L("mpegts"), whole});
    ASSERT_EQ(r.returncode, 0) << r.stderr.toStdString();
    QByteArray bytes = [&] {
        QFile f(whole);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    ASSERT_GT(bytes.size(), 4000);
    const MediaInfo info = probe(whole);
    // Cut at 60 % and a run of noise in the middle, as a card pulled out
    // mid-write leaves it.
    bytes.truncate(bytes.size() * 6 / 10);
    for (qsizetype i = bytes.size() / 3; i < bytes.size() / 3 + 3000 && i < bytes.size(); ++i)
        bytes[i] = char((i * 37) & 0xff);
    const QString cut = work_.file(L("cut.m2ts"));
    kf_test::write_file(cut, bytes.toStdString());
    MediaInfo cut_info = info;
    cut_info.path = cut;
    try {
        render_preview(cut_info, utc_start(), StampSettings{}, 0.8, out_png());
        ADD_FAILURE() << "a preview of the cut clip";
    } catch (const ToolFailed& e) {
        EXPECT_TRUE(e.message().startsWith(COULD_NOT_DECODE)) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(L("Parts of the picture at this moment could not be decoded.")))
            << e.message().toStdString();
        EXPECT_FALSE(e.message().contains(L("FFmpeg said"))) << e.message().toStdString();
        EXPECT_FALSE(e.message().contains(L("0x"))) << e.message().toStdString();
        EXPECT_FALSE(e.message().contains(L("Preview failed"))) << e.message().toStdString();
        EXPECT_TRUE(e.log().contains(L("@ 0x"))) << "FFmpeg's own text is kept: " << e.log().toStdString();
    }
}

// A run that leaves no picture, or an empty one, fails even when an older
// preview sits at the PNG path, and that older file is left as it was; a
// good run replaces it.
TEST_F(Preview, OldPngIsNeverPassedOffAsNew) {
    struct Case {
        const char* name;
        std::string script;
        QString message;  // empty: no error
        QString png_after;
    };
    const Case cases[] = {
        {"exit 0, writes nothing", "exit 0", PREVIEW_FAILED, L("old")},
        {"exit 0, an empty file", ": > \"$last\"; exit 0", PREVIEW_FAILED, L("old")},
        {"exit 1 after writing", "printf new > \"$last\"; exit 1", PREVIEW_FAILED, L("old")},
        {"a good run replaces it", "printf new > \"$last\"", QString(), L("new")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kf_test::write_file(out_png(), "old");
        fake_ffmpeg(c.script);
        const auto [kind, message] =
            kf_test::raised([&] { render_preview(container(10), utc_start(), StampSettings{}, 1, out_png()); });
        EXPECT_EQ(kind, c.message.isEmpty() ? "none" : "RuntimeError");
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(read_text(out_png()), c.png_after);
    }
}

// With the temporary folder on another file system the frame cannot be
// renamed across: it is copied beside the PNG and renamed there, leaving
// no copy behind in either place.
TEST_F(Preview, FrameFromAnotherFileSystem) {
    struct stat shm {}, here {};
    if (::stat("/dev/shm", &shm) != 0 || ::access("/dev/shm", W_OK) != 0 ||
        ::stat(fs_encode(work_.path()).c_str(), &here) != 0 || shm.st_dev == here.st_dev)
        GTEST_SKIP() << "no second writable file system at /dev/shm";
    const auto other = [] {
        const kf_test::EnvGuard tmp("TMPDIR", std::string("/dev/shm"));
        return std::make_unique<kf_test::TempDir>();
    }();
    const kf_test::EnvGuard tmp("TMPDIR", other->path().toStdString());
    kf_test::write_file(out_png(), "old");
    fake_ffmpeg("printf new > \"$last\"");
    EXPECT_EQ(render_preview(container(10), utc_start(), StampSettings{}, 1, out_png()), out_png());
    EXPECT_EQ(read_text(out_png()), L("new"));
    EXPECT_TRUE(read_text(work_.file(L("cwd.txt"))).startsWith(other->path())) << "the run was not elsewhere";
    const auto entries = [](const QString& d) {
        return QDir(d).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    };
    EXPECT_EQ(entries(QFileInfo(out_png()).path()), QStringList{L("frame.png")});
    EXPECT_EQ(entries(other->path()), QStringList());
}

// The fake's sleep is the process the runner kills: run under the shell
// instead, it outlived the kill for its whole 20 s, left behind by the suite.
TEST_F(Preview, TimeoutAndCancel) {
    const std::string mark = "KF_PREVIEW_FAKE=" + work_.path().toStdString();
    const kf_test::EnvGuard marked("KF_PREVIEW_FAKE", work_.path().toStdString());
    fake_ffmpeg("exec sleep 20");
    const auto t0 = steady_clock::now();
    EXPECT_THROW(render_preview(container(10), utc_start(), StampSettings{}, 1, out_png(), {.timeout = 0.3}),
                 TimeoutExpired);
    EXPECT_EQ(processes_with(mark), std::vector<pid_t>()) << "the fake's sleep outlived the time-out";

    CancelEvent cancel;
    std::thread setter([&] {
        std::this_thread::sleep_for(milliseconds(300));
        cancel.set();
    });
    EXPECT_THROW(render_preview(container(10), utc_start(), StampSettings{}, 1, out_png(), {.cancel = &cancel}),
                 Cancelled);
    setter.join();
    EXPECT_EQ(processes_with(mark), std::vector<pid_t>()) << "the fake's sleep outlived the cancel";
    EXPECT_LT(steady_clock::now() - t0, seconds(10)) << "the fake's sleep was not cut short";
}

// Errors from before FFmpeg starts: the settings, and the tool search.
TEST_F(Preview, ErrorsBeforeFFmpeg) {
    fake_ffmpeg("printf ran > '" + work_.path().toStdString() + "/ran.txt'");
    StampSettings nothing;
    nothing.date_fmt = L("none");
    nothing.time_fmt = L("none");
    EXPECT_THROW(render_preview(container(10), utc_start(), nothing, 1, out_png()), ValueError);
    EXPECT_FALSE(QFileInfo::exists(work_.file(L("ran.txt"))));

    // No FFmpeg anywhere: the tool search's error, before any folder is made.
    detail::TOOLS.reset();
    kf_test::TempDir nowhere;
    detail::set_app_dir_for_test(nowhere.path());
    {
        const kf_test::EnvGuard path("PATH", std::string());
        EXPECT_THROW(render_preview(container(10), utc_start(), StampSettings{}, 1, work_.file(L("new/p.png"))),
                     FileNotFoundError);
    }
    detail::set_app_dir_for_test(std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(work_.file(L("new"))));
}

// A photo goes to the photo side with its settings and width; no FFmpeg
// runs, whatever the moment. Without a photo side it fails plainly.
TEST_F(Preview, PhotoGoesToThePhotoSide) {
    fake_ffmpeg("printf ran > '" + work_.path().toStdString() + "/ran.txt'");
    MediaInfo photo = container(0);
    photo.fmt_name = L("photo");
    photo.path = L("/pics/a.jpg");
    StampSettings st;
    st.position = L("tr");

    struct Seen {
        MediaInfo info;
        StampSettings st;
        QString png;
        std::int64_t width = 0;
    };
    std::optional<Seen> seen;
    set_photo_previewer([&](const MediaInfo& i, const StartInfo&, const StampSettings& s, const QString& png,
                            std::int64_t w) {
        seen = Seen{i, s, png, w};
        return png;
    });
    EXPECT_EQ(render_preview(photo, utc_start(), st, 99.0, L("rel/p.png"), {.max_width = 1600}), L("rel/p.png"));
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->info, photo);
    EXPECT_EQ(seen->st, st);
    EXPECT_EQ(seen->png, L("rel/p.png"));
    EXPECT_EQ(seen->width, 1600);
    EXPECT_FALSE(QFileInfo::exists(work_.file(L("ran.txt"))));

    set_photo_previewer({});
    EXPECT_THROW(render_preview(photo, utc_start(), st, 0, out_png()), RuntimeError);
}

// Real frames from the built FFmpeg: a container and a raw stream, scaled
// down to the width asked for, never up.
