// What every benchmark program here does the same way: start Google
// Benchmark with its own default flags in front of the command line's, keep
// each repetition's times while printing them as usual, and reduce them to
// the median (or the fastest) that the final ratio lines are made of. Also
// the private folder a benchmark makes its media in, the bare child started
// by hand that our path is timed against, and the codec both load.
//
// Header only: each benchmark is one program built from one source file.
// Thread-safety: for the benchmark program's main thread.
#pragma once

#include "stamp_engine/foundation/codec_state.h"
#include "stamp_engine/foundation/fs_text.h"
#include "support/dev_codec.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kf_bench {

// The median of values, 0 when there are none. One slow repetition on a
// busy machine does not move it.
inline double median_of(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// How a result line ends after its goal.
inline const char* verdict(bool met) { return met ? "met" : "NOT MET"; }

// Initialises Google Benchmark with defaults placed before the program's own
// arguments, so that a flag given on the command line comes later and wins.
// False when an argument is not understood (the library has said which).
inline bool initialize(int argc, char** argv, std::initializer_list<const char*> defaults) {
    // The library may keep pointers into the argument list; it lives as
    // long as the program.
    static std::vector<std::string> texts;
    static std::vector<char*> args;
    texts.assign(defaults.begin(), defaults.end());
    args.assign({argv[0]});
    for (std::string& d : texts) args.push_back(d.data());
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    return !benchmark::ReportUnrecognizedArguments(count, args.data());
}

// Prints as usual and keeps, for every repetition that did not fail, its
// wall time and CPU time per iteration and the values of its counters, by
// the benchmark's function name. Times are in each benchmark's own unit.
class TimesReporter : public benchmark::ConsoleReporter {
public:
    explicit TimesReporter(OutputOptions options = OO_Defaults) : ConsoleReporter(options) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            const std::string& name = r.run_name.function_name;
            wall_[name].push_back(r.GetAdjustedRealTime());
            cpu_[name].push_back(r.GetAdjustedCPUTime());
            for (const auto& [counter, value] : r.counters) counters_[{name, counter}].push_back(value.value);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The median wall time; 0 when the benchmark did not run.
    double median(const std::string& name) const { return median_of(find(wall_, name)); }
    // The fastest repetition's wall time: on a busy machine the least
    // disturbed run is the best estimate of the cost itself.
    double fastest(const std::string& name) const {
        const std::vector<double> v = find(wall_, name);
        return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
    }
    // The median CPU time of the thread that ran the benchmark.
    double cpu_median(const std::string& name) const { return median_of(find(cpu_, name)); }
    // The median of a counter the benchmark set.
    double counter_median(const std::string& name, const std::string& counter) const {
        const auto it = counters_.find({name, counter});
        return it == counters_.end() ? 0 : median_of(it->second);
    }

private:
    using Times = std::map<std::string, std::vector<double>>;
    static std::vector<double> find(const Times& times, const std::string& name) {
        const auto it = times.find(name);
        return it == times.end() ? std::vector<double>() : it->second;
    }

    Times wall_;
    Times cpu_;
    std::map<std::pair<std::string, std::string>, std::vector<double>> counters_;
};

// The console format of a benchmark's lines: colours on a terminal, plain
// columns when the output goes to a file or a pipe.
inline benchmark::ConsoleReporter::OutputOptions console_options() {
    return ::isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Defaults : benchmark::ConsoleReporter::OO_Tabular;
}

// Initialises Google Benchmark as initialize() does, runs every registered
// benchmark through reporter and shuts the library down. False when an
// argument is not understood; nothing has run then.
inline bool run_all(int argc, char** argv, std::initializer_list<const char*> defaults, TimesReporter& reporter) {
    if (!initialize(argc, argv, defaults)) return false;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return true;
}

// A private folder (mode 0700) in the temporary folder, its name starting
// with prefix, removed with everything in it at the end. remove_all removes
// a symbolic link itself, never what it points to.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix) {
        std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Makes FFmpeg start as the shipped program starts it once its codec is
// downloaded: the development codec in the current home's codec folder and
// the hooks with which the engine needs and checks it; and LD_LIBRARY_PATH
// naming that folder, so that the bare children started by hand load the
// same library from the same place as ours. Call once HOME is where it
// stays. Throws when the set-up has not built the codec.
inline void use_dev_codec() {
    kf_test::use_dev_codec_hooks();
    if (!kf_test::install_dev_codec())
        throw std::runtime_error("no development codec in " + kf_test::dev_codec_folder().toStdString() +
                                 " (run the set-up)");
    ::setenv("LD_LIBRARY_PATH", stamp_engine::fs_encode(stamp_engine::codec_dir()).c_str(), 1);
}

// A private home for the benchmark program's life, with the development
// codec installed in it (use_dev_codec).
class CodecHome {
public:
    CodecHome() {
        ::setenv("HOME", folder_.path().c_str(), 1);
        use_dev_codec();
    }

private:
    TempFolder folder_{"kf-bench-home"};
};

// The private surroundings of a benchmark that opens the main window on
// Qt's offscreen platform: home, temporary folder and settings file inside
// `home`, no quiet update check, and the Linux edition whose codec is still
// to be downloaded, so no encoder test runs FFmpeg in the background while
// something is timed, without the offer to download it. Call before the application object is made.
inline void use_private_window_env(const TempFolder& home) {
    for (const char* d : {"/home", "/tmp"}) ::mkdir((home.path() + d).c_str(), 0700);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("HOME", (home.path() + "/home").c_str(), 1);
    ::setenv("TMPDIR", (home.path() + "/tmp").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
    ::setenv("KRONOFRAME_SETTINGS_INI", (home.path() + "/settings.ini").c_str(), 1);
    ::setenv("KRONOFRAME_NO_UPDATE_CHECK", "1", 1);
    ::setenv("KRONOFRAME_NEED_OPENH264", "1", 1);
    ::setenv("KRONOFRAME_NO_CODEC_OFFER", "1", 1);
    ::setenv("KRONOFRAME_OPENH264_SHA256", std::string(64, '0').c_str(), 1);
}

// Keeps the calling thread, and the threads and children it starts
// meanwhile, on the first `count` CPUs it may use (CPUs 0-7 for 8, as
// `taskset -c 0-7` does); restores the old set when it ends.
class CpuLimit {
public:
    explicit CpuLimit(unsigned count) {
        if (::sched_getaffinity(0, sizeof old_, &old_) != 0) throw std::runtime_error("sched_getaffinity failed");
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int cpu = 0; cpu < CPU_SETSIZE && cpus_ < count; ++cpu) {
            if (!CPU_ISSET(cpu, &old_)) continue;
            CPU_SET(cpu, &set);
            ++cpus_;
        }
        if (::sched_setaffinity(0, sizeof set, &set) != 0) throw std::runtime_error("sched_setaffinity failed");
    }
    ~CpuLimit() { ::sched_setaffinity(0, sizeof old_, &old_); }
    CpuLimit(const CpuLimit&) = delete;
    CpuLimit& operator=(const CpuLimit&) = delete;
    unsigned cpus() const { return cpus_; }

private:
    cpu_set_t old_;
    unsigned cpus_ = 0;
};

// The CPUs this thread may run on.
inline unsigned usable_cpus() {
    cpu_set_t set;
    return ::sched_getaffinity(0, sizeof set, &set) == 0 ? unsigned(CPU_COUNT(&set)) : 0;
}

// The outcome of one bare child.
struct Spawned {
    int status = -1;          // waitpid status
    std::string out;          // what it printed, when drained and kept
    struct rusage usage{};    // its own resource use (wait4)
};

// Where a bare child's standard output goes.
enum class Out {
    drain,     // a pipe that is read to its end
    dev_null,  // /dev/null
    temp_file  // an unnamed file in the temporary folder, as the runner uses
};

// Starts argv (program path first) by hand with posix_spawn, standard
// input and error on /dev/null, and waits for it with wait4. keep: with
// Out::drain, keep what it printed. env: the child's whole environment
// (none: this process's).
inline Spawned spawn(const std::vector<std::string>& args, Out out = Out::drain, bool keep = false,
                     const std::optional<std::vector<std::string>>& env = std::nullopt) {
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_copy = env.value_or(std::vector<std::string>{});
    std::vector<char*> envp;
    for (auto& e : env_copy) envp.push_back(e.data());
    envp.push_back(nullptr);

    const bool drain = out == Out::drain;
    int pipe_fds[2] = {-1, -1};
    if (drain && ::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    int file_fd = -1;
    if (out == Out::temp_file) {
        file_fd = ::open(std::filesystem::temp_directory_path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (file_fd < 0) throw std::runtime_error("cannot make an unnamed temporary file");
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (drain) ::posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    else if (file_fd >= 0) ::posix_spawn_file_actions_adddup2(&actions, file_fd, 1);
    else ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env ? envp.data() : environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (drain) ::close(pipe_fds[1]);
    if (rc != 0) {
        if (drain) ::close(pipe_fds[0]);
        if (file_fd >= 0) ::close(file_fd);
        throw std::runtime_error("posix_spawn failed: " + args[0]);
    }
    Spawned s;
    if (drain) {
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            if (keep) s.out.append(buf, static_cast<std::size_t>(n));
        }
        ::close(pipe_fds[0]);
    }
    while (::wait4(pid, &s.status, 0, &s.usage) < 0 && errno == EINTR) {
    }
    if (file_fd >= 0) ::close(file_fd);
    return s;
}

// Starts argv (program first, looked up on PATH without a slash) with
// posix_spawn in cwd (empty: this folder), all three standard streams on
// /dev/null, and returns at once: its process id, or -1.
inline pid_t spawn_child(const std::vector<std::string>& args, const std::string& cwd = {}) {
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    ::posix_spawn_file_actions_init(&fa);
    ::posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (!cwd.empty()) ::posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

// Waits for a child that spawn_child started; its exit status, or -1.
inline int wait_child(pid_t pid) {
    if (pid < 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// spawn_child and wait_child in one.
inline int spawn_wait(const std::vector<std::string>& args, const std::string& cwd = {}) {
    return wait_child(spawn_child(args, cwd));
}

// Removes a file, if it is there; a failure is of no concern.
inline void remove_quietly(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

// Runs the set-up's FFmpeg quietly with args (output last); true when it
// exited with 0.
inline bool run_built_ffmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> all{KF_APP_DIR "/ffmpeg/ffmpeg", "-v", "error", "-y", "-nostdin"};
    all.insert(all.end(), args.begin(), args.end());
    return spawn_wait(all) == 0;
}

// Runs the event loop until done() holds, at most limit_ms.
inline void pump_until(const std::function<bool()>& done, int limit_ms) {
    const auto t0 = std::chrono::steady_clock::now();
    while (!done() && std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(limit_ms)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}


// The child exited normally with status 0.
inline bool succeeded(const Spawned& s) { return WIFEXITED(s.status) && WEXITSTATUS(s.status) == 0; }

}  // namespace kf_bench
