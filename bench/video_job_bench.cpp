// The cost of the single-file job around its encode, the SHA-256
// fingerprint, and the two-job pool, each against its bare reference in one
// run:
//  - run_job on a 60 s 1080p30 H.264 clip with sound, with and without the
//    report, counting the probe of the source and every check, against the
//    identical FFmpeg command (the job's own build_encode_cmd) started by
//    hand with posix_spawn in a working folder. Goals: total wall time at
//    most 1.05 times the bare encode without the report, 1.10 with it.
//    Prints where the extra time goes: the probe, the part before the
//    check (claim, working folder, digest of the original, encode), the
//    check with rename and tidying, and the final digests with the report.
//  - sha256_file of a 1 GiB file of real (not sparse) bytes, against
//    `sha256sum` of the same file, both with the file in the page cache.
//    Goal: at most 1.1 times sha256sum.
//  - two jobs at once on two threads (the run control's pool) against the
//    same two jobs one after the other: on every core of this machine, and
//    again on CPUs 0-7 alone, as `taskset -c 0-7` would run it (our users
//    have 8 cores); both figures are printed.
// The clip is made at start by the built FFmpeg (10 s of picture encoded,
// looped to 60 s by stream copy, with 60 s of sound) in a private folder removed at the end; HOME points
// into it, so the pending records stay there too.
// Usage: video_job_bench [rounds] (default 2; the medians are printed).
#include "bench_util.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/foundation/scratch_folder.h"
#include "stamp_engine/foundation/state.h"
#include "stamp_engine/jobs/encode_command.h"
#include "stamp_engine/jobs/encoder_choice.h"
#include "stamp_engine/jobs/video_job.h"
#include "stamp_engine/probe/probe.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using kf_bench::spawn_wait;
using Clock = std::chrono::steady_clock;
using namespace stamp_engine;

constexpr double GOAL_PLAIN = 1.05;
constexpr double GOAL_REPORT = 1.10;
constexpr double GOAL_SHA = 1.10;
constexpr long long GIB = 1LL << 30;

const std::string FFMPEG = KF_APP_DIR "/ffmpeg/ffmpeg";
const std::string FFPROBE = KF_APP_DIR "/ffmpeg/ffprobe";

QString L(const char* s) { return QString::fromUtf8(s); }
QString q(const std::string& s) { return QString::fromStdString(s); }
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// CPU seconds (user + system) of every child reaped so far. The difference
// across a run is what its FFmpeg and FFprobe children used, which a busy
// machine disturbs far less than the wall time.
double children_cpu() {
    rusage ru{};
    ::getrusage(RUSAGE_CHILDREN, &ru);
    const auto s = [](const timeval& tv) { return double(tv.tv_sec) + double(tv.tv_usec) / 1e6; };
    return s(ru.ru_utime) + s(ru.ru_stime);
}

void remove_quietly(const QString& path) { kf_bench::remove_quietly(path.toStdString()); }

StartInfo bench_start() {
    StartInfo s{};
    s.start = ZonedTime{date::sys_days{date::year{2026} / 3 / 14} + std::chrono::hours{9}, Zone{}};
    s.source = L("benchmark clock");
    s.key = L("meta");
    s.tz = Zone{};
    return s;
}

// One timed job: probe of the source, then run_job, with the moments of
// its progress texts.
struct JobTimes {
    double probe = 0;
    double before_check = 0;  // job start to "Checking the stamped copy..." (last one)
    double check_and_place = 0;  // from there to the final digests (or the end)
    double report_stage = 0;  // final digests and report
    double job = 0;
    double child_cpu = 0;  // CPU seconds of the children of probe and job
    double total() const { return probe + job; }
};

JobTimes timed_job(const QString& src, const StartInfo& start, const StampSettings& st) {
    JobTimes t;
    const double cpu0 = children_cpu();
    const auto t0 = Clock::now();
    const MediaInfo info = probe(src);
    t.probe = since(t0);
    const auto t1 = Clock::now();
    double checking = 0, final_digests = -1;
    const JobResult r = run_job(info, start, st, {.progress = [&](double, double, const QString& s) {
                                    if (s.startsWith(L("Checking"))) checking = since(t1);
                                    if (s.startsWith(L("Fingerprinting the result"))) final_digests = since(t1);
                                }});
    t.job = since(t1);
    t.child_cpu = children_cpu() - cpu0;
    t.before_check = checking;
    const double end_of_check = final_digests >= 0 ? final_digests : t.job;
    t.check_and_place = end_of_check - checking;
    t.report_stage = t.job - end_of_check;
    if (!r.warnings.isEmpty())
        std::printf("  (job warnings: %s)\n", r.warnings.join(L(" | ")).toUtf8().constData());
    remove_quietly(r.output);
    if (!r.report.isEmpty()) remove_quietly(r.report);
    return t;
}

// The job's own encode command, run by hand in a fresh working folder.
struct BareTimes {
    double wall = 0;
    double child_cpu = 0;
};
BareTimes bare_encode(const MediaInfo& info, const StartInfo& start, const StampSettings& st, const QString& enc,
                      const QString& out) {
    ScratchFolder work("kronoframe_bench_");
    const QStringList cmd = build_encode_cmd(info, start, st, enc, out, work.path());
    std::vector<std::string> args;
    for (const QString& a : cmd) args.push_back(a.toStdString());
    const double cpu0 = children_cpu();
    const auto t0 = Clock::now();
    const int rc = spawn_wait(args, work.path().toStdString());
    const BareTimes t{since(t0), children_cpu() - cpu0};
    if (rc != 0) std::printf("  (bare encode exited with %d)\n", rc);
    remove_quietly(out);
    return t;
}

template <typename F>
std::vector<double> collect(std::vector<JobTimes>& v, F f) {
    std::vector<double> out;
    for (const auto& t : v) out.push_back(f(t));
    return out;
}

void print_job(const char* name, std::vector<JobTimes>& v, double bare, double bare_cpu, double sha_src,
               double goal) {
    using kf_bench::median_of;
    const double total = median_of(collect(v, [](const JobTimes& t) { return t.total(); }));
    const double ratio = total / bare;
    std::printf("%-22s total %7.2f s = %.3fx bare  (goal %.2fx: %s)\n", name, total, ratio, goal,
                kf_bench::verdict(ratio <= goal));
    std::printf("  probe of the source            %7.3f s\n",
                median_of(collect(v, [](const JobTimes& t) { return t.probe; })));
    const double before = median_of(collect(v, [](const JobTimes& t) { return t.before_check; }));
    std::printf("  claim .. end of encode         %7.3f s  (bare encode %.3f s%s)\n", before, bare,
                sha_src > 0 ? ", digest of the original inside" : "");
    if (sha_src > 0) std::printf("    of which digest of original  ~%6.3f s (measured alone)\n", sha_src);
    std::printf("  check, rename, tidy            %7.3f s\n",
                median_of(collect(v, [](const JobTimes& t) { return t.check_and_place; })));
    if (sha_src > 0)
        std::printf("  final digests and report       %7.3f s\n",
                    median_of(collect(v, [](const JobTimes& t) { return t.report_stage; })));
    std::printf("  extra over the bare encode     %7.3f s\n", total - bare);
    // The part that does not depend on how fast the encode happened to run
    // on a busy machine: everything the job does besides FFmpeg's encode.
    const double fixed =
        median_of(collect(v, [](const JobTimes& t) { return t.probe + t.check_and_place + t.report_stage; })) +
        sha_src;
    std::printf("  cost outside the encode        %7.3f s = %.1f %% of the bare encode\n", fixed, 100 * fixed / bare);
    const double cpu = median_of(collect(v, [](const JobTimes& t) { return t.child_cpu; }));
    std::printf("  CPU of the children            %7.2f s = %.3fx the bare encode's %.2f s\n", cpu, cpu / bare_cpu,
                bare_cpu);
}

// A 1 GiB file of real bytes (no holes): a cheap pattern written block by
// block.
bool write_gib(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::vector<unsigned long long> block(1 << 20);  // 8 MiB
    unsigned long long x = 0x9e3779b97f4a7c15ULL;
    bool ok = true;
    for (long long written = 0; ok && written < GIB;) {
        for (auto& w : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            w = x;
        }
        const std::size_t n = block.size() * sizeof block[0];
        const char* p = reinterpret_cast<const char*>(block.data());
        for (std::size_t off = 0; off < n;) {
            const ssize_t w = ::write(fd, p + off, n - off);
            if (w <= 0) {
                ok = false;
                break;
            }
            off += std::size_t(w);
        }
        written += static_cast<long long>(n);
    }
    return ::close(fd) == 0 && ok;
}

void sha_bench(const QString& folder, int rounds) {
    const std::string path = (folder + L("/one_gib.bin")).toStdString();
    if (!write_gib(path)) {
        std::printf("sha256_file: could not write the 1 GiB file\n");
        return;
    }
    // Both readers get the file from the page cache: one warm-up each.
    spawn_wait({"sha256sum", path});
    (void)sha256_file(q(path));
    std::vector<double> ours, bare;
    for (int i = 0; i < std::max(3, rounds); ++i) {
        auto t0 = Clock::now();
        if (spawn_wait({"sha256sum", path}) != 0) std::printf("  (sha256sum failed)\n");
        bare.push_back(since(t0));
        t0 = Clock::now();
        (void)sha256_file(q(path));
        ours.push_back(since(t0));
    }
    remove_quietly(q(path));
    const double o = kf_bench::median_of(ours), b = kf_bench::median_of(bare);
    std::printf("sha256_file 1 GiB      %7.3f s (%.0f MiB/s)   sha256sum %7.3f s   = %.3fx  (goal %.2fx: %s)\n", o,
                1024 / o, b, o / b, GOAL_SHA, kf_bench::verdict(o / b <= GOAL_SHA));
}

void pool_bench(const QString& src, const StartInfo& start, const StampSettings& st, const char* where) {
    const MediaInfo info = probe(src);
    const auto job = [&] {
        const JobResult r = run_job(info, start, st);
        remove_quietly(r.output);
    };
    auto t0 = Clock::now();
    job();
    job();
    const double sequential = since(t0);
    t0 = Clock::now();
    std::exception_ptr err;
    std::thread other([&] {
        try {
            job();
        } catch (...) {
            err = std::current_exception();
        }
    });
    job();
    other.join();
    const double pool = since(t0);
    if (err) std::rethrow_exception(err);
    std::printf("two jobs, %-17s pool of two %7.2f s   one after the other %7.2f s   = %.3fx (speed-up %.2fx, %u CPUs)\n",
                where, pool, sequential, pool / sequential, sequential / pool, kf_bench::usable_cpus());
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
    if (::access(FFMPEG.c_str(), X_OK) != 0) {
        std::printf("the built FFmpeg is missing: %s\n", FFMPEG.c_str());
        return 1;
    }
    std::optional<ScratchFolder> folder;
    try {
        folder.emplace("kf-video-job-bench-");
        // Pending records and the data folder live in the bench's folder.
        ::setenv("HOME", folder->path().toStdString().c_str(), 1);
        kf_bench::use_dev_codec();
        detail::TOOLS.set({q(FFMPEG), q(FFPROBE)});

        const std::string ten = folder->file(L("ten.mp4")).toStdString();
        const QString src = folder->file(L("clip.mp4"));
        auto t0 = Clock::now();
        // The loop is of the picture alone: looping a file with sound
        // leaves a gap at each joint (its sound runs longer), which would
        // make the source variable-frame-rate.
        const bool made =
            kf_bench::run_built_ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=10", "-c:v", "libopenh264",
                                        "-b:v", "8M", "-threads", "4", "-slices", "4", ten}) &&
            kf_bench::run_built_ffmpeg({"-stream_loop", "5", "-i", ten, "-f", "lavfi", "-i", "sine=f=440:d=60", "-map",
                                        "0:v", "-map", "1:a", "-c:v", "copy", "-c:a", "aac", "-shortest",
                                        src.toStdString()});
        if (!made) {
            std::printf("could not make the clip\n");
            return 1;
        }
        remove_quietly(q(ten));
        const MediaInfo info = probe(src);
        std::printf("clip: %lldx%lld, %.3f fps, %.2f s, %zu audio track(s), made in %.1f s\n",
                    static_cast<long long>(info.width), static_cast<long long>(info.height), info.fps, info.duration,
                    info.audio.size(), since(t0));

        const StartInfo start = bench_start();
        StampSettings plain;
        StampSettings reported;
        reported.report = true;
        // As the run control does before its pool starts: the choice is
        // cached, so the jobs run no test encode.
        const QString enc = detect_encoder();

        std::vector<BareTimes> bare;
        std::vector<JobTimes> job_plain, job_report;
        for (int i = 0; i < rounds; ++i) {
            // Alternate the order, so a drift of the machine's speed does
            // not favour one side.
            if (i % 2 == 0) {
                bare.push_back(bare_encode(info, start, plain, enc, folder->file(L("bare.mp4"))));
                job_plain.push_back(timed_job(src, start, plain));
                job_report.push_back(timed_job(src, start, reported));
            } else {
                job_report.push_back(timed_job(src, start, reported));
                job_plain.push_back(timed_job(src, start, plain));
                bare.push_back(bare_encode(info, start, plain, enc, folder->file(L("bare.mp4"))));
            }
            std::printf("round %d: bare %.2f s, job %.2f s, job with report %.2f s\n", i + 1, bare.back().wall,
                        job_plain.back().total(), job_report.back().total());
        }
        std::vector<double> bare_wall, bare_cpu;
        for (const BareTimes& t : bare) {
            bare_wall.push_back(t.wall);
            bare_cpu.push_back(t.child_cpu);
        }
        const double b = kf_bench::median_of(bare_wall);
        const double bc = kf_bench::median_of(bare_cpu);

        std::vector<double> sha_src;
        for (int i = 0; i < 3; ++i) {
            t0 = Clock::now();
            (void)sha256_file(src);
            sha_src.push_back(since(t0));
        }
        std::printf("\nbare encode (the job's own command by hand): %.2f s wall, %.2f s CPU\n", b, bc);
        print_job("run_job", job_plain, b, bc, 0, GOAL_PLAIN);
        print_job("run_job with report", job_report, b, bc, kf_bench::median_of(sha_src), GOAL_REPORT);
        std::printf("\n");

        sha_bench(folder->path(), rounds);
        pool_bench(src, start, plain, "all CPUs:");
        {
            const kf_bench::CpuLimit eight(8);
            pool_bench(src, start, plain, "on CPUs 0-7:");
        }
    } catch (const std::exception& e) {
        std::printf("benchmark failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
