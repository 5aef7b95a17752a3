// How fast photos are probed: probe_photo over 1,000 small JPEGs (640 x 480,
// each with an EXIF capture time and offset), in files per second, against
// the bare header read the probe builds on (libvips opening each file by
// content and reading its size and EXIF block, in this process), and the
// engine's probe over the same files through the photo hand-off.
// The files are made at start with libvips in a private folder that is
// removed at the end. Prints the medians and the ratios. Not part of the
// test suite.
#include "bench_util.h"

#include "photo_engine/photo_engine.h"
#include "photo_engine/photo_files.h"
#include "stamp_engine/foundation/records.h"
#include "stamp_engine/probe/probe.h"

#include <benchmark/benchmark.h>

#include <vips/vips8>

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Sizes both the set of files and the per_second sum, so the printed rate stays right when the
// count changes.
constexpr int FILES = 1000;

QString q(const std::string& s) { return QString::fromStdString(s); }

using kf_bench::TempFolder;

// One 640 x 480 JPEG with EXIF DateTimeOriginal and OffsetTimeOriginal.
std::string small_jpeg() {
    using vips::VImage;
    const VImage xy = VImage::xyz(640, 480);
    // Each band is a ramp that fits 0 to 255 after the cast: x ends at 639, and 639 * 0.4 = 255.6
    // becomes 255, while 639 * 0.2 + 40 is about 168.
    VImage img = (xy[0] * 0.4).bandjoin(xy[1] * 0.5).bandjoin(xy[0] * 0.2 + 40).cast(VIPS_FORMAT_UCHAR);
    // Changes the header field alone, marking the three bands as colour; no pixel is converted.
    img = img.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    img.set("exif-ifd0-Make", "Bench (Bench, ASCII, 6 components, 6 bytes)");
    // The text form libvips uses for EXIF fields: the value, then in brackets the value again, its
    // type, components and bytes. The count includes the closing zero, so 19 characters give 20; a
    // changed value needs its counts changed too.
    img.set("exif-ifd2-DateTimeOriginal", "2026:10:16 14:30:05 (2026:10:16 14:30:05, ASCII, 20 components, 20 bytes)");
    img.set("exif-ifd2-OffsetTimeOriginal", "-04:00 (-04:00, ASCII, 7 components, 7 bytes)");
    void* buf = nullptr;
    size_t size = 0;
    img.write_to_buffer(".jpg", &buf, &size, VImage::option()->set("Q", 85));
    std::string out(static_cast<const char*>(buf), size);
    // libvips hands over a buffer from GLib's allocator, so it is released with g_free once the
    // string holds its own copy.
    g_free(buf);
    return out;
}

int bench_main(int argc, char** argv) {
    if (vips_init(argv[0]) != 0) throw std::runtime_error("libvips did not start");
    photo_engine::install();
    // Declared before the benchmarks run and destroyed when bench_main returns, so the files
    // outlast every timed pass.
    TempFolder dir("kf-photo-probe-bench");
    const std::string bytes = small_jpeg();
    std::vector<std::string> files;
    for (int i = 0; i < FILES; ++i) {
        files.push_back(dir.file("IMG_" + std::to_string(1000 + i) + ".jpg"));
        // The temporary stream closes at the end of the statement, so each file is complete before
        // the first probe. All files hold the same bytes and differ in name alone.
        std::ofstream(files.back(), std::ios::binary) << bytes;
    }
    // One probe outside the timing: an exception here ends the run before anything is measured,
    // while a missing exif_time is just printed.
    const stamp_engine::MediaInfo sample = photo_engine::probe_photo(q(files.front()));
    std::printf("%d JPEGs of %zu bytes made; the first probes as %lldx%lld, exif_time %s\n", FILES, bytes.size(),
                static_cast<long long>(sample.width), static_cast<long long>(sample.height),
                sample.tags.count(QStringLiteral("exif_time")) ? "found" : "MISSING");

    // One iteration is a pass over all the files, so the reported time is milliseconds per 1,000
    // files, not per photo. The list is captured by reference and must outlive run_all.
    benchmark::RegisterBenchmark("BM_probe_photo", [&files](benchmark::State& state) {
        for (auto _ : state) {
            for (const std::string& f : files) {
                try {
                    auto info = photo_engine::probe_photo(q(f));
                    benchmark::DoNotOptimize(info);
                } catch (const std::exception& e) {
                    state.SkipWithError(e.what());
                    // Leaves both loops at once; a break would leave just the inner one.
                    return;
                }
            }
        }
    })->UseRealTime()->Unit(benchmark::kMillisecond);
    // Same loop as BM_probe_photo, so the difference between the two is what the engine's entry
    // point adds.
    benchmark::RegisterBenchmark("BM_engine_probe", [&files](benchmark::State& state) {
        for (auto _ : state) {
            for (const std::string& f : files) {
                try {
                    auto info = stamp_engine::probe(q(f));
                    benchmark::DoNotOptimize(info);
                } catch (const std::exception& e) {
                    state.SkipWithError(e.what());
                    return;
                }
            }
        }
    })->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_bare_vips_header", [&files](benchmark::State& state) {
        for (auto _ : state) {
            for (const std::string& f : files) {
                try {
                    // Opening reads the header; pixels would be decoded on demand, and nothing
                    // here asks for them.
                    vips::VImage img = vips::VImage::new_from_file(
                        f.c_str(), vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
                    size_t n = 0;
                    // get_typeof gives 0 for an absent field, which avoids the exception get_blob
                    // would throw. The pointer belongs to img and is valid only while img lives.
                    const void* exif = img.get_typeof("exif-data") ? img.get_blob("exif-data", &n) : nullptr;
                    benchmark::DoNotOptimize(img.width() + img.height());
                    benchmark::DoNotOptimize(exif);
                } catch (const std::exception& e) {
                    state.SkipWithError(e.what());
                    return;
                }
            }
        }
    })->UseRealTime()->Unit(benchmark::kMillisecond);

    kf_bench::TimesReporter reporter(kf_bench::console_options());
    // Interleaving the repetitions at random spreads a slow spell of the machine over all three
    // benchmarks instead of one.
    if (!kf_bench::run_all(argc, argv, {"--benchmark_repetitions=5", "--benchmark_enable_random_interleaving=true"},
                           reporter))
        return 1;

    // Turns the time of one pass into a rate: 250 ms gives 1000 / 0.25 = 4000 files/s. A time of
    // zero or less gives 0 rather than a division by zero.
    const auto per_second = [](double ms) { return ms > 0 ? FILES / (ms / 1000.0) : 0.0; };
    const double ours = reporter.median("BM_probe_photo");
    const double engine = reporter.median("BM_engine_probe");
    const double bare = reporter.median("BM_bare_vips_header");
    std::printf("\nprobe_photo: %.0f files/s (%.1f ms for %d files, median)\n", per_second(ours), ours, FILES);
    std::printf("engine probe through the hand-off: %.0f files/s\n", per_second(engine));
    if (ours > 0 && bare > 0)
        std::printf("bare libvips header read: %.0f files/s; probe_photo takes %.2f times as long\n",
                    per_second(bare), ours / bare);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Catching here makes sure the stack unwinds, so the temporary folder's destructor runs on
    // failure as well.
    try {
        return bench_main(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "photo_probe_bench: %s\n", e.what());
        return 1;
    }
}
