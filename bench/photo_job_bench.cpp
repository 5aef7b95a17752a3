// The cost of stamping one large photo, against the bare references in one
// run:
//  - run_photo_job on a 24 MP JPEG (6000 x 4000, with EXIF and an sRGB
//    profile), reports off, against `vips copy in.jpg
//    out.jpg[Q=95,subsample-mode=off,optimize-coding]`: the same decode and
//    the same output options (quality 95, no chroma subsampling, optimised
//    Huffman tables, the EXIF block and the profile carried over), without
//    the stamp, the claim, the flush and the checks. Goals: at most 1.3
//    times its wall time, and a peak memory (ru_maxrss, of the whole
//    process that runs one job) at most twice its own. Printed side by side.
//  - for comparison, plain `vips copy in.jpg out.jpg[Q=95]` (chroma halved,
//    standard tables) and ImageMagick drawing a comparable stamp: `convert
//    in.jpg -font <our font file> -pointsize <our size> -stroke ...
//    -annotate ... -quality 95 out.jpg`.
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

constexpr double TIME_GOAL = 1.3;
constexpr double MEMORY_GOAL = 2.0;
// Our copies' JPEG options, as vips copy takes them.
constexpr const char* SAME_OPTIONS = "[Q=95,subsample-mode=off,optimize-coding]";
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

using kf_bench::remove_quietly;

// A 24 MP picture with smooth gradients and fine grain, as a camera JPEG
// has, with a small EXIF block and an sRGB profile, saved at quality 92.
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
    VipsBlob* srgb = VImage::profile_load("srgb");
    size_t profile_size = 0;
    const void* profile = vips_blob_get(srgb, &profile_size);
    vips_image_set_blob_copy(img.get_image(), "icc-profile-data", profile, profile_size);
    vips_area_unref(VIPS_AREA(srgb));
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
    if (::access(VIPS.c_str(), X_OK) != 0) throw std::runtime_error(VIPS + " is missing (libvips-tools)");
    const Spawned vips_same_run = spawn({VIPS, "copy", src, vips_out + SAME_OPTIONS});
    if (!succeeded(vips_same_run)) throw std::runtime_error("vips copy with our output options failed");
    const Spawned vips_run = spawn({VIPS, "copy", src, vips_out + "[Q=95]"});
    if (!succeeded(vips_run)) throw std::runtime_error("vips copy failed");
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
    // The same with our copies' output options.
    benchmark::RegisterBenchmark("BM_vips_copy_same_options", [&](benchmark::State& state) {
        for (auto _ : state) {
            if (!succeeded(spawn({VIPS, "copy", src, vips_out + SAME_OPTIONS}))) {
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
    const double same = reporter.median("BM_vips_copy_same_options");
    const double plain = reporter.median("BM_vips_copy");
    const double im = reporter.median("BM_convert_annotate");
    const double ours_mib = mib(job), same_mib = mib(vips_same_run.usage.ru_maxrss);
    std::printf("\n%-58s %14s %14s\n", "24 MP JPEG, medians", "wall time", "peak memory");
    std::printf("%-58s %11.0f ms %10.1f MiB  (the program idle: %.1f MiB)\n", "run_photo_job", ours, ours_mib,
                mib(idle));
    std::printf("%-58s %11.0f ms %10.1f MiB\n", (std::string("vips copy out.jpg") + SAME_OPTIONS).c_str(), same,
                same_mib);
    if (ours > 0 && same > 0 && same_mib > 0)
        std::printf("%-58s %12.2fx %12.2fx\n%-58s %8.1fx: %-7s %8.1fx: %s\n", "ratio", ours / same,
                    ours_mib / same_mib, "goal (at most)", TIME_GOAL, kf_bench::verdict(ours / same <= TIME_GOAL),
                    MEMORY_GOAL, kf_bench::verdict(ours_mib / same_mib <= MEMORY_GOAL));
    std::printf("for comparison:\n%-58s %11.0f ms %10.1f MiB\n", "  vips copy out.jpg[Q=95]", plain,
                mib(vips_run.usage.ru_maxrss));
    if (im_ok)
        std::printf("%-58s %11.0f ms %10.1f MiB\n", "  ImageMagick convert -annotate", im, mib(im_run.usage.ru_maxrss));
    else
        std::printf("  ImageMagick convert: %s\n", have_convert ? "failed" : "not installed");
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
