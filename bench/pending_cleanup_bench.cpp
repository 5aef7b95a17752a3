// The start-up clean-up of partial files after a crash: 100,000 pending
// records of owners that are gone, each naming the partial file its claim
// made (the identity line included, as jobs write them), in a private home
// in the temporary folder. cleanup_stale_parts deletes every file and every
// record; it is timed against the bare reference, the same folder emptied
// by hand in the listing's order on one thread (each record read, the file
// it names and the record unlinked, no checks), as the clean-up itself once
// did it.
//
// The window waits for this clean-up before it opens, so its goal is the
// figure an earlier version kept: 100,000 records in under 5 seconds.
// Prints both times (the fastest repetition: the folder is made anew for
// each) and the ratio. On a file system that discards freed blocks at once
// (mounted with "discard"), every record deleted waits for the disk; run it
// with TMPDIR there to see that wait, which the clean-up's threads overlap.
#include "bench_util.h"
#include "stamp_engine/foundation/file_io.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/jobs/pending.h"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace se = stamp_engine;

namespace {

constexpr int RECORDS = 100000;
constexpr double GOAL_SECONDS = 5.0;

// An id that no process can have during the run: one past the most the
// kernel ever hands out (PID_MAX_LIMIT, 2^22 on 64-bit systems), so ids
// that wrap meanwhile never make a record's owner alive again.
long long dead_pid() {
    constexpr long long beyond_any = (1LL << 22) + 1;
    if (::kill(pid_t(beyond_any), 0) != 0 && errno == ESRCH) return beyond_any;
    return -1;
}

std::string home_pending() { return std::string(std::getenv("HOME")) + "/.local/share/KronoFrame/pending"; }

// RECORDS partial files in `dir` and their records, written by the program's
// own _pending_add, then given an owner that has ended.
bool make_stale_records(const std::string& dir) {
    const long long dead = dead_pid();
    if (dead < 0) return false;
    const std::string owner = std::to_string(::getpid());
    for (int i = 0; i < RECORDS; ++i) {
        const std::string part = dir + "/clip_" + std::to_string(i) + "_stamped.mp4.part";
        const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        ::close(fd);
        const QString path = se::fs_decode(part);
        se::_pending_add(path, se::regular_file_id(path));
        const std::string rec = se::fs_encode(se::_pending_rec(path));
        std::ifstream in(rec, std::ios::binary);
        std::string body(std::istreambuf_iterator<char>(in), {});
        if (body.compare(0, owner.size() + 1, owner + "\n") != 0) return false;
        body.replace(0, owner.size(), std::to_string(dead));
        std::ofstream(rec, std::ios::binary | std::ios::trunc) << body;
    }
    return true;
}

// What the clean-up has to do at the least: every record read, the file it
// names and the record deleted.
void bare_cleanup(const std::string& pending) {
    DIR* d = ::opendir(pending.c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    ::closedir(d);
    char buf[4096];
    for (const std::string& n : names) {
        const std::string rec = pending + "/" + n;
        const int fd = ::open(rec.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        const ssize_t got = ::read(fd, buf, sizeof buf);
        ::close(fd);
        if (got <= 0) continue;
        const std::string text(buf, std::size_t(got));
        const auto a = text.find('\n');
        const auto b = text.find('\n', a + 1);
        if (a == std::string::npos || b == std::string::npos) continue;
        ::unlink(text.substr(a + 1, b - a - 1).c_str());
        ::unlink(rec.c_str());
    }
}

// Times clean() over a folder of stale records made anew, untimed, for each
// repetition; clean() says false when it did not do the whole job.
template <class Clean>
void time_over_stale_records(benchmark::State& state, Clean clean) {
    for (auto _ : state) {
        state.PauseTiming();
        const kf_bench::TempFolder files("kf-bench-parts");
        if (!make_stale_records(files.path())) {
            state.SkipWithError("could not write the records");
            break;
        }
        state.ResumeTiming();
        if (!clean()) {
            state.SkipWithError("not every partial file was deleted");
            break;
        }
    }
}

void BM_cleanup_stale_parts(benchmark::State& state) {
    time_over_stale_records(state, [] { return se::cleanup_stale_parts().size() == RECORDS; });
}

void BM_bare_cleanup(benchmark::State& state) {
    time_over_stale_records(state, [] {
        bare_cleanup(home_pending());
        return true;
    });
}

BENCHMARK(BM_cleanup_stale_parts)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bare_cleanup)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    const kf_bench::TempFolder home("kf-bench-home");
    ::setenv("HOME", home.path().c_str(), 1);
    kf_bench::TimesReporter reporter(kf_bench::console_options());
    if (!kf_bench::run_all(argc, argv, {"--benchmark_repetitions=3", "--benchmark_enable_random_interleaving=true"},
                           reporter))
        return 1;
    const double ours = reporter.fastest("BM_cleanup_stale_parts") / 1000;
    const double bare = reporter.fastest("BM_bare_cleanup") / 1000;
    if (ours > 0 && bare > 0)
        std::printf("\ncleanup_stale_parts of %d stale records: %.2f s, bare %.2f s (fastest): ratio %.2f "
                    "(goal: under %.0f s) %s\n",
                    RECORDS, ours, bare, ours / bare, GOAL_SECONDS, kf_bench::verdict(ours < GOAL_SECONDS));
    return 0;
}
