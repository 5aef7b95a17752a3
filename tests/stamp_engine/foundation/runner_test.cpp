// test-labels: integration
// Starts real child processes (/bin/sh, sleep, ls): what every child is
// given, how runs end, and the live set.
#include "stamp_engine/foundation/codec_state.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/file_io.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/foundation/runner.h"
#include "support/full_temp_folder.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace stamp_engine {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kf_test::EnvGuard;
using kf_test::TempDir;

QString q(const std::string& s) { return QString::fromStdString(s); }

QStringList sh(const std::string& script) {
    return {QStringLiteral("/bin/sh"), QStringLiteral("-c"), q(script)};
}

int open_fd_count() {
    int n = 0;
    DIR* d = ::opendir("/proc/self/fd");
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] != '.') ++n;
    }
    ::closedir(d);
    return n;
}

// Gone means collected, or at least ended: an orphan whose new parent does
// not reap it stays a zombie, which is just as dead.
bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

bool process_collected(pid_t pid) { return ::access(("/proc/" + std::to_string(pid)).c_str(), F_OK) != 0; }

// The number a script wrote to `path` (its own pid), once it is there.
pid_t wait_for_pid_file(const QString& path) {
    const auto until = Clock::now() + 10s;
    while (Clock::now() < until) {
        std::ifstream in(path.toStdString());
        long pid = 0;
        if (in >> pid && pid > 0) return pid_t(pid);
        std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "no pid in " << path.toStdString();
    return -1;
}

// The processes whose parent is this one, zombies included.
std::vector<pid_t> own_children() {
    std::vector<pid_t> kids;
    DIR* d = ::opendir("/proc");
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat("/proc/" + name + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        long ppid = 0;
        if (rest >> state >> ppid && ppid == ::getpid()) kids.push_back(pid_t(std::stol(name)));
    }
    ::closedir(d);
    return kids;
}

bool listed(pid_t pid) {
    const auto live = live_processes();
    return std::any_of(live.begin(), live.end(), [&](const ProcessPtr& p) { return p->pid() == pid; });
}

// ---- outputs and return codes ----

TEST(Run, CapturesManyMegabytesOnStderrAndLittleOnStdout) {
    constexpr int big = 8 * 1024 * 1024;
    const auto r = _run(sh("head -c " + std::to_string(big) + " /dev/zero | tr '\\0' e >&2; printf done"));
    EXPECT_EQ(r.returncode, 0);
    EXPECT_EQ(r.stdout, QStringLiteral("done"));
    ASSERT_EQ(r.stderr.size(), big);
    EXPECT_EQ(r.stderr.count(QLatin1Char('e')), big);
}

// Output that the temporary folder had no room for is no answer: an empty
// report read as the tool's answer would become a verdict about the file.
TEST(Run, OutputLostToAFullTemporaryFolderIsAnErrorNamingTheFolder) {
    const auto got = kf_test::in_full_temp_folder([] {
        const QString folder = QString::fromLocal8Bit(std::getenv("TMPDIR"));
        try {
            const auto r = _run({QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("echo answer")}, 30);
            return "returned '" + r.stdout.toStdString() + "'";
        } catch (const TempFolderFull& e) {
            if (!e.message().contains(folder)) return "folder not named: " + e.message().toStdString();
            return std::string("full");
        }
    });
    if (!got) GTEST_SKIP() << "no private tmpfs can be mounted here";
    EXPECT_EQ(*got, "full");
}

TEST(Run, DecodesBothOutputsAsText) {
    struct Case {
        const char* name;
        std::string printf_arg;
        QString expected;
    };
    const Case cases[] = {
        {"invalid byte", "a\\377b", QStringLiteral("a\uFFFDb")},
        {"CR LF becomes LF", "x\\r\\ny\\r\\n", QStringLiteral("x\ny\n")},
        {"lone CR stays", "x\\ry", QStringLiteral("x\ry")},
        {"CR before CR LF", "\\r\\r\\n", QStringLiteral("\r\n")},
        {"accented text", "\\303\\251t\\303\\251", QStringLiteral("\u00e9t\u00e9")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = _run(sh("printf '" + c.printf_arg + "'; printf '" + c.printf_arg + "' >&2"));
        EXPECT_EQ(r.stdout, c.expected);
        EXPECT_EQ(r.stderr, c.expected);
    }
}

TEST(Run, ReturnCodeIsExitStatusOrNegativeSignal) {
    struct Case {
        const char* script;
        int expected;
    };
    const Case cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"exit 255", 255},
        {"kill -TERM $$", -SIGTERM},
        {"kill -KILL $$", -SIGKILL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(_run(sh(c.script)).returncode, c.expected);
    }
}

TEST(Run, WorkingFolderIsTheCallersChoice) {
    TempDir dir;
    const auto r = _run(sh("pwd -P"), 0, dir.path());
    char real[PATH_MAX];
    ASSERT_NE(::realpath(dir.path().toStdString().c_str(), real), nullptr);
    EXPECT_EQ(r.stdout, q(std::string(real) + "\n"));
}

// ---- time-out and cancel ----

TEST(Run, NoTimeOutWaitsForTheChild) {
    for (const double timeout : {0.0, -1.0}) {
        SCOPED_TRACE(timeout);
        const auto r = _run(sh("sleep 0.3; printf ok"), timeout);
        EXPECT_EQ(r.returncode, 0);
        EXPECT_EQ(r.stdout, QStringLiteral("ok"));
    }
    EXPECT_EQ(_run(sh("sleep 0.3; printf ok")).stdout, QStringLiteral("ok"));
}

TEST(Run, ChildOutlivingTimeOutIsKilledCollectedAndForgotten) {
    TempDir dir;
    const QString pid_file = dir.file(QStringLiteral("pid"));
    const QStringList args = sh("echo $$ > '" + pid_file.toStdString() + "'; exec sleep 30");
    const int fds_before = open_fd_count();
    const auto t0 = Clock::now();
    try {
        _run(args, 0.3);
        FAIL() << "no TimeoutExpired";
    } catch (const TimeoutExpired& e) {
        EXPECT_EQ(e.args(), args);
        EXPECT_EQ(e.timeout(), 0.3);
    }
    EXPECT_GE(Clock::now() - t0, 300ms);
    const pid_t pid = wait_for_pid_file(pid_file);
    EXPECT_TRUE(process_collected(pid));
    EXPECT_FALSE(listed(pid));
    EXPECT_EQ(open_fd_count(), fds_before);  // both temporary files are gone
}

TEST(Run, CancelEvent) {
    struct Case {
        const char* name;
        bool set_before_start;
        std::optional<std::chrono::milliseconds> set_after;
        std::string script;
        double timeout;
        bool cancelled;
    };
    const Case cases[] = {
        {"set before start, long child", true, std::nullopt, "exec sleep 30", 0, true},
        {"set during the run", false, 200ms, "exec sleep 30", 0, true},
        {"set, and the time-out passed too", true, std::nullopt, "exec sleep 30", 0.01, true},
        // Once cancelled, nothing is started, however short it would be.
        {"set before start, child ends at once", true, std::nullopt, "printf quick", 0, true},
        {"never set", false, std::nullopt, "printf quick", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const QString pid_file = dir.file(QStringLiteral("pid"));
        CancelEvent cancel;
        if (c.set_before_start) cancel.set();
        std::thread setter;
        if (c.set_after) setter = std::thread([&] {
            std::this_thread::sleep_for(*c.set_after);
            cancel.set();
        });
        const int fds_before = open_fd_count();
        const std::vector<pid_t> kids_before = own_children();
        const QStringList args = sh("echo $$ > '" + pid_file.toStdString() + "'; " + c.script);
        if (c.cancelled) {
            EXPECT_THROW(_run(args, c.timeout, std::nullopt, &cancel), Cancelled);
            if (c.set_before_start) {
                EXPECT_FALSE(lexists(pid_file)) << "a child was started after the cancel";
            } else {
                EXPECT_TRUE(process_collected(wait_for_pid_file(pid_file)));
            }
            EXPECT_EQ(own_children(), kids_before);
        } else {
            EXPECT_EQ(_run(args, c.timeout, std::nullopt, &cancel).stdout, QStringLiteral("quick"));
        }
        if (setter.joinable()) setter.join();
        EXPECT_EQ(open_fd_count(), fds_before);
    }
}

TEST(Run, KillAllChildrenDuringRun) {
    struct Case {
        const char* name;
        bool cancel_set;
    };
    // The window's close sets every cancel event and then kills: such a run
    // is cancelled. Killed with no cancel, it returns what it had so far.
    for (const Case& c : {Case{"no cancel event set", false}, Case{"cancel event set first", true}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const QString pid_file = dir.file(QStringLiteral("pid"));
        const QStringList args =
            sh("printf 'partial\\n'; printf 'err' >&2; echo $$ > '" + pid_file.toStdString() + "'; exec sleep 30");
        CancelEvent cancel;
        std::optional<detail::Result> result;
        bool cancelled = false;
        std::thread worker([&] {
            try {
                result = _run(args, 0, std::nullopt, &cancel);
            } catch (const Cancelled&) {
                cancelled = true;
            }
        });
        const pid_t pid = wait_for_pid_file(pid_file);
        // The kill must find the child in the live set, as at close.
        while (!listed(pid)) std::this_thread::sleep_for(1ms);
        if (c.cancel_set) cancel.set();
        kill_all_children();
        worker.join();
        if (c.cancel_set) {
            EXPECT_TRUE(cancelled);
        } else {
            ASSERT_TRUE(result);
            EXPECT_EQ(result->returncode, -SIGKILL);
            EXPECT_EQ(result->stdout, QStringLiteral("partial\n"));
            EXPECT_EQ(result->stderr, QStringLiteral("err"));
        }
        EXPECT_TRUE(process_collected(pid));
    }
}

// ---- start errors ----

TEST(Popen, StartErrorsRaiseTheSystemErrorAndRegisterNothing) {
    TempDir dir;
    const QString plain = kf_test::write_file(dir.file(QStringLiteral("plain")), "echo no\n");
    struct Case {
        const char* name;
        QStringList args;
        std::optional<QString> cwd;
        int errno_value;
        const char* kind;
        QString filename;
    };
    const Case cases[] = {
        {"missing path", {QStringLiteral("/nonexistent/kf-prog")}, std::nullopt, ENOENT, "FileNotFoundError",
         QStringLiteral("/nonexistent/kf-prog")},
        {"name not on PATH", {QStringLiteral("kf-no-such-program-here")}, std::nullopt, ENOENT,
         "FileNotFoundError", QStringLiteral("kf-no-such-program-here")},
        {"file not executable", {plain}, std::nullopt, EACCES, "PermissionError", plain},
        {"a folder", {dir.path()}, std::nullopt, EACCES, "PermissionError", dir.path()},
        {"missing working folder", {QStringLiteral("/bin/true")}, QStringLiteral("/nonexistent/kf-dir"), ENOENT,
         "FileNotFoundError", QStringLiteral("/nonexistent/kf-dir")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto live_before = live_processes().size();
        const int fds_before = open_fd_count();
        try {
            _run(c.args, 0, c.cwd);
            ADD_FAILURE() << "started";
        } catch (const OSError& e) {
            EXPECT_EQ(e.errno_value(), c.errno_value);
            EXPECT_STREQ(e.kind(), c.kind);
            EXPECT_EQ(e.filename(), c.filename);
        }
        EXPECT_EQ(live_processes().size(), live_before);
        EXPECT_EQ(open_fd_count(), fds_before);
    }
}

TEST(Popen, NameIsLookedUpOnPathAsAShellDoes) {
    TempDir dir;
    // Same name three times: a folder, a file that cannot run, then the
    // script; only the last is a program.
    std::filesystem::create_directories(dir.file(QStringLiteral("a/kf-tool")).toStdString());
    kf_test::write_file(dir.file(QStringLiteral("b/kf-tool")), "printf b\n");
    kf_test::write_script(dir.file(QStringLiteral("c/kf-tool")), "printf c");
    const std::string path = dir.file(QStringLiteral("a")).toStdString() + ":" +
                             dir.file(QStringLiteral("b")).toStdString() + ":" +
                             dir.file(QStringLiteral("c")).toStdString() + ":/usr/bin:/bin";
    const EnvGuard guard("PATH", path);
    EXPECT_EQ(_run({QStringLiteral("kf-tool")}).stdout, QStringLiteral("c"));
}

// ---- what every child gets ----

TEST(Popen, ChildHasOnlyStandardDescriptorsAndNullInput) {
    // A descriptor the application left inheritable must still not reach
    // the child.
    // Numbers far above what the listing itself opens.
    const int null_fd = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(null_fd, 0);
    const int leaked = ::fcntl(null_fd, F_DUPFD, 100);
    ::close(null_fd);
    ASSERT_GE(leaked, 100);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const int leaked_pipe = ::fcntl(pipe_fds[1], F_DUPFD, 110);
    ::close(pipe_fds[1]);
    const auto r = _run(sh("readlink /proc/$$/fd/0; ls /proc/self/fd"));
    ::close(leaked);
    ::close(leaked_pipe);
    ::close(pipe_fds[0]);

    std::istringstream lines(r.stdout.toStdString());
    std::string stdin_target;
    std::getline(lines, stdin_target);
    EXPECT_EQ(stdin_target, "/dev/null");
    std::set<std::string> fds;
    for (std::string line; std::getline(lines, line);) fds.insert(line);
    for (const char* standard : {"0", "1", "2"}) {
        EXPECT_TRUE(fds.count(standard)) << standard;
        fds.erase(standard);
    }
    // What is left is the listing's own handle of the folder, at most.
    EXPECT_LE(fds.size(), 1u) << r.stdout.toStdString();
    EXPECT_FALSE(fds.count(std::to_string(leaked)));
    EXPECT_FALSE(fds.count(std::to_string(leaked_pipe)));
}

// A descriptor passed to a child reaches it under its own number, so that
// the child can write to the file the application holds as /proc/self/fd/N;
// it stays close-on-exec in the application, so a child started beside it
// without it does not get it.
TEST(Popen, APassedDescriptorReachesThatChildAlone) {
    TempDir dir;
    const std::string file = dir.file(QStringLiteral("held")).toStdString();
    const int opened = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(opened, 0);
    const int held = ::fcntl(opened, F_DUPFD_CLOEXEC, 120);
    ::close(opened);
    ASSERT_GE(held, 120);
    // The name goes: what the child writes can only reach the file through
    // the descriptor.
    ASSERT_EQ(::unlink(file.c_str()), 0);
    const std::string n = std::to_string(held);

    PopenOptions opts;
    opts.pass_fds = {held};
    opts.stdout_pipe = true;
    const auto p = _popen(sh("ls /proc/self/fd; echo written > /proc/self/fd/" + n), opts);
    std::string out;
    char buf[256];
    for (ssize_t r; (r = ::read(p->stdout_fd(), buf, sizeof buf)) > 0;) out.append(buf, std::size_t(r));
    EXPECT_EQ(p->wait(10.0), 0);
    _forget(p);
    const auto other = _run(sh("ls /proc/self/fd"));

    std::set<std::string> fds;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) fds.insert(line);
    EXPECT_TRUE(fds.count(n)) << out;
    EXPECT_EQ(::fcntl(held, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << "inheritable in the application";
    EXPECT_EQ(other.stdout.split(QLatin1Char('\n')).count(q(n)), 0) << other.stdout.toStdString();
    struct stat st {};
    ASSERT_EQ(::fstat(held, &st), 0);
    EXPECT_EQ(st.st_size, 8);  // "written\n"
    ::close(held);
}

// A child handed /proc/self/fd/N, a whole argument, of a descriptor the
// application holds gets that descriptor under that number, so the name
// reaches in the child the file the application holds; a child not handed
// the name does not get it. Before, the child had no such descriptor and
// the name reached nothing.
TEST(Popen, AChildHandedAHeldFileByItsOwnNameReadsThatFile) {
    TempDir dir;
    const std::string file = dir.file(QStringLiteral("held")).toStdString();
    const int opened = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(opened, 0);
    const int held = ::fcntl(opened, F_DUPFD_CLOEXEC, 130);
    ::close(opened);
    ASSERT_GE(held, 130);
    ASSERT_EQ(::write(held, "held\n", 5), 5);
    ASSERT_EQ(::unlink(file.c_str()), 0);
    const std::string name = "/proc/self/fd/" + std::to_string(held);

    const auto handed = _run({QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("cat \"$0\""), q(name)});
    const auto not_handed = _run(sh("cat " + name));
    ::close(held);
    EXPECT_EQ(handed.returncode, 0) << handed.stderr.toStdString();
    EXPECT_EQ(handed.stdout, QStringLiteral("held\n"));
    EXPECT_NE(not_handed.returncode, 0);
}

// Descriptors a child cannot be given under their own numbers: 0-2 are its
// standard ones, and one that is not open names nothing.
TEST(Popen, ADescriptorThatCannotBePassedIsRefused) {
    int closed[2];
    ASSERT_EQ(::pipe(closed), 0);
    ::close(closed[0]);
    ::close(closed[1]);
    for (const int fd : {0, 2, closed[0]}) {
        SCOPED_TRACE(fd);
        PopenOptions opts;
        opts.pass_fds = {fd};
        const auto before = live_processes().size();
        EXPECT_THROW(_popen({QStringLiteral("/bin/true")}, opts), Error);
        EXPECT_EQ(live_processes().size(), before);
    }
}

// An application started with its standard input closed opens the null
// device as descriptor 0; the child must still get it as its input.
TEST(Popen, ChildGetsNullInputWhenTheApplicationHasNone) {
    const int saved = ::dup(0);
    ASSERT_GE(saved, 0);
    ::close(0);
    std::optional<detail::Result> r;
    try {
        r = _run(sh("readlink /proc/$$/fd/0"));
    } catch (...) {
    }
    ::dup2(saved, 0);
    ::close(saved);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->stdout, QStringLiteral("/dev/null\n"));
}

TEST(Popen, ChildDiesWithTheProcessThatStartedIt) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t helper = ::fork();
    ASSERT_GE(helper, 0);
    if (helper == 0) {
        ::close(report[0]);
        pid_t child = -1;
        try {
            child = _popen({QStringLiteral("sleep"), QStringLiteral("30")})->pid();
        } catch (...) {
        }
        (void)!::write(report[1], &child, sizeof child);
        ::pause();
        ::_exit(0);
    }
    ::close(report[1]);
    pid_t child = -1;
    pollfd pfd{report[0], POLLIN, 0};
    ASSERT_EQ(::poll(&pfd, 1, 10000), 1);
    ASSERT_EQ(::read(report[0], &child, sizeof child), ssize_t(sizeof child));
    ::close(report[0]);
    ASSERT_GT(child, 0);
    EXPECT_FALSE(process_gone(child));

    ::kill(helper, SIGKILL);
    ::waitpid(helper, nullptr, 0);
    const auto until = Clock::now() + 5s;
    while (!process_gone(child) && Clock::now() < until) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(process_gone(child));
    if (!process_gone(child)) ::kill(child, SIGKILL);
}

void exit_42() { ::_exit(42); }

TEST(Popen, CallersChildActionReplacesTheDefault) {
    PopenOptions opts;
    opts.child_action = &exit_42;
    const auto p = _popen({QStringLiteral("/bin/true")}, opts);
    EXPECT_EQ(p->wait(10.0), 42);  // the action ran in the child, before the exec
    _forget(p);
}

TEST(Popen, StdoutPipeGivesTheCallerTheOutput) {
    PopenOptions opts;
    opts.stdout_pipe = true;
    const auto p = _popen(sh("printf 'line 1\\nline 2\\n'; printf hidden >/dev/null"), opts);
    ASSERT_GE(p->stdout_fd(), 0);
    std::string out;
    char buf[256];
    for (ssize_t n; (n = ::read(p->stdout_fd(), buf, sizeof buf)) > 0;) out.append(buf, std::size_t(n));
    EXPECT_EQ(out, "line 1\nline 2\n");
    EXPECT_EQ(p->wait(), 0);
    _forget(p);
}

// The codec folder goes first on the library path only for a verified
// library; an unverified or missing one must leave the path alone.
TEST(Popen, LibraryPathForTheCodec) {
    // SHA-256 of "abc": the file written below counts as the published one.
    const std::string abc_digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    enum class Lib { none, verified, wrong_digest };
    struct Case {
        const char* name;
        bool needed;
        Lib lib;
        bool disabled;
        std::optional<std::string> old;  // LD_LIBRARY_PATH before
        bool codec_first;
    };
    const Case cases[] = {
        {"verified, no old value", true, Lib::verified, false, std::nullopt, true},
        {"verified, empty old value", true, Lib::verified, false, "", true},
        {"verified, old value kept after", true, Lib::verified, false, "/opt/a:/opt/b", true},
        {"disabled", true, Lib::verified, true, "/opt/a", false},
        {"disabled, no old value", true, Lib::verified, true, std::nullopt, false},
        {"library missing", true, Lib::none, false, "/opt/a", false},
        {"library not verified", true, Lib::wrong_digest, false, std::nullopt, false},
        {"codec not needed", false, Lib::verified, false, "/opt/a", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        const EnvGuard home_guard("HOME", home.path().toStdString());
        const EnvGuard need_guard("KRONOFRAME_NEED_OPENH264", c.needed ? std::optional<std::string>("1") : std::nullopt);
        const EnvGuard digest_guard("KRONOFRAME_OPENH264_SHA256", abc_digest);
        const EnvGuard path_guard("LD_LIBRARY_PATH", c.old);
        const QString folder = codec_dir();
        if (c.lib != Lib::none)
            kf_test::write_file(folder + QStringLiteral("/libopenh264.so.8"), c.lib == Lib::verified ? "abc" : "abd");
        if (c.disabled) kf_test::write_file(folder + QStringLiteral("/DISABLED"), "");

        std::string expected = c.old.value_or("unset");
        if (c.codec_first) expected = folder.toStdString() + (c.old && !c.old->empty() ? ":" + *c.old : "");
        const auto r = _run(sh("printf %s \"${LD_LIBRARY_PATH-unset}\""));
        EXPECT_EQ(r.stdout.toStdString(), expected);
    }
}

TEST(Popen, CallersEnvironmentIsPassedUnchanged) {
    TempDir home;
    const EnvGuard home_guard("HOME", home.path().toStdString());
    const EnvGuard need_guard("KRONOFRAME_NEED_OPENH264", "1");
    const EnvGuard digest_guard("KRONOFRAME_OPENH264_SHA256",
                                "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    kf_test::write_file(codec_dir() + QStringLiteral("/libopenh264.so.8"), "abc");
    ASSERT_EQ(openh264_state(), OpenH264State::ok);

    PopenOptions opts;
    opts.stdout_pipe = true;
    opts.env = std::vector<std::string>{"LD_LIBRARY_PATH=/mine", "KF_MARK=given"};
    const auto p = _popen(sh("printf '%s|%s|%s' \"$LD_LIBRARY_PATH\" \"$KF_MARK\" \"${HOME-unset}\""), opts);
    std::string out;
    char buf[256];
    for (ssize_t n; (n = ::read(p->stdout_fd(), buf, sizeof buf)) > 0;) out.append(buf, std::size_t(n));
    EXPECT_EQ(p->wait(), 0);
    _forget(p);
    EXPECT_EQ(out, "/mine|given|unset");
}

// Makes this process the reaper of the orphans of the children it starts:
// a grandchild that a test's shell stand-in leaves running when the runner
// ends the shell (it signals the child alone) comes back here instead of
// living on under init. At the end of the test, however it ends, each one
// left fails the test and is ended.
class NoProcessLeft {
public:
    NoProcessLeft() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~NoProcessLeft() {
        for (const std::string& name : left()) ADD_FAILURE() << "left running: " << name;
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
    NoProcessLeft(const NoProcessLeft&) = delete;
    NoProcessLeft& operator=(const NoProcessLeft&) = delete;

    // The names of this process's children that no run collected, each
    // killed and collected now.
    std::vector<std::string> left() const {
        std::vector<std::string> names;
        DIR* d = ::opendir("/proc");
        if (!d) return names;
        std::vector<pid_t> mine;
        while (const dirent* e = ::readdir(d)) {
            const pid_t pid = pid_t(std::atol(e->d_name));
            if (pid <= 0) continue;
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            if (!std::getline(stat, line)) continue;
            const auto close = line.rfind(')');
            std::istringstream rest(close == std::string::npos ? std::string() : line.substr(close + 2));
            char state = 0;
            pid_t parent = 0;
            if (rest >> state >> parent && parent == ::getpid()) {
                mine.push_back(pid);
                names.push_back(line.substr(line.find('(') + 1, close - line.find('(') - 1));
            }
        }
        ::closedir(d);
        for (const pid_t pid : mine) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        return names;
    }
};

// A folder that holds a FIFO at each name the C library may open for a zone:
// UTC, Universal, Area/Fifo; and a real zone file, Area/Tokyo.
struct FifoZones {
    TempDir dir;
    std::string fifo = dir.file(QStringLiteral("fifo")).toStdString();
    std::string zones = dir.file(QStringLiteral("zones")).toStdString();
    FifoZones() {
        EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        std::filesystem::create_directories(zones + "/Area");
        for (const char* name : {"/UTC", "/Universal", "/Area/Fifo"})
            EXPECT_EQ(::mkfifo((zones + name).c_str(), 0600), 0) << name;
        std::filesystem::copy_file("/usr/share/zoneinfo/Asia/Tokyo", zones + "/Area/Tokyo");
    }
};

// What a child sees of the zone: "TZ|TZDIR|" ("unset" for either), then
// "read" once its C library has read the zone (date always does). The
// stand-in ends with exec, so a child that blocks is the one the time-out
// ends, and it leaves nothing running.
const std::string SHOW_ZONE = "printf '%s|%s|' \"${TZ-unset}\" \"${TZDIR-unset}\"; exec date +read";

// Regression: a child was handed TZ=UTC only when the user's TZ named a
// file that would hold it up, and kept TZDIR, so with TZDIR naming a folder
// whose UTC or zone entry is a FIFO every FFmpeg and FFprobe blocked until
// its time-out (and the probe told that as FFmpeg that could not start); a
// zone file swapped for a FIFO after the check blocked its child for good.
// No child needs the zone: each gets TZ=UTC and no TZDIR, whatever the
// user's setting or the environment it is given.
TEST(Popen, EveryChildGetsUtcAndNoZoneFolder) {
    const NoProcessLeft reaper;
    const FifoZones z;
    struct Case {
        const char* what;
        std::optional<std::string> tz, tzdir;
    };
    const Case cases[] = {
        {"a FIFO by its path", z.fifo, std::nullopt},
        {"a FIFO after a colon", ":" + z.fifo, std::nullopt},
        {"a device", "/dev/zero", std::nullopt},
        {"a folder", "/usr/share/zoneinfo", std::nullopt},
        {"a FIFO by its name under TZDIR", "Area/Fifo", z.zones},
        {"UTC, with TZDIR's UTC a FIFO", "UTC", z.zones},
        {"empty, with TZDIR's Universal a FIFO", "", z.zones},
        {"unset, with TZDIR set", std::nullopt, z.zones},
        {"a zone file by its name under TZDIR", "Area/Tokyo", z.zones},
        {"a zone name", ":Europe/Paris", std::nullopt},
        {"a rule", "EST5EDT,M3.2.0,M11.1.0", std::nullopt},
        {"unset", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const EnvGuard tz("TZ", c.tz);
        const EnvGuard tzdir("TZDIR", c.tzdir);
        const auto r = _run(sh(SHOW_ZONE), 20);
        EXPECT_EQ(r.stdout.toStdString(), "UTC|unset|read\n");
    }

    // A caller's own environment is held to the same rule.
    const auto r = _run(sh("printf '%s|%s|%s|' \"$TZ\" \"${TZDIR-unset}\" \"$KF_MARK\"; exec date +read"), 20,
                        std::nullopt, nullptr,
                        std::vector<std::string>{"TZ=UTC", "TZDIR=" + z.zones, "KF_MARK=given"});
    EXPECT_EQ(r.stdout.toStdString(), "UTC|unset|given|read\n");
}

// The child that starts the program again (the installer) keeps the user's
// zone, which the program reads itself, but never one its C library would
// wait on: by the one reading of TZ the program's own zone follows.
TEST(Popen, TheChildThatKeepsTheUsersZoneIsNeverHandedOneThatWouldBlockIt) {
    const NoProcessLeft reaper;
    const FifoZones z;
    struct Case {
        const char* what;
        std::optional<std::string> tz, tzdir;
        std::string child;  // "TZ|TZDIR" as the child sees them
    };
    const Case cases[] = {
        {"a zone file by its name under TZDIR", "Area/Tokyo", z.zones, "Area/Tokyo|" + z.zones},
        {"a zone name", ":Europe/Paris", std::nullopt, ":Europe/Paris|unset"},
        {"a rule", "EST5EDT,M3.2.0,M11.1.0", std::nullopt, "EST5EDT,M3.2.0,M11.1.0|unset"},
        {"a missing file", "/nowhere/zone", std::nullopt, "/nowhere/zone|unset"},
        {"unset", std::nullopt, z.zones, "unset|" + z.zones},
        {"a FIFO by its path", z.fifo, std::nullopt, "UTC|unset"},
        {"a FIFO after a colon", ":" + z.fifo, std::nullopt, "UTC|unset"},
        {"a FIFO by its name under TZDIR", "Area/Fifo", z.zones, "UTC|unset"},
        {"UTC, with TZDIR's UTC a FIFO", "UTC", z.zones, "UTC|unset"},
        {"empty, with TZDIR's Universal a FIFO", "", z.zones, "UTC|unset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const EnvGuard tz("TZ", c.tz);
        const EnvGuard tzdir("TZDIR", c.tzdir);
        TempDir out;
        const UniqueFd fd(::open(out.path().toStdString().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        ASSERT_TRUE(fd);
        PopenOptions opts;
        opts.stdout_fd = fd.get();
        opts.user_zone = true;
        const auto p = _popen(sh(SHOW_ZONE), opts);
        if (!p->wait_for(20)) p->kill();
        p->wait();
        _forget(p);
        EXPECT_EQ(read_all(fd.get()), c.child + "|read\n");
    }
}

// ---- handles and the live set ----

TEST(Process, PollWaitAndKillFromTwoThreads) {
    const auto p = _popen({QStringLiteral("sleep"), QStringLiteral("30")});
    EXPECT_EQ(p->poll(), std::nullopt);
    EXPECT_EQ(p->returncode(), std::nullopt);
    EXPECT_EQ(p->wait_for(0), std::nullopt);
    EXPECT_THROW(p->wait(0.05), TimeoutExpired);

    std::atomic<int> waited{0};
    std::thread waiter([&] { waited = p->wait(); });
    std::this_thread::sleep_for(50ms);
    p->kill();
    waiter.join();
    EXPECT_EQ(waited.load(), -SIGKILL);
    EXPECT_EQ(p->poll(), -SIGKILL);
    EXPECT_EQ(p->wait(0), -SIGKILL);
    p->kill();  // after the exit was collected: nothing happens
    EXPECT_EQ(p->returncode(), -SIGKILL);
    _forget(p);
}

// A cancel ends a wait for the child the moment it is set, with the child
// left running for the caller to kill; with a pidfd and without one, and
// for an event cleared and set again during the wait.
TEST(Process, ACancelEndsTheWaitAndLeavesTheChild) {
    struct Case {
        const char* name;
        bool pidfd;
        bool set_before;
        bool clear_and_set_again;
    };
    const Case cases[] = {
        {"set before the wait", true, true, false},
        {"set during the wait", true, false, false},
        {"cleared and set again", true, false, true},
        {"without a pidfd, set during the wait", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessPtr p;
        if (c.pidfd) {
            p = _popen({QStringLiteral("sleep"), QStringLiteral("30")});
        } else {
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
                ::_exit(127);
            }
            p = std::make_shared<Process>(pid, -1, -1);
        }
        CancelEvent cancel;
        if (c.set_before) cancel.set();
        std::thread setter([&] {
            if (c.set_before) return;
            std::this_thread::sleep_for(50ms);
            if (c.clear_and_set_again) {
                cancel.set();
                cancel.clear();
                std::this_thread::sleep_for(50ms);
            }
            cancel.set();
        });
        // The limit is never reached: only the cancel ends this wait.
        EXPECT_EQ(p->wait_for(3600, &cancel), std::nullopt);
        setter.join();
        EXPECT_TRUE(cancel.is_set());
        EXPECT_EQ(p->poll(), std::nullopt) << "the child is the caller's to kill";
        p->kill();
        EXPECT_EQ(p->wait(10.0), -SIGKILL);
        _forget(p);
    }
}

// Where the system gives no pidfd the handle polls the process number
// instead; the answers must be the same.
TEST(Process, WithoutAPidfdWaitsAndKillsTheSame) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const QStringList args{QStringLiteral("sleep"), QStringLiteral("30")};
    Process p(pid, -1, -1, args);
    EXPECT_EQ(p.poll(), std::nullopt);
    try {
        p.wait(0.05);
        ADD_FAILURE() << "no TimeoutExpired";
    } catch (const TimeoutExpired& e) {
        EXPECT_EQ(e.args(), args);
        EXPECT_EQ(e.timeout(), 0.05);
    }
    p.kill();
    EXPECT_EQ(p.wait(10.0), -SIGKILL);
    p.kill();
    EXPECT_EQ(p.poll(), -SIGKILL);
    EXPECT_TRUE(process_collected(pid));
}

TEST(LiveSet, ListsRunningChildrenAndKeepsEndedOnesUntilForgotten) {
    EXPECT_TRUE(live_processes().empty());
    kill_all_children();  // nothing to kill

    const auto p = _popen({QStringLiteral("sleep"), QStringLiteral("30")});
    const auto quick = _popen({QStringLiteral("/bin/true")});
    EXPECT_EQ(quick->wait(10.0), 0);
    auto live = live_processes();
    ASSERT_EQ(live.size(), 1u);  // the ended child is not listed
    EXPECT_EQ(live[0], p);

    kill_all_children();
    EXPECT_EQ(p->wait(10.0), -SIGKILL);
    EXPECT_TRUE(live_processes().empty());
    kill_all_children();  // both have ended: no kill, no error
    kill_all_children();

    _forget(p);
    _forget(p);  // not there any more: no error
    _forget(quick);
    EXPECT_TRUE(live_processes().empty());
}

TEST(LiveSet, ManyThreadsRunAtOnce) {
    constexpr int threads = 6;
    constexpr int runs = 8;
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::thread watcher([&] {
        while (!done) {
            for (const auto& p : live_processes()) (void)p->returncode();
            std::this_thread::sleep_for(1ms);
        }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < runs; ++i) {
                const std::string word = std::to_string(t) + "-" + std::to_string(i);
                try {
                    const auto r = _run(sh("printf %s " + word + "; printf e >&2"));
                    if (r.returncode != 0 || r.stdout != q(word) || r.stderr != QStringLiteral("e")) ++wrong;
                } catch (...) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& w : workers) w.join();
    done = true;
    watcher.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_TRUE(live_processes().empty());
}

}  // namespace
}  // namespace stamp_engine
