// The cost of the start-time resolution where the program repeats it:
//
// - re-deriving the start of 1,000 probed files after this PC's zone changed.
//   Every file's camera readers have answered before (the memo holds their
//   answers), so detect_start repeats only the zone decisions, the sidecar
//   look-up and the tag and name parsing. Timed against the bare zone
//   arithmetic: reading the same 1,000 wall times in the new zone. Prints
//   microseconds per file and the ratio.
// - avchd_time over a 6 MiB camcorder stream (192-byte packets), once with
//   the date record in the last packet and once with none (both candidates
//   searched to the end). Timed against reading the same file. Prints
//   milliseconds (goal: tens of milliseconds at most, so under 100) and the
//   ratio.
#include "bench_util.h"
#include "stamp_engine/start_time/avchd.h"
#include "stamp_engine/start_time/local_zone.h"
#include "stamp_engine/start_time/start_time.h"
#include "stamp_engine/start_time/wall_clock.h"

#include <benchmark/benchmark.h>

#include <QFile>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace se = stamp_engine;

namespace {

constexpr int FILES = 1000;
// "Tens of milliseconds at most".
constexpr double AVCHD_GOAL_MS = 100.0;

se::LocalTime wall(int y, unsigned mo, unsigned d, int h, int mi, int s) {
    return se::LocalTime{date::local_days{date::year{y} / mo / d}} + std::chrono::hours{h} +
           std::chrono::minutes{mi} + std::chrono::seconds{s};
}

// A private folder for the files of this run, removed at exit.
struct Scratch {
    std::string path;
    Scratch() {
        std::string tmpl = "/tmp/kf-start-bench-XXXXXX";
        if (::mkdtemp(tmpl.data())) path = tmpl;
    }
    ~Scratch() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};
Scratch& scratch() {
    static Scratch s;
    return s;
}

// The two zones the benchmark switches between, through the test hook.
void set_pc_zone(const char* key) {
    ::setenv("KRONOFRAME_TZ", key, 1);
    se::reset_local_zone();
}

// 1,000 probed files of the kinds a user adds together: phone videos with a
// UTC creation time, camcorder clips, GoPro clips with GPS time, and
// dash-camera files dated only by their names. Their readers have run.
std::vector<se::MediaInfo>& probed_files() {
    static std::vector<se::MediaInfo> files = [] {
        std::vector<se::MediaInfo> v;
        v.reserve(FILES);
        const QString dir = QString::fromStdString(scratch().path);
        for (int i = 0; i < FILES; ++i) {
            se::MediaInfo m{};
            m.fmt_name = QStringLiteral("mov,mp4,m4a,3gp,3g2,mj2");
            m.vcodec = QStringLiteral("hevc");
            m.mtime = 1782913532.25 + i;
            m.hints.set(QStringLiteral("handlers"), QStringList{QStringLiteral("VideoHandler")});
            const se::LocalTime w = wall(2026, 7, 1, 10, 0, 0) + std::chrono::minutes{i};
            switch (i % 4) {
            case 0:
                m.path = dir + QStringLiteral("/VID_%1.mp4").arg(i);
                m.tags[QStringLiteral("creation_time")] =
                    QString::fromStdString(date::format("%Y-%m-%dT%H:%M:%S", w)) + QStringLiteral(".000000Z");
                m.tags[QStringLiteral("com.android.version")] = QStringLiteral("14");
                break;
            case 1:
                m.path = dir + QStringLiteral("/%1.MTS").arg(i, 5, 10, QLatin1Char('0'));
                m.vcodec = QStringLiteral("h264");
                se::_cached(m, QStringLiteral("mdpm"), std::function<std::optional<se::LocalTime>()>([w] {
                                return std::optional<se::LocalTime>(w);
                            }));
                break;
            case 2: {
                m.path = dir + QStringLiteral("/GX01%1.MP4").arg(i, 4, 10, QLatin1Char('0'));
                m.vcodec = QStringLiteral("h264");
                m.hints.set(QStringLiteral("handlers"), QStringList{QStringLiteral("GoPro AVC"), QStringLiteral("GoPro MET")});
                m.hints.set(QStringLiteral("gpmd"), 3);
                m.tags[QStringLiteral("creation_time")] =
                    QString::fromStdString(date::format("%Y-%m-%dT%H:%M:%S", w)) + QStringLiteral(".000000Z");
                const se::SysTime g = se::SysTime{w.time_since_epoch()} - std::chrono::hours{2};
                se::_cached(m, QStringLiteral("gps"), std::function<std::optional<se::SysTime>()>([g] {
                                return std::optional<se::SysTime>(g);
                            }));
                break;
            }
            default:
                m.path = dir + QStringLiteral("/NVR_ch1_%1.mp4").arg(QString::fromStdString(date::format("%Y%m%d%H%M%S", w)));
                break;
            }
            v.push_back(std::move(m));
        }
        // The probe worker's first pass.
        set_pc_zone("America/Chicago");
        for (const auto& m : v) benchmark::DoNotOptimize(se::detect_start(m));
        return v;
    }();
    return files;
}

std::vector<se::LocalTime>& wall_times() {
    static std::vector<se::LocalTime> walls = [] {
        std::vector<se::LocalTime> w;
        for (const auto& m : probed_files()) w.push_back(se::detect_start(m).start.local());
        return w;
    }();
    return walls;
}

void BM_rederive_after_zone_change(benchmark::State& state) {
    const auto& files = probed_files();
    bool berlin = false;
    for (auto _ : state) {
        set_pc_zone((berlin = !berlin) ? "Europe/Berlin" : "America/Chicago");
        for (const auto& m : files) benchmark::DoNotOptimize(se::detect_start(m));
    }
}

void BM_bare_zone_arithmetic(benchmark::State& state) {
    const auto& walls = wall_times();
    bool berlin = false;
    for (auto _ : state) {
        set_pc_zone((berlin = !berlin) ? "Europe/Berlin" : "America/Chicago");
        const se::Zone pc = se::local_zone();
        for (const auto& w : walls) benchmark::DoNotOptimize(se::resolve_local(w, pc).fold0);
    }
}

BENCHMARK(BM_rederive_after_zone_change)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_bare_zone_arithmetic)->UseRealTime()->Unit(benchmark::kMicrosecond);

// ---- avchd_time over 6 MiB ----

constexpr std::size_t STREAM_BYTES = 6291456;
constexpr std::size_t M2TS = 192;

// 192-byte packets of one H.264 PES on PID 0x1011, filled with
// pseudo-random bytes, the MDPM record (2024-03-15 14:30:07) at the very end
// of the last packet when with_record.
std::string m2ts_stream(bool with_record) {
    std::string record(se::MDPM_UUID.begin(), se::MDPM_UUID.end());
    record += "MDPM";
    record += std::string("\x02\x18\x00\x20\x24\x03\x19\x15\x14\x30\x07", 11);
    std::string out;
    out.reserve(STREAM_BYTES);
    std::uint32_t x = 12345;
    const std::size_t packets = STREAM_BYTES / M2TS;
    for (std::size_t p = 0; p < packets; ++p) {
        out += std::string(4, '\0');  // the M2TS time-code prefix
        out += '\x47';
        out += p == 0 ? '\x50' : '\x10';  // payload start on the first packet; PID 0x1011
        out += '\x11';
        out += static_cast<char>(0x10 | (p & 0x0F));
        std::string payload;
        if (p == 0) payload = std::string("\x00\x00\x01\xE0\x00\x00\x80\x80\x05\x21\x00\x01\x00\x01", 14);
        while (payload.size() < 184) {
            x = x * 1664525u + 1013904223u;
            payload += static_cast<char>(x >> 24);
        }
        if (with_record && p + 1 == packets) payload.replace(184 - record.size(), record.size(), record);
        out += payload;
    }
    return out;
}

QString write_stream(const char* name, bool with_record) {
    const std::string path = scratch().path + "/" + name;
    std::ofstream(path, std::ios::binary) << m2ts_stream(with_record);
    return QString::fromStdString(path);
}

void BM_avchd_found(benchmark::State& state) {
    static const QString path = write_stream("found.MTS", true);
    for (auto _ : state) {
        const auto t = se::avchd_time(path);
        if (!t || *t != wall(2024, 3, 15, 14, 30, 7)) {
            state.SkipWithError("the record at the end was not found");
            break;
        }
        benchmark::DoNotOptimize(t);
    }
}

void BM_avchd_none(benchmark::State& state) {
    static const QString path = write_stream("none.MTS", false);
    for (auto _ : state) {
        const auto t = se::avchd_time(path);
        if (t) {
            state.SkipWithError("a record was found where there is none");
            break;
        }
        benchmark::DoNotOptimize(t);
    }
}

void BM_bare_read_6mib(benchmark::State& state) {
    static const QString path = write_stream("read.MTS", false);
    std::string buf(STREAM_BYTES, '\0');
    for (auto _ : state) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            state.SkipWithError("cannot open the stream");
            break;
        }
        benchmark::DoNotOptimize(f.read(buf.data(), qint64(buf.size())));
    }
}

BENCHMARK(BM_avchd_found)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_avchd_none)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bare_read_6mib)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (!kf_bench::initialize(argc, argv,
                              {"--benchmark_repetitions=5", "--benchmark_enable_random_interleaving=true",
                               "--benchmark_min_time=0.2"}))
        return 1;
    if (scratch().path.empty()) {
        std::fprintf(stderr, "cannot make a scratch folder\n");
        return 1;
    }
    kf_bench::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // Medians in the unit of each benchmark: microseconds for the 1,000
    // files, milliseconds for the stream.
    const double rederive = reporter.median("BM_rederive_after_zone_change");
    const double bare_zone = reporter.median("BM_bare_zone_arithmetic");
    if (rederive > 0) {
        const double per_file = rederive / FILES;
        std::printf("\nre-deriving %d starts after a zone change: %.2f us per file", FILES, per_file);
        if (bare_zone > 0)
            std::printf("; bare zone arithmetic %.2f us per file, ratio %.1f", bare_zone / FILES, rederive / bare_zone);
        std::printf("\n");
    }
    const double found = reporter.median("BM_avchd_found");
    const double none = reporter.median("BM_avchd_none");
    const double read = reporter.median("BM_bare_read_6mib");
    if (found > 0 && none > 0) {
        const double worst = std::max(found, none);
        std::printf("avchd_time over 6 MiB: %.2f ms with the record at the end, %.2f ms without (goal: under %.0f) %s",
                    found, none, AVCHD_GOAL_MS, kf_bench::verdict(worst < AVCHD_GOAL_MS));
        if (read > 0) std::printf("; bare read %.2f ms, ratio %.1f", read, worst / read);
        std::printf("\n");
    }
    return 0;
}
