// test-labels: integration
// The single-file job reads the original it checked, and nothing else: a
// pipe or another video put at the original's name once the job has
// looked at it is never read, whichever tool reads (the encode, the copy
// check's frame times); the name a tool is handed for the file the job
// holds is the tool's own, so it reaches that file in a process namespace
// of any kind; and a held file that cannot be reached so is told in words.
// Real stamps use the FFmpeg that the set-up built.
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/file_io.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/jobs/join.h"
#include "stamp_engine/jobs/part_job.h"
#include "stamp_engine/jobs/video_job.h"
#include "stamp_engine/probe/probe.h"
#include "stamp_engine/probe/timing.h"
#include "job_fixture.h"
#include "support/dev_codec.h"
#include "support/fake_tools.h"
#include "support/full_temp_folder.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace stamp_engine;
using kf_test::EnvGuard;
using kf_test::in_child;

QString L(const char* s) { return QString::fromUtf8(s); }
std::string S(const QString& s) { return s.toStdString(); }

class VideoJobOriginal : public kf_test::JobFolderTest {
protected:
    void TearDown() override {
        detail::file_calls() = detail::default_file_calls();
        JobFolderTest::TearDown();
    }

    // A 160x90 H.264 clip of `seconds` at 25 fps made by the built FFmpeg.
    QString clip(const QString& out, const char* seconds) {
        return kf_test::make_file_with_built_ffmpeg(
            out, {L("-f"), L("lavfi"), L("-i"), L("testsrc2=s=160x90:r=25:d=") + L(seconds), L("-c:v"), L("libopenh264")},
            120);
    }
};

// The original put aside for a pipe, or for another video (of 20 frames
// where it has 25), by the encode's FFmpeg just before the real one starts:
// after the job's look at the original, before any tool read it. The copy
// is made from the video that was checked, with its 25 frames, and checked
// against it; what was put at the name stays. Before, FFmpeg opened the
// pipe and waited for a writer until the job was cancelled, and the other
// video was stamped with the first one's start and passed its check.
TEST_F(VideoJobOriginal, AnOriginalSwappedAfterItsCheckIsNeverRead) {
    const QString src = clip(folder() + L("/clip.mp4"), "1");
    const QString other = clip(dir_.file(L("other.mp4")), "0.8");
    const struct {
        const char* name;
        std::string swap;
        bool pipe;
    } cases[] = {
        {"a pipe", "rm -f \"$src\" && mkfifo \"$src\"", true},
        {"another video", "cp '" + S(other) + "' \"$src.new\" && mv -f \"$src.new\" \"$src\"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(src);
        clip(src, "1");
        const MediaInfo info = probe(src);
        const QString swapped = dir_.file(L("swapped"));
        QFile::remove(swapped);
        // The encode is the run with an input ("-i"); the encoder test has none.
        const std::string body = "src='" + S(src) + "'\n"
                                 "case \" $* \" in *' -i '*) if [ ! -e '" + S(swapped) + "' ]; then : > '" +
                                 S(swapped) + "'; " + c.swap + " || exit 99; fi;; esac\n"
                                 "exec '" + S(kf_test::built_ffmpeg()) + "' \"$@\"\n";
        use_tools(kf_test::write_script(dir_.file(L("fake/ffmpeg")), body), kf_test::built_ffprobe());
        CancelEvent cancel;
        kf_test::Watchdog dog(cancel, std::chrono::seconds(60));
        std::optional<JobResult> res;
        const auto [kind, message] = kf_test::raised([&] { res = run_job(info, start_, st_, {.cancel = &cancel}); });
        dog.stop();
        EXPECT_FALSE(cancel.is_set()) << "a tool waited for the pipe";
        ASSERT_EQ(kind, "none") << S(message);
        EXPECT_TRUE(QFileInfo::exists(swapped));
        EXPECT_EQ(res->src_frames, 25);
        EXPECT_EQ(res->out_frames, 25);
        use_tools(kf_test::built_ffmpeg(), kf_test::built_ffprobe());
        EXPECT_EQ(count_frames(res->output), 25);
        struct stat sb {};
        ASSERT_EQ(::stat(S(src).c_str(), &sb), 0);
        EXPECT_EQ(S_ISFIFO(sb.st_mode), c.pipe);
        if (!c.pipe) {
            EXPECT_EQ(count_frames(src), 20);
        }
        EXPECT_EQ(entries(), (QStringList{L("clip.mp4"), L("clip_stamped.mp4")}));
        QFile::remove(res->output);
    }
}

// Every file the job holds open (the original, the partial copy) reaches
// FFmpeg and FFprobe as /proc/self/fd/N of a descriptor that tool holds
// itself, the one name of it that does not depend on which process is
// asking. Each tool lists the names of that form it was handed and whether
// it can open them. Before, the job handed its own process number
// (/proc/<pid>/fd/N), which names another process, or none, inside a
// process namespace whose /proc is the outer one.
TEST_F(VideoJobOriginal, EveryHeldFileIsHandedUnderTheToolsOwnName) {
    const QString src = clip(folder() + L("/clip.mp4"), "1");
    const MediaInfo info = probe(src);
    const QString names = dir_.file(L("names.txt"));
    const auto listing = [&](const QString& real) {
        return "for a; do case \"$a\" in /proc/*/fd/*) if [ -r \"$a\" ]; then r=opens; else r=fails; fi; "
               "echo \"$a $r\" >> '" + S(names) + "';; esac; done\n"
               "exec '" + S(real) + "' \"$@\"\n";
    };
    use_tools(kf_test::write_script(dir_.file(L("fake/ffmpeg")), listing(kf_test::built_ffmpeg())),
              kf_test::write_script(dir_.file(L("fake/ffprobe")), listing(kf_test::built_ffprobe())));
    st_.report = true;
    const JobResult res = run_job(info, start_, st_);
    EXPECT_TRUE(res.ok);
    const QStringList handed = kf_test::read_lines(names);
    // The encode's input and output, the copy's probe and packet times and
    // the original's frame times at least.
    EXPECT_GE(handed.size(), 5) << S(handed.join(L("\n")));
    const QRegularExpression own(L("^/proc/self/fd/[0-9]+ opens$"));
    for (const QString& line : handed) EXPECT_TRUE(own.match(line).hasMatch()) << S(line);
}

// fn run as the first process of a process namespace of its own whose
// /proc stays the outer one: the first child made after the unshare.
std::optional<std::string> in_pid_namespace(const std::function<std::string()>& fn) {
    return in_child([] { return ::unshare(CLONE_NEWPID) == 0; },
                    [&] {
                        return in_child({}, [&] {
                                   return ::getpid() == 1 ? fn() : std::string("not in a namespace of its own");
                               }).value_or("no first process");
                    });
}

// fn run where /proc is an empty folder: an empty file system mounted over
// it in a mount namespace of the child's own.
std::optional<std::string> without_proc(const std::function<std::string()>& fn) {
    return in_child(
        [] {
            return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                   ::mount("tmpfs", "/proc", "tmpfs", 0, "size=64k") == 0;
        },
        fn);
}

// The job run as the first process of a process namespace whose /proc is
// the outer one, as a sandbox may start the program: its number there is
// 1, and /proc/1 is another process. The copy is saved and checked.
// Before, every video failed after a good encode: the check was handed
// /proc/1/fd/N, which the system refused ("Permission denied") or which
// was not there.
TEST_F(VideoJobOriginal, AJobInAProcessNamespaceOfItsOwnSavesItsCopy) {
    const QString src = clip(folder() + L("/clip.mp4"), "1");
    const MediaInfo info = probe(src);
    const auto got = in_pid_namespace([&] {
        const auto [kind, message] = kf_test::raised([&] {
            const JobResult res = run_job(info, start_, st_);
            if (res.out_frames != 25) throw RuntimeError(L("frames: ") + QString::number(res.out_frames));
        });
        return kind + ": " + S(message);
    });
    if (!got) GTEST_SKIP() << "no process namespaces here";
    EXPECT_EQ(*got, "none: ");
    EXPECT_EQ(entries(), (QStringList{L("clip.mp4"), L("clip_stamped.mp4")}));
}

int proc_fd_refused(const char* path, int flags, mode_t mode) {
    if (std::strncmp(path, "/proc/self/fd/", 14) == 0) {
        errno = EACCES;
        return -1;
    }
    return ::open(path, flags, mode);
}

// The file the job holds cannot be reached by its /proc/self/fd name: /proc
// is not this system's (here an empty folder), or the open is refused. The
// job says so in words before any tool runs, and leaves nothing. Before,
// the check of a good copy failed with the system's "[Errno 13] Permission
// denied: '/proc/1/fd/4'", or FFmpeg could not open its output and the
// original was blamed as one it could not decode.
TEST_F(VideoJobOriginal, AHeldFileThatCannotBeReachedIsToldInWords) {
    const QString src = clip(folder() + L("/clip.mp4"), "1");
    const MediaInfo info = probe(src);
    const kf_test::FakeTool ffmpeg(dir_, "ffmpeg");
    const kf_test::FakeTool ffprobe(dir_, "ffprobe");
    use_tools(ffmpeg.path(), ffprobe.path());
    const std::string words = "RuntimeError: ";
    const auto outcome = [&] {
        const auto [kind, message] = kf_test::raised([&] { run_job(info, start_, st_); });
        return kind + ": " + S(message);
    };

    detail::file_calls().open = proc_fd_refused;
    EXPECT_EQ(outcome(), words + S(detail::held_file_unreachable(os_reason(EACCES))));
    detail::file_calls() = detail::default_file_calls();

    // Where no private mount can be made (not root), the refused open stands
    // for it.
    if (const auto got = without_proc(outcome)) {
        EXPECT_EQ(*got, words + S(detail::held_file_unreachable(os_reason(ENOENT))));
    }

    EXPECT_EQ(ffmpeg.calls() + ffprobe.calls(), 0);
    EXPECT_EQ(entries(), QStringList{L("clip.mp4")});
    EXPECT_TRUE(QDir(dir_.file(L("home/.local/share/KronoFrame/pending"))).isEmpty());
}

// A program started without standard input (as some launchers start one)
// hands out descriptor 0 first: the original and, for the join, each
// stamped copy, which a tool would then reach as /proc/self/fd/0, its own
// standard input. Each is held at 3 or above, so two videos are stamped
// and joined. Before, the encode read the tool's standard input
// (/dev/null) in place of the original and failed.
TEST_F(VideoJobOriginal, AProgramStartedWithoutStandardInputStampsAndJoins) {
    const QString a = clip(folder() + L("/a.mp4"), "1");
    const QString b = clip(folder() + L("/b.mp4"), "0.8");
    const MediaInfo info_a = probe(a);
    const MediaInfo info_b = probe(b);
    const auto got = in_child([] { return ::close(0) == 0; }, [&] {
        const auto [kind, message] = kf_test::raised([&] {
            const JobResult ra = run_job(info_a, start_, st_);
            StartInfo later = start_;
            later.start.utc += std::chrono::seconds(5);
            const JobResult rb = run_job(info_b, later, st_);
            const JobResult joined = run_join({{a, ra.output, start_, ra.output_id}, {b, rb.output, later, rb.output_id}},
                                              st_);
            if (ra.out_frames != 25 || rb.out_frames != 20 || joined.out_frames != 45)
                throw RuntimeError(L("frames: ") + QString::number(ra.out_frames) + L(" ") +
                                   QString::number(rb.out_frames) + L(" ") + QString::number(joined.out_frames));
        });
        return kind + ": " + S(message);
    });
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "none: ");
}

}  // namespace
