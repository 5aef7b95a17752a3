// The cost of stamping one large photo, against the bare references in one
// run:
//  - run_photo_job on a 24 MP JPEG (6000 x 4000, with EXIF), reports off,
//    against `vips copy in.jpg out.jpg[Q=95]` (the same decode and the same
//    quality, no stamp, no checks). Goal: at most 1.5 times its wall time.
//  - the same job against ImageMagick drawing a comparable stamp: `convert
//    in.jpg -font <our font file> -pointsize <our size> -stroke ...
//    -annotate ... -quality 95 out.jpg`.
//  - also against `vips copy` with optimize-coding, since our copies get
//    optimised Huffman tables (a second pass over the picture in libjpeg).
//  - the peak memory (ru_maxrss) of a process that runs the job once, next
//    to the same process doing nothing, and of the bare commands.
// The photo is made at start with libvips in a private folder that is
// removed at the end; HOME points into it, so the pending records stay
// there too. Prints the medians and the ratios. Not part of the test suite.
#include "bench_util.h"

#include "photo_engine/photo_draw.h"
#include "photo_engine/photo_engine.h"
#include "photo_engine/photo_files.h"
#include "photo_engine/photo_job.h"
#include "stamp_engine/foundation/records.h"
#include "stamp_engine/stamp/fonts.h"

#include <benchmark/benchmark.h>

#include <vips/vips8>

#include <QString>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace stamp_engine;

constexpr double VIPS_GOAL = 1.5;
constexpr int W = 6000;
constexpr int H = 4000;
constexpr const char* CHILD_FLAG = "--photo-job-child";
constexpr const char* IDLE_FLAG = "--idle-child";
constexpr const char* MAKE_FLAG = "--make-photo";
const std::string VIPS = "/usr/bin/vips";
const std::string CONVERT = "/usr/bin/convert";

QString q(const std::string& s) { return QString::fromStdString(s); }

using kf_bench::spawn;
using kf_bench::Spawned;
using kf_bench::succeeded;
using kf_bench::TempFolder;

void remove_quietly(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

// A 24 MP picture with smooth gradients and fine grain, as a camera JPEG
// has, with a small EXIF block, saved at quality 92.
void make_photo(const std::string& path) {
    using vips::VImage;
    const VImage xy = VImage::xyz(W, H);
    const VImage r = xy[0] * (255.0 / W);
    const VImage g = xy[1] * (255.0 / H);
    const VImage b = (xy[0] + xy[1]) * (255.0 / (W + H));
    const VImage grain = VImage::gaussnoise(W, H, VImage::option()->set("sigma", 12.0)->set("mean", 0.0));
    VImage img = (r.bandjoin(g).bandjoin(b) + grain).cast(VIPS_FORMAT_UCHAR);
    img = img.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    img.set("exif-ifd0-Make", "Bench (Bench, ASCII, 6 components, 6 bytes)");
    img.set("exif-ifd2-DateTimeOriginal", "2026:10:16 14:30:05 (2026:10:16 14:30:05, ASCII, 20 components, 20 bytes)");
    img.jpegsave(path.c_str(), VImage::option()->set("Q", 92));
}

StartInfo bench_start() {
    StartInfo s{};
    s.start = ZonedTime{date::sys_days{date::year{2026} / 10 / 16} + std::chrono::hours(14), Zone{}};
    s.source = q("benchmark clock");
    s.key = q("exif");
    s.tz = Zone{};
    return s;
}

JobResult one_job(const std::string& src) {
    const MediaInfo info = photo_engine::probe_photo(q(src));
    return photo_engine::run_photo_job(info, bench_start(), StampSettings{});
}

// The child side of the memory measure: runs one job (or nothing) and
// prints its own peak in KiB.
int run_child(const char* src) {
    if (src) {
        try {
            const JobResult r = one_job(src);
            remove_quietly(r.output.toStdString());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "the job failed: %s\n", e.what());
            return 1;
        }
    }
    struct rusage self {};
    ::getrusage(RUSAGE_SELF, &self);
    std::printf("%ld\n", self.ru_maxrss);
    return 0;
}

long child_peak_kib(const std::vector<std::string>& args) {
    const Spawned s = spawn(args, kf_bench::Out::drain, true);
    long kib = 0;
    if (!succeeded(s) || std::sscanf(s.out.c_str(), "%ld", &kib) != 1)
        throw std::runtime_error("the memory-measuring child failed");
    return kib;
}

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

// The ImageMagick command that draws the stamp our job draws: same font
// file, size, outline width, colours and corner.
std::vector<std::string> convert_args(const std::string& src, const std::string& out) {
    const StampSettings st;
    const std::int64_t size = auto_font_size(st, W, H);
    const long stroke = std::max<long>(2, std::lround(std::nearbyint(double(size) / 8)));
    const std::string font = font_file(st.font_family, st.font_style).toStdString();
    std::string text = photo_engine::stamp_text(bench_start(), st).toStdString();
    const std::string offset = "+" + std::to_string(st.margin_x + stroke) + "+" + std::to_string(st.margin_y + stroke);
    return {CONVERT, src, "-font", font, "-pointsize", std::to_string(size), "-gravity", "SouthWest",
            "-stroke", "#000000", "-strokewidth", std::to_string(2 * stroke), "-fill", "#FFFFFF",
            "-annotate", offset, text, "-stroke", "none", "-annotate", offset, text, "-quality", "95", out};
}

int bench_main(int argc, char** argv) {
    if (vips_init(argv[0]) != 0) throw std::runtime_error("libvips did not start");
    photo_engine::install();
    TempFolder dir("kf-photo-bench");
    ::setenv("HOME", dir.path().c_str(), 1);
    const std::string src = dir.file("IMG_0042.jpg");
    char self_exe[4096];
    const ssize_t len = ::readlink("/proc/self/exe", self_exe, sizeof self_exe - 1);
    if (len <= 0) throw std::runtime_error("cannot find this program");
    self_exe[len] = '\0';

    // A child started with posix_spawn begins with this process's peak, so
    // the big picture is made in a child too and this process stays small
    // until every peak has been measured.
    const auto t0 = std::chrono::steady_clock::now();
    if (!succeeded(spawn({self_exe, MAKE_FLAG, src}))) throw std::runtime_error("the photo could not be made");
    std::printf("24 MP photo made in %.1f s (%.1f MB)\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
                double(std::filesystem::file_size(src)) / 1e6);
    const long idle = child_peak_kib({self_exe, IDLE_FLAG});
    const long job = child_peak_kib({self_exe, CHILD_FLAG, src});
    const std::string vips_out = dir.file("vips_out.jpg");
    const Spawned vips_run = spawn({VIPS, "copy", src, vips_out + "[Q=95]"});
    if (!succeeded(vips_run)) throw std::runtime_error("vips copy failed");
    const Spawned vips_opt_run = spawn({VIPS, "copy", src, vips_out + "[Q=95,optimize-coding]"});
    if (!succeeded(vips_opt_run)) throw std::runtime_error("vips copy with optimize-coding failed");
    const std::string im_out = dir.file("im_out.jpg");
    const bool have_convert = ::access(CONVERT.c_str(), X_OK) == 0;
    Spawned im_run;
    if (have_convert) im_run = spawn(convert_args(src, im_out));
    const bool im_ok = have_convert && succeeded(im_run);

    benchmark::RegisterBenchmark("BM_run_photo_job", [&src](benchmark::State& state) {
        const MediaInfo info = photo_engine::probe_photo(q(src));
        for (auto _ : state) {
            try {
                const JobResult r = photo_engine::run_photo_job(info, bench_start(), StampSettings{});
                state.PauseTiming();
                remove_quietly(r.output.toStdString());
                state.ResumeTiming();
            } catch (const std::exception& e) {
                state.SkipWithError(e.what());
                break;
            }
        }
    })->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
    benchmark::RegisterBenchmark("BM_vips_copy", [&](benchmark::State& state) {
        for (auto _ : state) {
            if (!succeeded(spawn({VIPS, "copy", src, vips_out + "[Q=95]"}))) {
                state.SkipWithError("vips copy failed");
                break;
            }
        }
    })->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
    // The same with the optimised Huffman tables our copies get.
    benchmark::RegisterBenchmark("BM_vips_copy_optimised", [&](benchmark::State& state) {
        for (auto _ : state) {
            if (!succeeded(spawn({VIPS, "copy", src, vips_out + "[Q=95,optimize-coding]"}))) {
                state.SkipWithError("vips copy failed");
                break;
            }
        }
    })->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
    if (im_ok)
        benchmark::RegisterBenchmark("BM_convert_annotate", [&](benchmark::State& state) {
            for (auto _ : state) {
                if (!succeeded(spawn(convert_args(src, im_out)))) {
                    state.SkipWithError("convert failed");
                    break;
                }
            }
        })->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

    kf_bench::TimesReporter reporter(kf_bench::console_options());
    if (!kf_bench::run_all(argc, argv, {"--benchmark_repetitions=5", "--benchmark_enable_random_interleaving=true"},
                           reporter))
        return 1;

    const double ours = reporter.median("BM_run_photo_job");
    const double bare = reporter.median("BM_vips_copy");
    const double bare_opt = reporter.median("BM_vips_copy_optimised");
    const double im = reporter.median("BM_convert_annotate");
    std::printf("\n");
    if (ours > 0 && bare > 0)
        std::printf("run_photo_job %.0f ms, vips copy [Q=95] %.0f ms (medians): ratio %.2f (goal: at most %.1f) %s\n",
                    ours, bare, ours / bare, VIPS_GOAL, kf_bench::verdict(ours / bare <= VIPS_GOAL));
    if (ours > 0 && bare_opt > 0)
        std::printf("  against vips copy [Q=95,optimize-coding] %.0f ms: ratio %.2f (our copies get optimised "
                    "Huffman tables, and the job decodes the saved copy once more to check it)\n",
                    bare_opt, ours / bare_opt);
    if (ours > 0 && im > 0)
        std::printf("run_photo_job %.0f ms, ImageMagick convert -annotate %.0f ms (medians): ratio %.2f\n", ours, im,
                    ours / im);
    else if (!im_ok)
        std::printf("ImageMagick convert: %s\n", have_convert ? "failed" : "not installed");
    std::printf("peak memory (ru_maxrss): process running one job %.1f MiB (idle %.1f MiB, so %.1f MiB for the job); "
                "vips copy %.1f MiB (with optimize-coding %.1f MiB)",
                mib(job), mib(idle), mib(job - idle), mib(vips_run.usage.ru_maxrss), mib(vips_opt_run.usage.ru_maxrss));
    if (im_ok) std::printf("; convert %.1f MiB", mib(im_run.usage.ru_maxrss));
    std::printf("\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], IDLE_FLAG) == 0) return run_child(nullptr);
    if (argc == 3 && std::strcmp(argv[1], MAKE_FLAG) == 0) {
        if (vips_init(argv[0]) != 0) return 1;
        try {
            make_photo(argv[2]);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "the photo could not be made: %s\n", e.what());
            return 1;
        }
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], CHILD_FLAG) == 0) {
        ::vips_init(argv[0]);
        return run_child(argv[2]);
    }
    try {
        return bench_main(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "photo_job_bench: %s\n", e.what());
        return 1;
    }
}
