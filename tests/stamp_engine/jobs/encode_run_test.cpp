// test-labels: integration
// The FFmpeg run against fake FFmpeg scripts that force what a real one will
// not do on demand (a crash, a given exit code, no output, chosen progress
// and error lines, a child that never ends, a grandchild that keeps the
// pipe), then a real encode and a real cancel with the built FFmpeg.
//
// Every run must leave nothing behind: no child in the live set, no process
// of that number, and no thread beyond those the test had before.
#include "stamp_engine/jobs/encode_run.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/jobs/encode_command.h"
#include "stamp_engine/probe/probe.h"
#include "stamp_engine/probe/timing.h"
#include "support/fake_tools.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

using namespace stamp_engine;
using namespace std::chrono;

namespace {

QString L(const char* s) { return QString::fromUtf8(s); }

struct Report {
    double fraction;
    double left;
    QString status;
};

// The threads of this process. A first thread started and joined before
// the count lets a runtime that starts a helper thread of its own with the
// first thread (ThreadSanitizer does) do so before any baseline is taken.
int thread_count() {
    static const bool warmed = (std::thread([] {}).join(), true);
    (void)warmed;
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// The thread count once it has settled back to at most `baseline`: a
// joined thread is gone for the program at once, but the kernel may list
// its task for a moment longer on a loaded machine.
int settled_thread_count(int baseline) {
    int n = thread_count();
    for (int i = 0; i < 200 && n > baseline; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        n = thread_count();
    }
    return n;
}

bool process_exists(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH); }

pid_t read_pid(const QString& path) { return pid_t(kf_test::read_lines(path).value(0).toInt()); }

QString read_text(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return L("<missing>");
    return QString::fromUtf8(f.readAll());
}

class EncodeRun : public ::testing::Test {
protected:
    void SetUp() override { threads_before_ = thread_count(); }
    void TearDown() override {
        EXPECT_TRUE(live_processes().empty());
        EXPECT_LE(settled_thread_count(threads_before_), threads_before_) << "a thread outlived the run";
    }

    // A fake FFmpeg in its own folder whose body runs after it noted its pid.
    QString fake(const std::string& body) {
        return kf_test::write_script(tools_.file(L("ffmpeg")),
                                     "echo $$ > '" + tools_.path().toStdString() + "/pid'\n" + body);
    }
    pid_t fake_pid() const { return read_pid(tools_.file(L("pid"))); }

    FfmpegRun run(const QString& ffmpeg, double duration = 1.0, const QString& enc = L("libopenh264")) {
        return _run_ffmpeg({ffmpeg, L("-progress"), L("pipe:1")}, duration, work_.path(),
                           [this](double f, double left, const QString& status) {
                               reports_.push_back({f, left, status});
                           },
                           cancel_, enc);
    }

    kf_test::TempDir tools_;
    kf_test::TempDir work_;
    CancelEvent cancel_;
    std::vector<Report> reports_;
    int threads_before_ = 0;
};

}  // namespace

// Progress lines become reports, in order, on the run's own thread; the
// other keys are passed over; the error text comes back from the error file
// without the OS noise.
TEST_F(EncodeRun, ReportsProgressAndReturnsTheErrorText) {
    const QString ff = fake(
        "printf 'frame=1\\nout_time_us=250000\\nout_time=00:00:00.250000\\nspeed=1x\\nprogress=continue\\n'\n"
        "printf 'bad thing\\nIOServiceMatching failed for: AppleParavirtGPU\\nworse\\n' >&2\n"
        "printf 'out_time_us=N/A\\nout_time_us=1000000\\nprogress=end\\n'\n"
        "exit 0\n");
    const FfmpegRun r = run(ff);
    EXPECT_EQ(r, (FfmpegRun{0, L("bad thing\nworse\n")}));
    ASSERT_EQ(reports_.size(), 2u);
    EXPECT_DOUBLE_EQ(reports_[0].fraction, 0.25);
    EXPECT_GE(reports_[0].left, 0.0);
    EXPECT_DOUBLE_EQ(reports_[1].fraction, 1.0);
    EXPECT_DOUBLE_EQ(reports_[1].left, 0.0);
    for (const auto& rep : reports_) EXPECT_EQ(rep.status, L("Encoding with CPU (OpenH264)"));
    // The error file stays in the working folder for the caller.
    EXPECT_EQ(read_text(work_.file(L("ffmpeg_err.txt"))),
              L("bad thing\nIOServiceMatching failed for: AppleParavirtGPU\nworse\n"));
}

// How FFmpeg's output is cut into lines: a line split over two writes, a
// last line without its line end, and bytes that are not UTF-8 on both
// outputs.
TEST_F(EncodeRun, ReadsLinesWhateverWayTheyArrive) {
    const QString ff = fake(
        "printf 'out_ti'; sleep 0.1; printf 'me_us=500000\\n\\377\\376\\n'\n"
        "printf '\\377oops\\n' >&2\n"
        "printf 'out_time_us=750000'\n");
    const FfmpegRun r = run(ff, 1.0, L("h264_custom"));
    EXPECT_EQ(r, (FfmpegRun{0, QString(QChar(0xFFFD)) + L("oops\n")}));
    ASSERT_EQ(reports_.size(), 2u);
    EXPECT_DOUBLE_EQ(reports_[0].fraction, 0.5);
    EXPECT_DOUBLE_EQ(reports_[1].fraction, 0.75);
    EXPECT_EQ(reports_[0].status, L("Encoding with h264_custom"));
}

// The run decides nothing: every way FFmpeg ends is returned, and a killed
// or crashed FFmpeg never looks like a finished one.
TEST_F(EncodeRun, EveryEndIsReturnedAndOnlyAFinishedRunGivesZero) {
    struct Case {
        const char* name;
        std::string body;
        int rc;
        const char* err;
    };
    const Case cases[] = {
        {"no output at all", "exit 0\n", 0, ""},
        {"a non-zero exit with its error", "echo 'Conversion failed!' >&2\nexit 3\n", 3, "Conversion failed!\n"},
        {"a crash after some progress", "printf 'out_time_us=500000\\n'\necho 'half way' >&2\nkill -SEGV $$\n",
         -SIGSEGV, "half way\n"},
        {"killed from outside", "kill -KILL $$\n", -SIGKILL, ""},
        {"its working folder", "pwd >&2\n", 0, nullptr},
    };
    for (const auto& c : cases) {
        reports_.clear();
        const FfmpegRun r = run(fake(c.body));
        EXPECT_EQ(r.returncode, c.rc) << c.name;
        EXPECT_EQ(r.err, c.err ? L(c.err) : work_.path() + L("\n")) << c.name;
        EXPECT_FALSE(process_exists(fake_pid())) << c.name;
    }
}

// The error file is emptied at the start of each run in the same folder.
TEST_F(EncodeRun, ErrorFileStartsEmpty) {
    kf_test::write_file(work_.file(L("ffmpeg_err.txt")), "an earlier run's complaint\n");
    EXPECT_EQ(run(fake("exit 0\n")), (FfmpegRun{0, QString()}));
}

TEST_F(EncodeRun, NoReportsWithoutDurationOrCallback) {
    const QString ff = fake("printf 'out_time_us=500000\\nprogress=end\\n'\n");
    for (const double duration : {0.0, -1.0}) {
        EXPECT_EQ(run(ff, duration).returncode, 0);
        EXPECT_TRUE(reports_.empty()) << duration;
    }
    EXPECT_EQ(_run_ffmpeg({ff}, 1.0, work_.path(), {}, cancel_, L("libopenh264")).returncode, 0);
}

TEST_F(EncodeRun, StartFailuresReachTheCaller) {
    // A working folder that is gone: no error file, no child.
    EXPECT_EQ(kf_test::raised([&] {
                  _run_ffmpeg({fake("exit 0\n")}, 1, work_.file(L("gone")), {}, cancel_, L("libopenh264"));
              }).first,
              "FileNotFoundError");
    EXPECT_FALSE(QFileInfo::exists(tools_.file(L("pid"))));
    // A program that is not there.
    EXPECT_EQ(kf_test::raised([&] {
                  _run_ffmpeg({tools_.file(L("no-ffmpeg"))}, 1, work_.path(), {}, cancel_, L("libopenh264"));
              }).first,
              "FileNotFoundError");
}

// A failing callback stops the run: FFmpeg is killed and reaped first.
TEST_F(EncodeRun, CallbackErrorKillsTheChild) {
    const QString ff = fake("printf 'out_time_us=500000\\n'\nexec sleep 30\n");
    EXPECT_THROW(_run_ffmpeg({ff}, 1, work_.path(),
                             [](double, double, const QString&) { throw std::runtime_error("boom"); }, cancel_,
                             L("libopenh264")),
                 std::runtime_error);
    EXPECT_FALSE(process_exists(fake_pid()));
}

TEST_F(EncodeRun, CancelKillsTheChildAtEveryStage) {
    struct Case {
        const char* name;
        std::string body;
        bool before_start;
        bool from_callback;
        milliseconds from_thread;
    };
    const Case cases[] = {
        {"set before the start", "exec sleep 30\n", true, false, {}},
        {"set while FFmpeg reports", "printf 'out_time_us=100000\\n'\nexec sleep 30\n", false, true, {}},
        {"set while FFmpeg is silent", "exec sleep 30\n", false, false, milliseconds{300}},
        // FFmpeg has closed its output: the run is waiting for its exit.
        {"set after the output ended", "exec >&-\nexec sleep 1\n", false, false, milliseconds{300}},
    };
    for (const auto& c : cases) {
        cancel_.clear();
        if (c.before_start) cancel_.set();
        std::thread setter;
        if (c.from_thread.count()) setter = std::thread([&] {
            std::this_thread::sleep_for(c.from_thread);
            cancel_.set();
        });
        const ProgressFn cb = [&](double, double, const QString&) {
            if (c.from_callback) cancel_.set();
        };
        const QString ff = fake(c.body);
        EXPECT_EQ(kf_test::raised([&] { _run_ffmpeg({ff}, 1, work_.path(), cb, cancel_, L("libopenh264")); }).first,
                  "Cancelled")
            << c.name;
        if (setter.joinable()) setter.join();
        EXPECT_FALSE(process_exists(fake_pid())) << c.name;
    }
}

// Two runs at once, each with its own child, reader and folder: each sees
// only its own lines.
TEST_F(EncodeRun, ConcurrentRunsKeepTheirOwnLines) {
    kf_test::TempDir a_dir, b_dir;
    const auto script = [&](const char* name, const std::string& us, const std::string& err) {
        return kf_test::write_script(tools_.file(L(name)), "for i in 1 2 3 4 5; do echo out_time_us=" + us +
                                                               "; sleep 0.02; done\necho " + err + " >&2\n");
    };
    const QString a = script("a", "250000", "A");
    const QString b = script("b", "750000", "B");
    struct Side {
        std::vector<double> fractions;
        FfmpegRun result;
    } sa, sb;
    const auto go = [&](const QString& ff, const kf_test::TempDir& dir, Side& side) {
        side.result = _run_ffmpeg({ff}, 1.0, dir.path(),
                                  [&](double f, double, const QString&) { side.fractions.push_back(f); }, cancel_,
                                  L("libopenh264"));
    };
    std::thread ta([&] { go(a, a_dir, sa); });
    std::thread tb([&] { go(b, b_dir, sb); });
    ta.join();
    tb.join();
    EXPECT_EQ(sa.result, (FfmpegRun{0, L("A\n")}));
    EXPECT_EQ(sb.result, (FfmpegRun{0, L("B\n")}));
    EXPECT_EQ(sa.fractions, std::vector<double>(5, 0.25));
    EXPECT_EQ(sb.fractions, std::vector<double>(5, 0.75));
}

// FFmpeg has finished, but a process it started still holds its standard
// output: the run returns without waiting for that process to end.
TEST_F(EncodeRun, AnOutputHeldOpenByAnotherProcessDoesNotHang) {
    const QString gc = tools_.file(L("grandchild"));
    const QString ff = fake("sleep 30 &\necho $! > '" + gc.toStdString() +
                            "'\nprintf 'out_time_us=1000000\\nprogress=end\\n'\nexit 0\n");
    const FfmpegRun r = run(ff);
    const pid_t grandchild = read_pid(gc);
    const bool still_running = process_exists(grandchild);
    if (grandchild > 0) ::kill(grandchild, SIGKILL);
    EXPECT_EQ(r.returncode, 0);
    EXPECT_TRUE(still_running) << "the run waited for the grandchild";
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_DOUBLE_EQ(reports_[0].fraction, 1.0);
}

namespace {

class RealEncodeRun : public kf_test::BuiltToolsTest {
protected:
    void SetUp() override {
        threads_before_ = thread_count();
        kf_test::BuiltToolsTest::SetUp();
    }
    void TearDown() override {
        EXPECT_TRUE(live_processes().empty());
        EXPECT_LE(settled_thread_count(threads_before_), threads_before_);
        kf_test::BuiltToolsTest::TearDown();
    }
    int threads_before_ = 0;
};

StartInfo utc_start() {
    StartInfo s{};
    s.start = ZonedTime{date::sys_days{date::year{2026} / 7 / 1} + hours{12}, Zone{}};
    s.source = L("test");
    s.key = L("custom");
    s.tz = Zone{};
    return s;
}

}  // namespace

// A stamped copy of a tiny clip, encoded by the built FFmpeg through the
// engine's own command: every frame arrives, progress ends at 1.
TEST_F(RealEncodeRun, EncodesATinyClip) {
    const QString clip = make(L("clip.mp4"), {L("-f"), L("lavfi"), L("-i"), L("testsrc2=s=160x90:r=25:d=1"),
                                              L("-f"), L("lavfi"), L("-i"), L("sine=d=1"), L("-c:v"),
                                              L("libopenh264"), L("-c:a"), L("aac"), L("-shortest")});
    const MediaInfo info = probe(clip);
    kf_test::TempDir work;
    const QString part = dir_.file(L("clip_stamped.mp4.part"));
    kf_test::write_file(part, "");
    const QStringList cmd = build_encode_cmd(info, utc_start(), StampSettings{}, L("libopenh264"), part, work.path());
    CancelEvent cancel;
    std::vector<double> fractions;
    const FfmpegRun r = _run_ffmpeg(cmd, info.duration, work.path(),
                                    [&](double f, double, const QString&) { fractions.push_back(f); }, cancel,
                                    L("libopenh264"));
    EXPECT_EQ(r, (FfmpegRun{0, QString()}));
    ASSERT_FALSE(fractions.empty());
    EXPECT_NEAR(fractions.back(), 1.0, 0.05);
    EXPECT_EQ(count_frames(part), 25);
    EXPECT_EQ(count_frames(part, L("a:0")) > 0, true);
}

// A variable-rate source (as phones record) keeps every frame time in the
// stamped copy: the encoder must not move frames onto a 1/fps grid.
TEST_F(RealEncodeRun, VariableFrameRateSourceKeepsItsFrameTimes) {
    const QString clip = make(L("vfr.mp4"), {L("-f"), L("lavfi"), L("-i"),
                                             L("testsrc2=s=160x90:r=30,settb=1/90000,"
                                               "setpts='(N/30+0.0123*mod(N\\,2))/TB'"),
                                             L("-t"), L("1"), L("-c:v"), L("libopenh264"), L("-enc_time_base:v"),
                                             L("1/90000"), L("-fps_mode"), L("passthrough")});
    const MediaInfo info = probe(clip);
    const std::vector<double> source = packet_times(clip);
    ASSERT_GT(source.size(), 10u);
    ASSERT_GT(source[1] - source[0], 0.04);  // the fixture really is uneven
    kf_test::TempDir work;
    const QString part = dir_.file(L("vfr_stamped.mp4.part"));
    kf_test::write_file(part, "");
    const QStringList cmd = build_encode_cmd(info, utc_start(), StampSettings{}, L("libopenh264"), part, work.path());
    CancelEvent cancel;
    ASSERT_EQ(_run_ffmpeg(cmd, info.duration, work.path(), {}, cancel, L("libopenh264")).returncode, 0);
    const std::vector<double> copy = packet_times(part);
    ASSERT_EQ(copy.size(), source.size());
    for (std::size_t i = 0; i < copy.size(); ++i) EXPECT_NEAR(copy[i], source[i], 0.0005) << "frame " << i;
}

// A real encode, cancelled while it runs: FFmpeg is gone and reaped when
// Cancelled arrives, and the reader thread with it.
TEST_F(RealEncodeRun, CancelStopsARealEncode) {
    kf_test::TempDir work;
    const QString out = dir_.file(L("long.mp4.part"));
    const QStringList cmd{kf_test::built_ffmpeg(), L("-hide_banner"), L("-nostdin"), L("-y"), L("-loglevel"),
                          L("error"), L("-nostats"), L("-progress"), L("pipe:1"), L("-re"), L("-f"), L("lavfi"),
                          L("-i"), L("testsrc2=s=160x90:r=25:d=30"), L("-c:v"), L("libopenh264"), L("-f"),
                          L("mp4"), out};
    CancelEvent cancel;
    std::vector<pid_t> children;
    const auto [kind, message] = kf_test::raised([&] {
        _run_ffmpeg(cmd, 30, work.path(),
                    [&](double f, double, const QString&) {
                        if (f <= 0 || cancel.is_set()) return;
                        for (const auto& p : live_processes()) children.push_back(p->pid());
                        cancel.set();
                    },
                    cancel, L("libopenh264"));
    });
    EXPECT_EQ(kind, "Cancelled");
    ASSERT_EQ(children.size(), 1u);
    EXPECT_FALSE(process_exists(children[0]));
}
