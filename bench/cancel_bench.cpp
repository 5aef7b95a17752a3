// Cancel latency: how long from the moment another thread sets a job's
// cancel event to the moment the engine is done with it. Four rows, each
// sample cancelled at a random moment between 0.3 and 0.9 s after its
// start, from a second thread, the way the run control's cancel button does:
//  - _run_ffmpeg: one real-time encode of a lavfi source (so the encode is
//    still running), until _run_ffmpeg raises Cancelled, by which time
//    FFmpeg has been killed and reaped and the reader thread joined;
//  - run_job: the whole single-file job on a 60 s clip made at start, until
//    run_job raises Cancelled, by which time FFmpeg is reaped and the
//    partial file, its pending record and the working folder are gone (a
//    sample that leaves the partial file counts as a failure);
//  - the bare references, the part of the latency that no run can avoid:
//    the same FFmpeg commands started by hand with posix_spawn and killed
//    at a like moment with SIGKILL, timed to waitpid's return, and for the
//    job's own encode command (build_encode_cmd) to the unlink of its
//    output after that. A busy encode of many threads takes longer to die
//    than the real-time one.
//
// Prints p50, p99 and the worst sample of each, and the goal: run_job's p99
// under 50 ms from the event to the child reaped and the partial file gone.
// Usage: cancel_bench [samples] (default 50).
#include "bench_util.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/foundation/scratch_folder.h"
#include "stamp_engine/foundation/state.h"
#include "stamp_engine/jobs/encode_command.h"
#include "stamp_engine/jobs/encode_run.h"
#include "stamp_engine/jobs/encoder_choice.h"
#include "stamp_engine/jobs/output_names.h"
#include "stamp_engine/jobs/video_job.h"
#include "stamp_engine/probe/probe.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr double GOAL_P99 = 0.05;

QString L(const char* s) { return QString::fromUtf8(s); }

std::string ffmpeg_path() {
    const std::string built = KF_APP_DIR "/ffmpeg/ffmpeg";
    if (::access(built.c_str(), X_OK) == 0) return built;
    return "ffmpeg";
}

// The encode: 30 s of a 320x240 pattern read in real time, so it is always
// still running when the cancel comes.
std::vector<std::string> encode_args(const std::string& out) {
    return {ffmpeg_path(), "-hide_banner", "-nostdin", "-y", "-loglevel", "error", "-nostats", "-progress",
            "pipe:1",      "-re",          "-f",       "lavfi", "-i", "testsrc2=s=320x240:r=30:d=30",
            "-c:v",        "libopenh264",  "-f",       "mp4",  out};
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto rank = std::size_t(std::ceil(p * double(v.size()))) - 1;
    return v[std::min(rank, v.size() - 1)];
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Runs `run`, which is to end in Cancelled, while a second thread sets its
// event at a random moment 0.3 to 0.9 s after the start, as the run
// control's cancel button does. The seconds from the setting to run's
// Cancelled, or a negative value when it ended otherwise.
double cancelled_at_random(std::mt19937& rng, const std::function<void(const stamp_engine::CancelEvent&)>& run) {
    stamp_engine::CancelEvent cancel;
    std::atomic<Clock::time_point::rep> set_at{0};
    const auto delay = std::chrono::milliseconds(std::uniform_int_distribution<int>(300, 900)(rng));
    std::thread canceller([&] {
        std::this_thread::sleep_for(delay);
        set_at = Clock::now().time_since_epoch().count();
        cancel.set();
    });
    double latency = -1;
    try {
        run(cancel);
        std::fprintf(stderr, "the run ended before its cancel\n");
    } catch (const stamp_engine::Cancelled&) {
        latency = seconds_since(Clock::time_point(Clock::duration(set_at.load())));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "run failed: %s\n", e.what());
    }
    canceller.join();
    return latency;
}

// One cancelled run of the engine's encode.
double engine_sample(std::mt19937& rng) {
    stamp_engine::ScratchFolder work("kronoframe_");
    QStringList cmd;
    for (const auto& a : encode_args(work.file(L("out.mp4.part")).toStdString())) cmd << QString::fromStdString(a);
    return cancelled_at_random(rng, [&](const stamp_engine::CancelEvent& cancel) {
        stamp_engine::_run_ffmpeg(cmd, 30, work.path(), [](double, double, const QString&) {}, cancel,
                                  L("libopenh264"));
    });
}

// The job's source: 60 s of a 640x360 pattern with sound, so that an encode
// is always still running when the cancel comes.
QString make_source(const stamp_engine::ScratchFolder& dir) {
    const QString src = dir.file(L("clip.mp4"));
    const auto r = stamp_engine::_run({QString::fromStdString(ffmpeg_path()), L("-v"), L("error"), L("-y"),
                                       L("-nostdin"), L("-f"), L("lavfi"), L("-i"), L("testsrc2=s=640x360:r=30:d=60"),
                                       L("-f"), L("lavfi"), L("-i"), L("sine=f=440:d=60"), L("-c:v"), L("libopenh264"),
                                       L("-c:a"), L("aac"), L("-shortest"), src},
                                      300);
    if (r.returncode != 0) throw std::runtime_error("could not make the source: " + r.stderr.toStdString());
    return src;
}

stamp_engine::StartInfo bench_start() {
    stamp_engine::StartInfo start{};
    start.start = stamp_engine::ZonedTime{date::sys_days{date::year{2026} / 3 / 14} + std::chrono::hours{9}, {}};
    start.source = L("benchmark clock");
    start.key = L("meta");
    return start;
}

// One cancelled job; a negative value also when it left its partial file.
double job_sample(std::mt19937& rng, const stamp_engine::MediaInfo& info, const stamp_engine::StampSettings& st) {
    const stamp_engine::StartInfo start = bench_start();
    const QString part = stamp_engine::output_path_for(info.path) + L(".part");
    const double latency = cancelled_at_random(rng, [&](const stamp_engine::CancelEvent& cancel) {
        stamp_engine::run_job(info, start, st, {.cancel = &cancel});
    });
    if (latency >= 0 && stamp_engine::lexists(part)) {
        std::fprintf(stderr, "the cancelled job left its partial file\n");
        return -1;
    }
    return latency;
}

// argv for posix_spawn from a command's strings, which must outlive it.
std::vector<char*> argv_of(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// The same encode by hand: spawn, read its progress until the moment, kill,
// waitpid.
double bare_sample(std::mt19937& rng) {
    stamp_engine::ScratchFolder work("kronoframe_");
    std::vector<std::string> args = encode_args(work.file(L("out.mp4.part")).toStdString());
    std::vector<char*> argv = argv_of(args);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t fa;
    ::posix_spawn_file_actions_init(&fa);
    ::posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    ::posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return -1;
    }
    std::thread drain([fd = out[0]] {
        char buf[4096];
        while (::read(fd, buf, sizeof buf) > 0) {
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(300, 900)(rng)));
    const auto t = Clock::now();
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double latency = seconds_since(t);
    drain.join();
    ::close(out[0]);
    return latency;
}

// The job's own encode command by hand, its progress to /dev/null, killed
// at a like moment: kill, waitpid, unlink of its output.
double bare_job_sample(std::mt19937& rng, const stamp_engine::MediaInfo& info,
                       const stamp_engine::StampSettings& st) {
    stamp_engine::ScratchFolder work("kronoframe_");
    const std::string part = (stamp_engine::output_path_for(info.path) + L(".part")).toStdString();
    std::vector<std::string> args;
    for (const QString& a : stamp_engine::build_encode_cmd(info, bench_start(), st, stamp_engine::CPU_ENCODER,
                                                           QString::fromStdString(part), work.path()))
        args.push_back(a.toStdString());
    const pid_t pid = kf_bench::spawn_child(args, work.path().toStdString());
    if (pid < 0) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(300, 900)(rng)));
    const auto t = Clock::now();
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::unlink(part.c_str());
    return seconds_since(t);
}

void print_row(const char* name, const std::vector<double>& v) {
    std::printf("%-28s p50 %7.1f ms   p99 %7.1f ms   worst %7.1f ms   (%zu samples)\n", name,
                1000 * percentile(v, 0.50), 1000 * percentile(v, 0.99), 1000 * percentile(v, 1.0), v.size());
}

}  // namespace

int main(int argc, char** argv) {
    const int samples = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    const kf_bench::CodecHome home;
    stamp_engine::detail::TOOLS.set({QString::fromStdString(ffmpeg_path()), L(KF_APP_DIR "/ffmpeg/ffprobe")});
    const stamp_engine::ScratchFolder media("kronoframe_");
    const stamp_engine::MediaInfo info = stamp_engine::probe(make_source(media));
    stamp_engine::StampSettings st;
    st.encoder = L("cpu");

    std::mt19937 rng(20240309);
    std::vector<double> engine, bare, job, bare_job;
    int engine_failures = 0, job_failures = 0;
    for (int i = 0; i < samples; ++i) {
        const double e = engine_sample(rng);
        if (e < 0) ++engine_failures;
        else engine.push_back(e);
        const double b = bare_sample(rng);
        if (b >= 0) bare.push_back(b);
        const double j = job_sample(rng, info, st);
        if (j < 0) ++job_failures;
        else job.push_back(j);
        const double bj = bare_job_sample(rng, info, st);
        if (bj >= 0) bare_job.push_back(bj);
    }
    print_row("_run_ffmpeg cancel", engine);
    print_row("bare kill + waitpid", bare);
    print_row("run_job cancel", job);
    print_row("bare, job's encode (+unlink)", bare_job);
    if (engine_failures) std::printf("%d _run_ffmpeg runs did not end in Cancelled\n", engine_failures);
    if (job_failures) std::printf("%d jobs did not end in Cancelled with their partial file gone\n", job_failures);
    const double p99 = percentile(job, 0.99);
    std::printf("goal: run_job's p99 under %.0f ms from the event to the child reaped and the partial file gone: "
                "%.1f ms (bare p99: %.1f ms the real-time encode, %.1f ms the job's own), %s\n",
                1000 * GOAL_P99, 1000 * p99, 1000 * percentile(bare, 0.99), 1000 * percentile(bare_job, 0.99),
                kf_bench::verdict(job_failures == 0 && !job.empty() && p99 < GOAL_P99));
    return 0;
}
