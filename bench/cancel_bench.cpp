// Cancel latency of the FFmpeg run: how long from the moment another thread
// sets the cancel event to the moment _run_ffmpeg raises Cancelled, by which
// time FFmpeg has been killed and reaped and the reader thread joined. Each
// sample is one real-time encode of a lavfi source (so the encode is still
// running) cancelled at a random moment between 0.3 and 0.9 s after its
// start, from a second thread, the way the run control's cancel button does.
//
// The bare reference is the same FFmpeg command started by hand with
// posix_spawn and killed at a like moment with SIGKILL, timed to waitpid's
// return: the part of the latency that no run can avoid.
//
// Prints p50, p99 and the worst sample of both, and the goal: p99 under
// 0.3 s. Usage: cancel_bench [samples] (default 50).
#include "bench_util.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/foundation/scratch_folder.h"
#include "stamp_engine/jobs/encode_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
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
constexpr double GOAL_P99 = 0.3;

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

// One cancelled run of the engine; the latency in seconds, or a negative
// value when the run did not end in Cancelled.
double engine_sample(std::mt19937& rng) {
    stamp_engine::ScratchFolder work("kronoframe_");
    QStringList cmd;
    for (const auto& a : encode_args(work.file(L("out.mp4.part")).toStdString())) cmd << QString::fromStdString(a);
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
        stamp_engine::_run_ffmpeg(cmd, 30, work.path(), [](double, double, const QString&) {}, cancel,
                                  L("libopenh264"));
    } catch (const stamp_engine::Cancelled&) {
        latency = seconds_since(Clock::time_point(Clock::duration(set_at.load())));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "run failed: %s\n", e.what());
    }
    canceller.join();
    return latency;
}

// The same encode by hand: spawn, read its progress until the moment, kill,
// waitpid.
double bare_sample(std::mt19937& rng) {
    stamp_engine::ScratchFolder work("kronoframe_");
    std::vector<std::string> args = encode_args(work.file(L("out.mp4.part")).toStdString());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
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

void print_row(const char* name, const std::vector<double>& v) {
    std::printf("%-28s p50 %7.1f ms   p99 %7.1f ms   worst %7.1f ms   (%zu samples)\n", name,
                1000 * percentile(v, 0.50), 1000 * percentile(v, 0.99), 1000 * percentile(v, 1.0), v.size());
}

}  // namespace

int main(int argc, char** argv) {
    const int samples = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    const kf_bench::CodecHome home;
    std::mt19937 rng(20240309);
    std::vector<double> engine, bare;
    int failures = 0;
    for (int i = 0; i < samples; ++i) {
        const double e = engine_sample(rng);
        if (e < 0) ++failures;
        else engine.push_back(e);
        const double b = bare_sample(rng);
        if (b >= 0) bare.push_back(b);
    }
    print_row("_run_ffmpeg cancel", engine);
    print_row("bare kill + waitpid", bare);
    if (failures) std::printf("%d runs did not end in Cancelled\n", failures);
    const double p99 = percentile(engine, 0.99);
    std::printf("goal: p99 under %.0f ms from the event to the child reaped: %.1f ms, %s\n", 1000 * GOAL_P99,
                1000 * p99, kf_bench::verdict(failures == 0 && !engine.empty() && p99 < GOAL_P99));
    return 0;
}
