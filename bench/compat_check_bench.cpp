// The compatibility check's costs, each against its reference in one run:
//  - the check's test stamp as the check itself times it ("stamp_s" of
//    run_check: the guard and the whole job with its checks) against the
//    job's own FFmpeg command (build_encode_cmd for the same clip, settings
//    and start) run by hand in a working folder; the ratio should be near 1.
//  - how much a user's stamping job slows while a check child runs beside
//    it: the same job alone, beside a real `kronoframe --compat-check` (which
//    lowers itself to nice 10) and, for comparison, beside the same child
//    started at nice -10 so that it ends at the user's own priority. Once on
//    every core of this machine, and once with everything on CPUs 0-3, where
//    the two compete for the processor.
// The child talks to a loopback server on a port the system picks. Media,
// data folders and temporary files live in a private folder removed at the
// end.
// Usage: compat_check_bench [rounds] (default 3; the medians are printed).
#include "bench_util.h"
#include "kf_compat/compat_run.h"
#include "stamp_engine/foundation/discovery.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/foundation/scratch_folder.h"
#include "stamp_engine/jobs/encode_command.h"
#include "stamp_engine/jobs/encoder_choice.h"
#include "stamp_engine/jobs/video_job.h"
#include "stamp_engine/probe/probe.h"
#include "stamp_verify/synthetic.h"
#include "support/spin.h"
#include "support/tls_server.h"

#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace stamp_engine;

const std::string PROGRAM = KF_APP_DIR "/kronoframe";
constexpr const char* PATH = "/api/kf/check.php";

QString L(const char* s) { return QString::fromUtf8(s); }
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

using kf_bench::median_of;

// The check's own timing of its stamp, and the same encode by hand.
void stamp_against_hand(const QString& folder, int rounds) {
    const auto [ff, fp] = find_tools();
    const QString clip = folder + L("/hand_src.mp4");
    const auto made = _run(kf_compat::detail::clip_args(ff, stamp_verify::h264_args(ff), clip), 600);
    if (made.returncode != 0) {
        std::printf("could not make the clip: %s\n", made.stderr.toUtf8().constData());
        return;
    }
    const MediaInfo info = probe(clip);
    const QString enc = detect_encoder();
    const StartInfo start = kf_compat::detail::check_start();
    const StampSettings st = kf_compat::detail::check_settings();

    std::vector<double> check, hand;
    for (int i = 0; i < rounds; ++i) {
        const kf_compat::Record r = kf_compat::run_check();
        if (r["stage"] != "done" || !r["stamp_s"].is_number()) {
            std::printf("  (check round %d ended at %s: %s)\n", i, r["stage"].dump().c_str(), r["error"].dump().c_str());
            continue;
        }
        check.push_back(r["stamp_s"].get<double>());

        const ScratchFolder work("kronoframe_bench_");
        const QString out = work.file(L("hand_stamped.mp4"));
        std::vector<std::string> args;
        for (const QString& a : build_encode_cmd(info, start, st, enc, out, work.path())) args.push_back(a.toStdString());
        const auto t0 = Clock::now();
        const int rc = kf_bench::spawn_wait(args, work.path().toStdString());
        hand.push_back(since(t0));
        if (rc != 0) std::printf("  (the encode by hand exited with %d)\n", rc);
    }
    const double c = median_of(check), h = median_of(hand);
    std::printf("check's stamp (stamp_s) %6.2f s   same FFmpeg command by hand %6.2f s   = %.3fx  (%s, %zu rounds)\n", c,
                h, h > 0 ? c / h : 0, enc.toUtf8().constData(), check.size());
}

// One user job's wall time, the check child (when given a niceness) running
// beside it from the moment it has asked the server.
double user_job(const MediaInfo& info, const StartInfo& start, const StampSettings& st, const QString& folder,
                std::optional<int> child_nice) {
    static int runs = 0;
    std::optional<kf_test::TlsServer> server;
    pid_t child = -1;
    if (child_nice) {
        server.emplace(std::chrono::seconds(600), kf_test::Transport::plain_http);
        kf_test::HttpReply ok;
        ok.body = R"({"ok": true})";
        server->route(PATH, ok);
        server->start();
        // A fresh data folder: after a sent run the version is not due again.
        const std::string home = (folder + L("/home_%1").arg(++runs)).toStdString();
        std::filesystem::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
        kf_bench::use_dev_codec();
        ::setenv("KRONOFRAME_COMPAT_URL_TEST", server->url(PATH).c_str(), 1);
        ::setenv("KRONOFRAME_COMPAT_IGNORE_LOAD", "1", 1);
        std::vector<std::string> args{PROGRAM, "--compat-check"};
        // The child lowers itself by 10 from where it starts.
        if (*child_nice != 0) args.insert(args.begin(), {"nice", "-n", std::to_string(*child_nice)});
        child = kf_bench::spawn_child(args);
        ::unsetenv("KRONOFRAME_COMPAT_URL_TEST");
        // Its heavy work starts right after the question.
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (server->requests().empty() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto t0 = Clock::now();
    const JobResult r = run_job(info, start, st);
    const double took = since(t0);
    std::filesystem::remove(r.output.toStdString());
    if (child > 0) {
        const int rc = kf_bench::wait_child(child);
        if (rc != 0) std::printf("  (the check child exited with %d)\n", rc);
        if (server->bodies().size() < 2) std::printf("  (the check child sent no result)\n");
    }
    return took;
}

void slowdown(const QString& folder, int rounds, const char* where) {
    const auto [ff, fp] = find_tools();
    const QString clip = folder + L("/user_src.mp4");
    const auto made = _run(kf_compat::detail::clip_args(ff, stamp_verify::h264_args(ff), clip), 600);
    if (made.returncode != 0) return;
    const MediaInfo info = probe(clip);
    const StartInfo start = kf_compat::detail::check_start();
    StampSettings st;
    std::vector<double> alone, nice10, same;
    for (int i = 0; i < rounds; ++i) {
        alone.push_back(user_job(info, start, st, folder, std::nullopt));
        nice10.push_back(user_job(info, start, st, folder, 0));
        if (::geteuid() == 0) same.push_back(user_job(info, start, st, folder, -10));
    }
    const double a = median_of(alone), n = median_of(nice10), s = median_of(same);
    std::printf("%-16s user job alone %6.2f s   beside a check at nice 10 %6.2f s = %.3fx", where, a, n, n / a);
    if (!same.empty()) std::printf("   beside the same check at nice 0 %6.2f s = %.3fx", s, s / a);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    QCoreApplication app(argc, argv);
    if (::access(PROGRAM.c_str(), X_OK) != 0) {
        std::printf("kronoframe is not built: %s\n", PROGRAM.c_str());
        return 1;
    }
    try {
        const ScratchFolder folder("kf-compat-bench-");
        ::setenv("HOME", folder.path().toStdString().c_str(), 1);
        ::setenv("TMPDIR", folder.path().toStdString().c_str(), 1);
        // The codec downloaded, as the user's program has it; the commands by
        // hand load the same library from the same place.
        kf_bench::use_dev_codec();
        std::printf("machine: %u logical processors\n", std::thread::hardware_concurrency());
        stamp_against_hand(folder.path(), rounds);
        slowdown(folder.path(), rounds, "all processors");
        cpu_set_t four;
        CPU_ZERO(&four);
        for (int c = 0; c < 4; ++c) CPU_SET(c, &four);
        if (::sched_setaffinity(0, sizeof four, &four) == 0) slowdown(folder.path(), rounds, "CPUs 0-3");
    } catch (const std::exception& e) {
        std::printf("benchmark failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
