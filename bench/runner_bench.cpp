// The cost of the runner: one `ffprobe -version` through _run (temporary
// files, the live set, the 0.1 s wait step, decoding) against the same
// command started by hand with posix_spawn and waitpid, output to /dev/null.
// Prints the ratio of the two wall-clock times; the goal is at most 1.2.
#include "bench_util.h"
#include "stamp_engine/foundation/runner.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr double GOAL = 1.2;

// The FFprobe of the build tree, else the one on PATH.
std::string ffprobe_path() {
    const std::string built = KF_APP_DIR "/ffmpeg/ffprobe";
    if (::access(built.c_str(), X_OK) == 0) return built;
    return "ffprobe";
}

void BM_run(benchmark::State& state) {
    const QStringList args{QString::fromStdString(ffprobe_path()), QStringLiteral("-version")};
    for (auto _ : state) {
        const auto r = stamp_engine::_run(args);
        if (r.returncode != 0 || r.stdout.isEmpty()) {
            state.SkipWithError("ffprobe -version failed");
            break;
        }
        benchmark::DoNotOptimize(r);
    }
}

void BM_bare_spawn(benchmark::State& state) {
    std::string program = ffprobe_path();
    std::string version = "-version";
    char* argv[] = {program.data(), version.data(), nullptr};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t pid = 0;
        if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ) != 0) {
            state.SkipWithError("posix_spawn failed");
            break;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("ffprobe -version failed");
            break;
        }
    }
    ::posix_spawn_file_actions_destroy(&actions);
}

BENCHMARK(BM_run)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bare_spawn)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    const kf_bench::CodecHome home;
    // Repetitions of the two in random order, so that a change in the
    // machine's load falls on both alike.
    if (!kf_bench::initialize(argc, argv,
                              {"--benchmark_repetitions=10", "--benchmark_enable_random_interleaving=true",
                               "--benchmark_min_time=0.3"}))
        return 1;
    kf_bench::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double ours = reporter.median("BM_run");
    const double bare = reporter.median("BM_bare_spawn");
    if (ours > 0 && bare > 0) {
        const double ratio = ours / bare;
        std::printf("\n_run %.3f ms, bare spawn %.3f ms (medians): ratio %.3f (goal: at most %.1f) %s\n", ours, bare,
                    ratio, GOAL, kf_bench::verdict(ratio <= GOAL));
    }
    return 0;
}
