// Start and close of the program as a user meets them: each sample starts
// the built kronoframe on Qt's offscreen platform with a private home and
// settings file, lets it paint its window, closes the window at once (test
// hook KRONOFRAME_QUIT_AFTER_PAINT) and waits for the process to end. The
// program's start log (KRONOFRAME_START_LOG) gives the moment of the first
// paint and of the end of the event loop, in milliseconds since its entry.
//
// The bare reference is the smallest whole command on the same machine: the
// same executable asked for its "--compat-check" exit, which loads the
// program and ends before Qt makes an application object.
//
// Prints the medians and the goals: first paint under 1 s (warm) and the
// close of an idle window under 0.5 s. Usage: app_start_bench [samples]
// (default 20). Needs no display.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr double GOAL_PAINT_S = 1.0;
constexpr double GOAL_CLOSE_S = 0.5;

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs the program with extra environment entries; returns its wall time in
// seconds, or a negative value when it failed.
double run(const std::string& exe, const std::vector<std::string>& args, const std::vector<std::string>& extra_env) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    for (const std::string& x : extra_env) env_text.push_back(x);
    std::vector<char*> envp;
    for (std::string& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_text{exe};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : argv_text) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const auto t0 = Clock::now();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    return s;
}

// The value after `key` in the start log, in seconds; negative when absent.
double log_seconds(const std::string& log, const std::string& key) {
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + " ", 0) == 0) return std::atof(line.c_str() + key.size() + 1) / 1000.0;
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    const int samples = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const std::string exe = KF_APP_DIR "/kronoframe";
    if (access(exe.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "%s is not built\n", exe.c_str());
        return 1;
    }
    char templ[] = "/tmp/kf_app_bench_XXXXXX";
    if (!mkdtemp(templ)) return 1;
    const std::string dir = templ;
    const std::string log = dir + "/start.log";
    const std::vector<std::string> env = {
        "QT_QPA_PLATFORM=offscreen", "HOME=" + dir, "TMPDIR=" + dir, "XDG_RUNTIME_DIR=" + dir,
        "KRONOFRAME_SETTINGS_INI=" + dir + "/settings.ini", "KRONOFRAME_START_LOG=" + log,
        "KRONOFRAME_QUIT_AFTER_PAINT=1", "KRONOFRAME_NO_UPDATE_CHECK=1",
        // The shipped Linux edition on a PC that has not downloaded the
        // codec yet: no encoder test runs during the start, and no offer to
        // download it opens.
        "KRONOFRAME_NEED_OPENH264=1", "KRONOFRAME_NO_CODEC_OFFER=1",
        "KRONOFRAME_OPENH264_SHA256=" + std::string(64, '0')};

    // One warm-up: the first start reads the libraries from disk.
    unlink(log.c_str());
    run(exe, {}, env);

    std::vector<double> whole, paint, close, bare;
    for (int i = 0; i < samples; ++i) {
        unlink(log.c_str());
        const double w = run(exe, {}, env);
        const double p = log_seconds(log, "painted");
        const double c = log_seconds(log, "closed");
        if (w < 0 || p < 0 || c < 0) {
            std::fprintf(stderr, "sample %d failed\n", i);
            continue;
        }
        whole.push_back(w);
        paint.push_back(p);
        close.push_back(c - p);
        const double b = run(exe, {"--compat-check"}, env);
        if (b >= 0) bare.push_back(b);
    }
    std::string rm = "rm -rf '" + dir + "'";
    if (std::system(rm.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
    if (paint.empty()) return 1;

    const double mp = median(paint), mc = median(close), mw = median(whole), mb = median(bare);
    std::printf("samples: %zu\n", paint.size());
    std::printf("start to first paint:   %7.1f ms (goal < %.0f ms: %s)\n", mp * 1000, GOAL_PAINT_S * 1000,
                mp < GOAL_PAINT_S ? "met" : "NOT MET");
    std::printf("close of an idle window: %6.1f ms (goal < %.0f ms: %s)\n", mc * 1000, GOAL_CLOSE_S * 1000,
                mc < GOAL_CLOSE_S ? "met" : "NOT MET");
    std::printf("whole command:          %7.1f ms\n", mw * 1000);
    std::printf("bare exit (no Qt app):  %7.1f ms, ratio whole/bare %.1f\n", mb * 1000, mb > 0 ? mw / mb : 0.0);
    return 0;
}
