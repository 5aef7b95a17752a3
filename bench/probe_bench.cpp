// The cost of the media probe and of the frame-time read, each against the
// bare FFprobe command it builds on, in one run:
//  - probe of a 1080p H.264 MP4, and of the same picture as a raw .h264
//    stream, against one bare `ffprobe -v error -print_format json
//    -show_format -show_streams FILE` started with posix_spawn, its output
//    drained from a pipe. Goal: at most 2.2 times the bare run.
//  - How many tool runs the probe makes; for the ordinary MP4 the goal is
//    at most two FFprobe runs. Counted through wrapper scripts that log each
//    call, so the timed runs use the real tools.
//  - packet_times of a 100,000-frame file against the same packet query
//    (the identical FFprobe command line, checked against the one the
//    engine runs) with its output written to /dev/null, so the figure is
//    the cost of capturing and parsing. Goal: under 10 % more. The same
//    query written to an unnamed temporary file, as the runner captures
//    output, splits the capture file's share from that of reading and
//    parsing. Also the peak memory of a process that runs packet_times
//    once, next to the same process doing nothing and to the bare FFprobe.
// The clips are made at start by the built FFmpeg in a private folder that
// is removed at the end. Prints the medians over the repetitions and the
// ratios. Not part of the test suite.
#include "bench_util.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/foundation/state.h"
#include "stamp_engine/probe/probe.h"
#include "stamp_engine/probe/timing.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr double PROBE_GOAL = 2.2;       // probe time / bare header run
constexpr int FFPROBE_RUNS_GOAL = 2;     // FFprobe runs for an ordinary MP4
constexpr double PARSE_GOAL = 0.10;      // packet_times time / bare query - 1
constexpr int MANY_FRAMES = 100000;

// The two arguments that start this program as the memory-measuring child.
constexpr const char* CHILD_FLAG = "--packet-times-child";
constexpr const char* IDLE_FLAG = "--idle-child";

const std::string FFMPEG = KF_APP_DIR "/ffmpeg/ffmpeg";
const std::string FFPROBE = KF_APP_DIR "/ffmpeg/ffprobe";

QString q(const std::string& s) { return QString::fromStdString(s); }

void use_built_tools() { stamp_engine::detail::TOOLS.set({q(FFMPEG), q(FFPROBE)}); }

using kf_bench::Out;
using kf_bench::spawn;
using kf_bench::Spawned;
using kf_bench::succeeded;
using kf_bench::TempFolder;

// Runs the built FFmpeg on the given arguments (output file last) and
// stops the benchmark when it fails.
void ffmpeg(const std::vector<std::string>& args) {
    QStringList argv{q(FFMPEG), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-nostdin"),
                     QStringLiteral("-y")};
    for (const auto& a : args) argv << q(a);
    const auto r = stamp_engine::_run(argv, 120);
    if (r.returncode != 0)
        throw std::runtime_error("FFmpeg failed: " + argv.join(QLatin1Char(' ')).toStdString() + "\n" +
                                 r.stderr.toStdString());
}

std::vector<std::string> header_query(const std::string& file) {
    return {FFPROBE, "-v", "error", "-print_format", "json", "-show_format", "-show_streams", file};
}

// The command packet_times builds for the first video stream, word for
// word (the bench checks it against the logged one), so that the two sides
// differ only in what happens to the output.
std::vector<std::string> packet_query(const std::string& file) {
    return {FFPROBE, "-v", "error", "-o", "pipe:1", "-select_streams", "v:0", "-show_entries", "packet=pts_time",
            "-of", "csv=p=0", file};
}

// A script that logs its name and arguments (one line a call), then runs
// the real tool.
std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string write_wrapper(const TempFolder& dir, const char* name, const std::string& real, const std::string& log) {
    const std::string path = dir.file(name);
    std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' " << shell_quote(std::string(name) + " ") << "\"$*\" >> "
                        << shell_quote(log) << "\nexec " << shell_quote(real) << " \"$@\"\n";
    ::chmod(path.c_str(), 0755);
    return path;
}

// Calls of each tool in the log, by name.
std::map<std::string, int> count_calls(const std::string& log) {
    std::map<std::string, int> n;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) ++n[line.substr(0, line.find(' '))];
    return n;
}

// The child side of the memory measure: runs packet_times once (or
// nothing, for the baseline) and prints its own peak, its children's peak
// (both in KiB) and the number of times read.
int run_child(bool idle, const char* file) {
    std::size_t count = 0;
    if (!idle) {
        use_built_tools();
        try {
            count = stamp_engine::packet_times(QString::fromLocal8Bit(file)).size();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "packet_times failed: %s\n", e.what());
            return 1;
        }
    }
    struct rusage self{}, children{};
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &children);
    std::printf("%ld %ld %zu\n", self.ru_maxrss, children.ru_maxrss, count);
    return 0;
}

struct ChildPeak {
    long self_kb = 0;
    long children_kb = 0;
    std::size_t count = 0;
};

ChildPeak measure_child(const std::vector<std::string>& args) {
    const Spawned s = spawn(args, Out::drain, true);
    ChildPeak p;
    if (!succeeded(s) || std::sscanf(s.out.c_str(), "%ld %ld %zu", &p.self_kb, &p.children_kb, &p.count) != 3)
        throw std::runtime_error("the memory-measuring child failed");
    return p;
}

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

void register_pair(const char* ours, const char* bare, const std::string& file) {
    benchmark::RegisterBenchmark(ours, [file](benchmark::State& state) {
        for (auto _ : state) {
            try {
                auto info = stamp_engine::probe(q(file));
                benchmark::DoNotOptimize(info);
            } catch (const std::exception& e) {
                state.SkipWithError(e.what());
                break;
            }
        }
    })->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(bare, [file](benchmark::State& state) {
        for (auto _ : state) {
            if (!succeeded(spawn(header_query(file), Out::drain))) {
                state.SkipWithError("bare ffprobe failed");
                break;
            }
        }
    })->UseRealTime()->Unit(benchmark::kMillisecond);
}

void print_ratio(const kf_bench::TimesReporter& rep, const char* what, const char* ours, const char* bare) {
    const double a = rep.median(ours);
    const double b = rep.median(bare);
    if (a <= 0 || b <= 0) {
        std::printf("%s: no result\n", what);
        return;
    }
    std::printf("%s: probe %.1f ms, bare ffprobe %.1f ms (medians): ratio %.2f (goal: at most %.1f) %s\n", what, a,
                b, a / b, PROBE_GOAL, kf_bench::verdict(a / b <= PROBE_GOAL));
}

int bench_main(int argc, char** argv) {
    if (::access(FFMPEG.c_str(), X_OK) != 0 || ::access(FFPROBE.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "the built FFmpeg is missing (%s)\n", FFMPEG.c_str());
        return 1;
    }
    const kf_bench::CodecHome home;
    use_built_tools();
    TempFolder dir("kf-probe-bench");
    const std::string mp4 = dir.file("clip-1080p.mp4");
    const std::string h264 = dir.file("clip-1080p.h264");
    const std::string many = dir.file("many-frames.mp4");

    const auto t0 = std::chrono::steady_clock::now();
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=3", "-c:v", "libopenh264", mp4});
    ffmpeg({"-i", mp4, "-c", "copy", "-f", "h264", h264});
    // Tiny frames at a high rate make many packets quickly; one thread each
    // is faster here than FFmpeg's threading for pictures this small.
    ffmpeg({"-threads", "1", "-filter_threads", "1", "-f", "lavfi", "-i", "testsrc=size=16x16:rate=1000", "-frames:v",
            std::to_string(MANY_FRAMES), "-c:v", "libopenh264", "-threads", "1", many});
    std::printf("clips made in %.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());

    // Tool runs per probe, through logging wrappers.
    const std::string log = dir.file("runs.log");
    stamp_engine::detail::TOOLS.set({q(write_wrapper(dir, "ffmpeg", FFMPEG, log)),
                                     q(write_wrapper(dir, "ffprobe", FFPROBE, log))});
    stamp_engine::probe(q(mp4));
    const auto mp4_runs = count_calls(log);
    std::remove(log.c_str());
    stamp_engine::probe(q(h264));
    const auto raw_runs = count_calls(log);
    std::remove(log.c_str());
    (void)stamp_engine::packet_times(q(many));
    std::string logged;
    std::getline(std::ifstream(log), logged);
    std::string bare_line = "ffprobe";
    const std::vector<std::string> bare_words = packet_query(many);
    for (std::size_t k = 1; k < bare_words.size(); ++k) bare_line += " " + bare_words[k];
    if (logged != bare_line)
        throw std::runtime_error("the bare packet query is not packet_times' command:\n  ours " + logged +
                                 "\n  bare " + bare_line);
    use_built_tools();
    const auto runs_of = [](const std::map<std::string, int>& m, const char* tool) {
        const auto it = m.find(tool);
        return it == m.end() ? 0 : it->second;
    };

    // Peak memory, each in a fresh process: this program doing nothing,
    // this program running packet_times once, and the bare query.
    char self_exe[4096];
    const ssize_t len = ::readlink("/proc/self/exe", self_exe, sizeof self_exe - 1);
    if (len <= 0) throw std::runtime_error("cannot find this program");
    self_exe[len] = '\0';
    const ChildPeak idle = measure_child({self_exe, IDLE_FLAG});
    const ChildPeak reading = measure_child({self_exe, CHILD_FLAG, many});
    const Spawned bare_query = spawn(packet_query(many), Out::dev_null);
    if (!succeeded(bare_query)) throw std::runtime_error("the bare packet query failed");

    register_pair("BM_probe_mp4", "BM_bare_mp4", mp4);
    register_pair("BM_probe_h264", "BM_bare_h264", h264);
    benchmark::RegisterBenchmark("BM_packet_times", [&many](benchmark::State& state) {
        for (auto _ : state) {
            try {
                const auto times = stamp_engine::packet_times(q(many));
                if (times.size() != static_cast<std::size_t>(MANY_FRAMES)) {
                    state.SkipWithError("packet_times gave the wrong number of times");
                    break;
                }
                benchmark::DoNotOptimize(times);
            } catch (const std::exception& e) {
                state.SkipWithError(e.what());
                break;
            }
        }
    })->UseRealTime()->Unit(benchmark::kMillisecond);
    // FFprobe writes each packet's line with a write of its own, so where
    // its output goes weighs: the file reference splits what the runner's
    // capture file costs from what reading and parsing cost.
    for (const auto& [name, out] : {std::pair{"BM_bare_packets", Out::dev_null},
                                    std::pair{"BM_bare_packets_to_file", Out::temp_file}}) {
        benchmark::RegisterBenchmark(name, [&many, out = out](benchmark::State& state) {
            for (auto _ : state) {
                if (!succeeded(spawn(packet_query(many), out))) {
                    state.SkipWithError("bare packet query failed");
                    break;
                }
            }
        })->UseRealTime()->Unit(benchmark::kMillisecond);
    }

    // Repetitions in random order, so that a change in the machine's load
    // falls on all alike.
    kf_bench::TimesReporter reporter(kf_bench::console_options());
    if (!kf_bench::run_all(argc, argv,
                           {"--benchmark_repetitions=10", "--benchmark_enable_random_interleaving=true",
                            "--benchmark_min_time=0.3"},
                           reporter))
        return 1;

    std::printf("\n");
    print_ratio(reporter, "1080p H.264 MP4", "BM_probe_mp4", "BM_bare_mp4");
    print_ratio(reporter, "raw .h264 stream", "BM_probe_h264", "BM_bare_h264");
    const int mp4_ffprobe = runs_of(mp4_runs, "ffprobe");
    std::printf("tool runs per probe: MP4 %d FFprobe, %d FFmpeg (goal: at most %d FFprobe) %s; "
                "raw .h264 %d FFprobe, %d FFmpeg\n",
                mp4_ffprobe, runs_of(mp4_runs, "ffmpeg"), FFPROBE_RUNS_GOAL,
                kf_bench::verdict(mp4_ffprobe <= FFPROBE_RUNS_GOAL), runs_of(raw_runs, "ffprobe"),
                runs_of(raw_runs, "ffmpeg"));
    const double ours = reporter.median("BM_packet_times");
    const double bare = reporter.median("BM_bare_packets");
    const double to_file = reporter.median("BM_bare_packets_to_file");
    if (ours > 0 && bare > 0) {
        const double extra = ours / bare - 1.0;
        std::printf("packet_times of %d frames: %.1f ms, bare query to /dev/null %.1f ms (medians): "
                    "ratio %.3f, adds %.1f %% (goal: under %.0f %%) %s\n",
                    MANY_FRAMES, ours, bare, ours / bare, extra * 100, PARSE_GOAL * 100,
                    kf_bench::verdict(extra < PARSE_GOAL));
        if (to_file > 0)
            std::printf("  the same query to an unnamed temporary file %.1f ms: the capture file adds %.1f %%, "
                        "reading and parsing %.1f %%; packet_times CPU time of the calling thread %.1f ms (median)\n",
                        to_file, (to_file / bare - 1.0) * 100, (ours - to_file) / bare * 100,
                        reporter.cpu_median("BM_packet_times"));
    }
    std::printf("peak memory (ru_maxrss): process running packet_times %.1f MiB (idle %.1f MiB, so %.1f MiB more "
                "for %zu times); its FFprobe %.1f MiB; bare FFprobe %.1f MiB\n",
                mib(reading.self_kb), mib(idle.self_kb), mib(reading.self_kb - idle.self_kb), reading.count,
                mib(reading.children_kb), mib(bare_query.usage.ru_maxrss));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], IDLE_FLAG) == 0) return run_child(true, nullptr);
    if (argc == 3 && std::strcmp(argv[1], CHILD_FLAG) == 0) return run_child(false, argv[2]);
    try {
        return bench_main(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "probe_bench: %s\n", e.what());
        return 1;
    }
}
