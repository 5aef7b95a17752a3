// The cost of the preview and of the stamp chain on a 60 s 1080p H.264 clip.
//
// Preview: render_preview (tool look-up, private folder, stamp files, chain,
// _run) against the bare command typed by hand with the same chain,
//   ffmpeg -ss T -copyts -i SRC -frames:v 1 -vf CHAIN out.png
// at the start, the middle and the end of the clip. Goal: at most 1.15x,
// judged on the fastest repetition of each (the medians are printed too).
//
// Encode side: frames per second of `ffmpeg -i SRC -vf CHAIN -f null -`
// against `-vf format=yuv420p` alone, for one segment, two segments (a
// daylight-saving change 30 s in), and one stamp plus extra drawtext filters
// that are always switched off or always on, so the cost of each extra
// segment is known.
//
// The clip is made once by the built FFmpeg and kept in the build tree.
#include "bench_util.h"
#include "clip_1080p.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/foundation/state.h"
#include "stamp_engine/probe/probe.h"
#include "stamp_engine/stamp/filter_chain.h"
#include "stamp_engine/stamp/preview.h"
#include "stamp_engine/start_time/wall_clock.h"

#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace stamp_engine;
using namespace std::chrono;

namespace {

constexpr double GOAL = 1.15;
constexpr int PREVIEW_WIDTH = 1600;

QString L(const char* s) { return QString::fromUtf8(s); }

const QString FFMPEG = QStringLiteral(KF_APP_DIR "/ffmpeg/ffmpeg");
const QString FFPROBE = QStringLiteral(KF_APP_DIR "/ffmpeg/ffprobe");
const QString SOURCE = kf_bench::CLIP_1080P;

QString seconds3(double t) {
    std::array<char, 32> buf{};
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), t, std::chars_format::fixed, 3);
    return QString::fromLatin1(buf.data(), qsizetype(r.ptr - buf.data()));
}

// Runs a command by hand: posix_spawn in `cwd`, all output to /dev/null.
// Returns the exit status, or -1 when it could not start or was killed;
// cpu_ms, when given, receives the child's user and system time.
int spawn(const QStringList& args, const QString& cwd, double* cpu_ms = nullptr) {
    std::vector<std::string> owned;
    for (const QString& a : args) owned.push_back(fs_encode(a));
    std::vector<char*> argv;
    for (std::string& s : owned) argv.push_back(s.data());
    argv.push_back(nullptr);
    const std::string dir = fs_encode(cwd);
    posix_spawn_file_actions_t fa;
    ::posix_spawn_file_actions_init(&fa);
    ::posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    rusage use{};
    ::wait4(pid, &status, 0, &use);
    if (cpu_ms) {
        const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1000.0 + double(t.tv_usec) / 1000.0; };
        *cpu_ms = ms(use.ru_utime) + ms(use.ru_stime);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A folder below the system's temporary folder for the run's own files.
QString make_work_dir() {
    std::string tmpl = "/tmp/kf_preview_bench_XXXXXX";
    if (!::mkdtemp(tmpl.data())) return {};
    return QString::fromStdString(tmpl);
}

struct Setup {
    bool ok = false;
    QString error;
    MediaInfo info;
    StartInfo start;
    StampSettings st;
    QString work;
    QString preview_dir;  // stamp files of the bare preview's chain
    QString preview_chain;
    double frames = 0;
    // encode variant -> (chain, its folder)
    std::map<std::string, std::pair<QString, QString>> encode;
};

StartInfo start_in(const char* zone, LocalTime wall) {
    const Zone z = *Zone::named(L(zone));
    StartInfo s{};
    s.start = resolve_local(wall, z).fold0;
    s.source = L("bench");
    s.key = L("meta");
    s.tz = z;
    return s;
}

Setup make_setup() {
    Setup s;
    if (!QFile::exists(FFMPEG) || !QFile::exists(FFPROBE)) {
        s.error = L("the built FFmpeg is missing: ") + FFMPEG;
        return s;
    }
    detail::TOOLS.set({FFMPEG, FFPROBE});
    s.error = kf_bench::ensure_clip_1080p(FFMPEG);
    if (!s.error.isEmpty()) return s;
    s.info = probe(SOURCE);
    s.frames = s.info.nb_frames > 0 ? double(s.info.nb_frames) : s.info.duration * s.info.fps;
    // Berlin, 30 s before the clocks go forward: two segments in the clip.
    s.start = start_in("Europe/Berlin", date::local_days{date::year{2026} / 3 / 29} + hours{1} + minutes{59} +
                                            seconds{30});
    s.work = make_work_dir();
    const auto sub = [&](const char* name) {
        const QString d = s.work + L("/") + L(name);
        QDir().mkpath(d);
        return d;
    };
    s.preview_dir = sub("preview");
    s.preview_chain = build_vf(s.info, s.start, s.st, s.info.f_start + s.info.pts_offset, s.preview_dir,
                               {.preview_width = PREVIEW_WIDTH});

    const StartInfo plain = start_in("UTC", date::local_days{date::year{2026} / 6 / 1} + hours{9});
    const QString one_dir = sub("one");
    const QString one = build_vf(s.info, plain, s.st, s.info.pts_offset, one_dir, {.out_pix = L("yuv420p")});
    const QString two_dir = sub("two");
    const QString two = build_vf(s.info, s.start, s.st, s.info.pts_offset, two_dir, {.out_pix = L("yuv420p")});
    // The one stamp's drawtext, with an extra copy that never or always draws.
    const QString drawtext = one.left(one.lastIndexOf(L(",format=")));
    const QString off = drawtext + L(":enable=lt(t\\,-1)");
    StampSettings top = s.st;
    top.position = L("tl");
    const QString top_dir = sub("on");
    const QString top_chain = build_vf(s.info, plain, top, s.info.pts_offset, top_dir);
    // A second visible stamp at the top, reading its own folder's file.
    QFile::copy(top_dir + L("/stamp0.txt"), one_dir + L("/stamp_top.txt"));
    const QString on = QString(top_chain).replace(L("textfile=stamp0.txt"), L("textfile=stamp_top.txt"));
    auto with_extra = [&](const QString& extra, int n) {
        QStringList parts{drawtext};
        for (int i = 0; i < n; ++i) parts << extra;
        parts << L("format=yuv420p");
        return parts.join(L(","));
    };
    s.encode["a_format_only"] = {L("format=yuv420p"), one_dir};
    s.encode["b_stamp_1_segment"] = {one, one_dir};
    s.encode["c_stamp_2_segments"] = {two, two_dir};
    s.encode["d_stamp_plus_1_off"] = {with_extra(off, 1), one_dir};
    s.encode["e_stamp_plus_4_off"] = {with_extra(off, 4), one_dir};
    s.encode["f_stamp_plus_1_on"] = {with_extra(on, 1), one_dir};
    s.ok = true;
    return s;
}

Setup& setup() {
    static Setup s = make_setup();
    return s;
}

const std::array<std::pair<const char*, double>, 3> MOMENTS = {{{"start", 0.0}, {"middle", 30.0}, {"end", 59.95}}};

void preview_ours(benchmark::State& state, double at) {
    Setup& s = setup();
    if (!s.ok) return state.SkipWithError(s.error.toUtf8().constData());
    const QString png = s.work + L("/ours.png");
    for (auto _ : state) {
        try {
            render_preview(s.info, s.start, s.st, at, png, {.max_width = PREVIEW_WIDTH});
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
    }
}

void preview_bare(benchmark::State& state, double at) {
    Setup& s = setup();
    if (!s.ok) return state.SkipWithError(s.error.toUtf8().constData());
    const double moment = std::max(0.0, std::min(at, std::max(0.0, s.info.duration - 0.05)));
    const QStringList args{FFMPEG,         L("-nostdin"), L("-y"),    L("-loglevel"),    L("error"),
                           L("-ss"),       seconds3(moment), L("-copyts"), L("-i"),       s.info.path,
                           L("-frames:v"), L("1"),        L("-vf"),   s.preview_chain, s.work + L("/bare.png")};
    for (auto _ : state) {
        if (spawn(args, s.preview_dir) != 0) {
            state.SkipWithError("the bare preview failed");
            break;
        }
    }
}

void encode(benchmark::State& state, const std::string& variant) {
    Setup& s = setup();
    if (!s.ok) return state.SkipWithError(s.error.toUtf8().constData());
    const auto& [chain, dir] = s.encode.at(variant);
    const QStringList args{FFMPEG, L("-nostdin"), L("-loglevel"), L("error"), L("-i"), s.info.path,
                           L("-vf"), chain, L("-f"), L("null"), L("-")};
    double cpu_total = 0;
    for (auto _ : state) {
        double cpu = 0;
        if (spawn(args, dir, &cpu) != 0) {
            state.SkipWithError("the encode failed");
            break;
        }
        cpu_total += cpu;
    }
    state.counters["fps"] = benchmark::Counter(s.frames * double(state.iterations()), benchmark::Counter::kIsRate);
    // CPU time hardly depends on what else the machine is doing.
    state.counters["cpu_ms"] = cpu_total / double(std::max<benchmark::IterationCount>(1, state.iterations()));
}

}  // namespace

int main(int argc, char** argv) {
    if (!kf_bench::initialize(argc, argv, {"--benchmark_enable_random_interleaving=true"})) return 1;
    const kf_bench::CodecHome home;

    if (!setup().ok) {
        std::fprintf(stderr, "preview_bench: %s\n", setup().error.toUtf8().constData());
        return 1;
    }
    for (const auto& [name, at] : MOMENTS) {
        const double t = at;
        benchmark::RegisterBenchmark((std::string("preview_ours/") + name).c_str(),
                                     [t](benchmark::State& st) { preview_ours(st, t); })
            ->Iterations(2)->Repetitions(15)->UseRealTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("preview_bare/") + name).c_str(),
                                     [t](benchmark::State& st) { preview_bare(st, t); })
            ->Iterations(2)->Repetitions(15)->UseRealTime()->Unit(benchmark::kMillisecond);
    }
    for (const auto& [variant, chain] : setup().encode) {
        const std::string v = variant;
        benchmark::RegisterBenchmark(("encode/" + v).c_str(), [v](benchmark::State& st) { encode(st, v); })
            ->Iterations(1)->Repetitions(9)->UseRealTime()->Unit(benchmark::kMillisecond);
    }

    kf_bench::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nPreview of a 60 s 1080p H.264 clip at width %d (median / fastest repetition):\n",
                PREVIEW_WIDTH);
    for (const auto& [name, at] : MOMENTS) {
        const std::string o = std::string("preview_ours/") + name, b = std::string("preview_bare/") + name;
        const double ours = reporter.median(o), bare = reporter.median(b);
        const double ours_min = reporter.fastest(o), bare_min = reporter.fastest(b);
        if (ours <= 0 || bare <= 0) continue;
        const double ratio = ours / bare, ratio_min = ours_min / bare_min;
        std::printf("  %-6s render_preview %6.1f / %6.1f ms, bare ffmpeg %6.1f / %6.1f ms: ratio %.3f / %.3f "
                    "(goal: at most %.2f) %s\n",
                    name, ours, ours_min, bare, bare_min, ratio, ratio_min, GOAL,
                    kf_bench::verdict(ratio_min <= GOAL));
    }

    const Setup& s = setup();
    std::printf("\nStamp chain on the encode side (%.0f frames, ffmpeg -f null; median / fastest repetition):\n",
                s.frames);
    const double base = reporter.median("encode/a_format_only"), base_min = reporter.fastest("encode/a_format_only");
    const double one = reporter.median("encode/b_stamp_1_segment");
    const double one_min = reporter.fastest("encode/b_stamp_1_segment");
    for (const auto& [variant, chain] : s.encode) {
        const double ms = reporter.median("encode/" + variant), ms_min = reporter.fastest("encode/" + variant);
        if (ms <= 0) continue;
        std::printf("  %-20s %6.1f / %6.1f fps, %.3f / %.3f x the time of format only", variant.c_str(),
                    s.frames / (ms / 1000.0), s.frames / (ms_min / 1000.0), base > 0 ? ms / base : 0.0,
                    base_min > 0 ? ms_min / base_min : 0.0);
        if (one > 0 && variant[0] > 'b')
            std::printf(", %+.3f / %+.3f ms per frame against one stamp", (ms - one) / s.frames,
                        (ms_min - one_min) / s.frames);
        std::printf("\n");
    }
    std::printf("\nCPU time of FFmpeg per frame (all threads, median), the steadier measure on a busy machine:\n");
    const double cpu_base = reporter.counter_median("encode/a_format_only", "cpu_ms");
    const double cpu_one = reporter.counter_median("encode/b_stamp_1_segment", "cpu_ms");
    for (const auto& [variant, chain] : s.encode) {
        const double cpu = reporter.counter_median("encode/" + variant, "cpu_ms");
        if (cpu <= 0) continue;
        std::printf("  %-20s %6.3f ms per frame, %.3fx format only", variant.c_str(), cpu / s.frames,
                    cpu_base > 0 ? cpu / cpu_base : 0.0);
        if (cpu_one > 0 && variant[0] > 'b')
            std::printf(", %+.3f ms per frame against one stamp", (cpu - cpu_one) / s.frames);
        std::printf("\n");
    }
    std::printf("(\"off\": extra drawtext filters whose enable is never true; \"on\": one more visible stamp)\n");

    // The run's own files; the clip stays for the next run.
    if (!s.work.isEmpty()) QDir(s.work).removeRecursively();
    return 0;
}
