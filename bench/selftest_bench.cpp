// What `--selftest` costs, phase by phase, and what its OCR costs per stamp
// line, against the bare references in one run:
//  - the stamp self-test and the photo self-test as the driver runs them,
//    each log line stamped with the time it arrived; the phases are the
//    stretches between marker lines (tool checks and the test clip, the
//    first stamping, the
//    read-back of its two frames, the CPU stamping and its read-back, the
//    five camera samples, the join, the photos). Against the bare FFmpeg
//    command that makes the test clip (one 4 s 1280x720 encode): the total
//    is printed as a number of such encodes.
//  - the Tesseract runs per stamp line over the whole run (1 when every
//    line reads right at the first variant; 8 when a line never matches).
//  - one ocr_image of a stamped 352x288 frame (the smallest the self-test
//    reads) against one bare Tesseract run on that frame.
// HOME and TMPDIR point into a private folder removed at the end. Not part
// of the test suite.
#include "bench_util.h"

#include "photo_engine/photo_engine.h"
#include "photo_engine/photo_selftest.h"
#include "stamp_engine/foundation/discovery.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/probe/probe.h"
#include "stamp_engine/stamp/preview.h"
#include "stamp_engine/stamp/stamp_text.h"
#include "stamp_engine/start_time/corrections.h"
#include "stamp_verify/frame_readback.h"
#include "stamp_verify/stamp_ocr.h"
#include "stamp_verify/stamp_selftest.h"

#include <benchmark/benchmark.h>

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono;
using Clock = steady_clock;

QString q(const std::string& s) { return QString::fromStdString(s); }

// The phases in the order they end, each with the line that ends it.
struct Phase {
    const char* name;
    const char* ends_with_line_starting;
};
const std::vector<Phase> PHASES = {
    {"tools_clip_and_checks", "PASS: CPU (OpenH264) H.264 encoder"},
    {"first_stamping", "stamped in "},
    {"read_back_two_frames", "PASS: frame 75 "},
    {"cpu_stamping", "PASS: CPU encode with "},
    {"cpu_read_back", "PASS: CPU encode frame 75"},
    {"camera_samples", "PASS: selftest.MTS frame "},
    {"join", "PASS: join two stamped copies"},
    {"photos", "PASS: photo selftest.heic"},
};

struct Timed {
    QString line;
    Clock::time_point at;
};

// Seconds from the start to the arrival of the first line beginning with
// prefix; -1 when there is none.
double arrival(const std::vector<Timed>& lines, Clock::time_point start, const char* prefix) {
    for (const Timed& t : lines)
        if (t.line.startsWith(QString::fromLatin1(prefix))) return duration<double>(t.at - start).count();
    return -1;
}

int g_runs_per_lines_runs = 0;
int g_runs_per_lines_lines = 0;

void BM_Selftest(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<Timed> lines;
        const auto log = [&lines](const QString& l) { lines.push_back({l, Clock::now()}); };
        const int runs_before = stamp_verify::detail::tesseract_runs();
        const Clock::time_point start = Clock::now();
        const int rc = stamp_verify::selftest(log);
        const bool photos = photo_engine::selftest(log);
        const double total = duration<double>(Clock::now() - start).count();
        if (rc != stamp_verify::SELFTEST_PASSED || !photos) {
            for (const Timed& t : lines) std::fprintf(stderr, "%s\n", qPrintable(t.line));
            state.SkipWithError("the self-test did not pass");
            break;
        }
        double before = 0;
        for (const Phase& p : PHASES) {
            const double at = arrival(lines, start, p.ends_with_line_starting);
            state.counters[p.name] = at < 0 ? 0 : at - before;
            if (at >= 0) before = at;
        }
        state.counters["total_s"] = total;
        // Every OCR line quotes a stamp of two lines.
        int stamp_lines = 0;
        for (const Timed& t : lines)
            if (t.line.contains(QStringLiteral(" OCR '"))) stamp_lines += 2;
        const int runs = stamp_verify::detail::tesseract_runs() - runs_before;
        state.counters["tesseract_runs"] = runs;
        state.counters["stamp_lines"] = stamp_lines;
        g_runs_per_lines_runs += runs;
        g_runs_per_lines_lines += stamp_lines;
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        photo_engine::install();
        kf_bench::TempFolder dir("kf-selftest-bench");
        ::setenv("HOME", dir.path().c_str(), 1);
        ::setenv("TMPDIR", dir.path().c_str(), 1);
        // The codec downloaded, as the user's program has it; the bare
        // commands load the same library from the same place.
        kf_bench::use_dev_codec();
        const std::string ff = KF_APP_DIR "/ffmpeg/ffmpeg";
        const std::optional<QString> tess = stamp_verify::tesseract_path();
        if (!tess) {
            std::fprintf(stderr, "Tesseract is not installed: the benchmark needs it\n");
            return 1;
        }

        // The bare reference: the test clip's own FFmpeg command.
        const std::string clip = dir.file("bare_clip.mp4");
        const std::vector<std::string> bare_clip = {
            ff, "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1280x720:r=30:d=4", "-f",
            "lavfi", "-i", "sine=f=440:d=4", "-c:v", "libopenh264", "-rc_mode", "quality", "-b:v", "8M",
            "-allow_skip_frames", "0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", clip};

        // A stamped 352x288 frame for the OCR on its own.
        const std::string small = dir.file("small.mp4");
        if (!kf_bench::succeeded(kf_bench::spawn({ff, "-v", "error", "-y", "-f", "lavfi", "-i",
                                                  "testsrc2=s=352x288:r=25:d=2", "-c:v", "mpeg4", "-q:v", "2", small})))
            throw std::runtime_error("the small clip could not be made");
        const stamp_engine::MediaInfo info = stamp_engine::probe(q(small));
        const stamp_engine::StartInfo start = stamp_engine::custom_start(stamp_engine::LocalTime{
            date::local_days{date::year{2026} / 12 / 31} + hours{23} + minutes{59} + seconds{59}});
        const stamp_engine::StampSettings st = stamp_verify::selftest_settings();
        const QString frame = q(dir.file("frame.png"));
        stamp_engine::render_preview(info, start, st, 1.5, frame, {.max_width = 352});
        const QString expected = stamp_engine::expected_text(start, 1.5, st);
        const stamp_verify::Box box = stamp_verify::stamp_box(st, 352, 288, expected);

        benchmark::RegisterBenchmark("BM_selftest", BM_Selftest)
            ->UseRealTime()
            ->Unit(benchmark::kSecond)
            ->Iterations(1);
        benchmark::RegisterBenchmark("BM_bare_clip_encode", [&](benchmark::State& state) {
            for (auto _ : state)
                if (!kf_bench::succeeded(kf_bench::spawn(bare_clip))) {
                    state.SkipWithError("the bare encode failed");
                    break;
                }
        })->UseRealTime()->Unit(benchmark::kSecond)->Iterations(1);
        int ocr_runs = 0, ocr_reads = 0;
        benchmark::RegisterBenchmark("BM_ocr_image_small_stamp", [&](benchmark::State& state) {
            for (auto _ : state) {
                const int before = stamp_verify::detail::tesseract_runs();
                const QString read = stamp_verify::ocr_image(frame, box, *tess, expected);
                ocr_runs += stamp_verify::detail::tesseract_runs() - before;
                ++ocr_reads;
                if (stamp_verify::norm(read) != stamp_verify::norm(expected)) {
                    state.SkipWithError("the stamp was misread");
                    break;
                }
            }
        })->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
        const std::vector<std::string> tesseract = stamp_engine::tesseract_environment();
        benchmark::RegisterBenchmark("BM_bare_tesseract_run", [&](benchmark::State& state) {
            // One run of the same program on the whole frame, by hand, in
            // the environment the program gives it.
            for (auto _ : state)
                if (!kf_bench::succeeded(kf_bench::spawn({tess->toStdString(), frame.toStdString(), "stdout", "--psm", "7"},
                                                         kf_bench::Out::drain, false, tesseract))) {
                    state.SkipWithError("tesseract failed");
                    break;
                }
        })->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

        kf_bench::TimesReporter reporter(kf_bench::console_options());
        if (!kf_bench::run_all(argc, argv, {"--benchmark_repetitions=3"}, reporter)) return 1;

        std::printf("\n--selftest phases (medians of the repetitions, seconds):\n");
        for (const Phase& p : PHASES)
            std::printf("  %-22s %6.2f\n", p.name, reporter.counter_median("BM_selftest", p.name));
        const double total = reporter.counter_median("BM_selftest", "total_s");
        const double bare = reporter.median("BM_bare_clip_encode");
        std::printf("  %-22s %6.2f\n", "total", total);
        if (total > 0 && bare > 0)
            std::printf("total %.1f s = %.1f bare test-clip encodes (%.2f s each)\n", total, total / bare, bare);
        if (g_runs_per_lines_lines > 0)
            std::printf("Tesseract runs per stamp line over the whole self-test: %.2f (%d runs for %d lines)\n",
                        double(g_runs_per_lines_runs) / g_runs_per_lines_lines, g_runs_per_lines_runs,
                        g_runs_per_lines_lines);
        const double ocr = reporter.median("BM_ocr_image_small_stamp");
        const double bare_tess = reporter.median("BM_bare_tesseract_run");
        if (ocr_reads > 0)
            std::printf("ocr_image of a 352x288 two-line stamp: %.0f ms, %.2f Tesseract runs per line; one bare "
                        "Tesseract run %.0f ms: ratio %.2f\n",
                        ocr, double(ocr_runs) / (2.0 * ocr_reads), bare_tess, bare_tess > 0 ? ocr / bare_tess : 0.0);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "selftest_bench: %s\n", e.what());
        return 1;
    }
}
