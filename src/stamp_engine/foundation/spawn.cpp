#include "stamp_engine/foundation/spawn.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/file_io.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/foundation/job.h"
#include "stamp_engine/foundation/state.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// This C library's <sys/pidfd.h> declares its functions without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

extern char** environ;

namespace stamp_engine {

namespace {

// The process that starts the children, stored before each fork so that
// the child can tell whether its parent is still the one that started it.
std::atomic<pid_t> g_parent_pid{0};

// ---- the child side: only async-signal-safe calls from here to exec ----

// What went wrong in the child before its program started, sent back to
// the parent through a close-on-exec pipe that exec closes on success.
enum class Stage : int { exec, cwd, setup };
struct ChildFailure {
    Stage stage;
    int error;
};

// Everything the child needs, prepared before the fork: the child must not
// allocate, lock or look anything up.
struct ChildPlan {
    const char* program = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* cwd = nullptr;  // nullptr: stay in the parent's folder
    int fds[3] = {-1, -1, -1};  // new 0, 1, 2; -1 keeps the parent's
    void (*action)() = nullptr;
    int report_fd = -1;
    // The descriptors the program is given beyond 0-2 (close-on-exec
    // cleared in the child only), and every descriptor the child keeps
    // open until its exec: those and the report pipe, in ascending order.
    const int* pass = nullptr;
    std::size_t pass_count = 0;
    const int* keep = nullptr;
    std::size_t keep_count = 0;
    int max_fd = 1024;
    sigset_t mask{};
};

[[noreturn]] void child_fail(const ChildPlan& plan, Stage stage) noexcept {
    const ChildFailure f{stage, errno};
    ssize_t n;
    do n = ::write(plan.report_fd, &f, sizeof f);
    while (n < 0 && errno == EINTR);
    ::_exit(127);
}

// Closes every descriptor from 3 up but those of keep (ascending).
void close_other_descriptors(const int* keep, std::size_t count, int max_fd) noexcept {
    bool done = true;
    unsigned from = 3;
    for (std::size_t i = 0; i < count; ++i) {
        const auto k = unsigned(keep[i]);
        if (k > from) done = done && ::close_range(from, k - 1, 0) == 0;
        from = k + 1;
    }
    done = done && ::close_range(from, ~0U, 0) == 0;
    if (done) return;
    std::size_t next = 0;
    for (int fd = 3; fd < max_fd; ++fd) {
        while (next < count && keep[next] < fd) ++next;
        if (next < count && keep[next] == fd) continue;
        ::close(fd);
    }
}

// May run in memory shared with the parent (vfork): it writes nothing but
// its own stack and the kernel's per-process state.
[[noreturn]] void child_main(const ChildPlan& plan) noexcept {
    // The application's signal handlers must not run in the child (a handler
    // that writes to a socket would write into the application). SIGPIPE
    // and SIGXFSZ go back to their defaults even when ignored, so that a
    // tool meets a closed pipe or the file limit the usual way.
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        struct sigaction sa {};
        if (::sigaction(sig, nullptr, &sa) != 0) continue;
        const bool plain = !(sa.sa_flags & SA_SIGINFO);
        if (plain && sa.sa_handler == SIG_DFL) continue;
        if (plain && sa.sa_handler == SIG_IGN && sig != SIGPIPE && sig != SIGXFSZ) continue;
        struct sigaction def {};
        def.sa_handler = SIG_DFL;
        ::sigemptyset(&def.sa_mask);
        ::sigaction(sig, &def, nullptr);
    }

    if (plan.action) plan.action();

    // A source among 0-2 could be overwritten by an earlier dup2 before it
    // is copied; lift those out of the way first. dup2 onto 0-2 clears the
    // close-on-exec flag of the copy.
    int fds[3] = {plan.fds[0], plan.fds[1], plan.fds[2]};
    for (int& fd : fds) {
        if (fd >= 0 && fd < 3) {
            fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
            if (fd < 0) child_fail(plan, Stage::setup);
        }
    }
    for (int target = 0; target < 3; ++target) {
        if (fds[target] >= 0 && ::dup2(fds[target], target) < 0) child_fail(plan, Stage::setup);
    }

    // A passed descriptor is close-on-exec in the application, so that no
    // other child gets it; only this child's copy is made inheritable.
    for (std::size_t i = 0; i < plan.pass_count; ++i) {
        const int flags = ::fcntl(plan.pass[i], F_GETFD);
        if (flags < 0 || ::fcntl(plan.pass[i], F_SETFD, flags & ~FD_CLOEXEC) < 0) child_fail(plan, Stage::setup);
    }

    if (plan.cwd && ::chdir(plan.cwd) != 0) child_fail(plan, Stage::cwd);

    // The report pipe is close-on-exec and stays until the exec.
    close_other_descriptors(plan.keep, plan.keep_count, plan.max_fd);

    ::sigprocmask(SIG_SETMASK, &plan.mask, nullptr);
    ::execve(plan.program, plan.argv, plan.envp);
    child_fail(plan, Stage::exec);
}

// ---- the parent side ----

std::string encode_arg(const QString& text) {
    std::string bytes = fs_encode(text);
    if (bytes.find('\0') != std::string::npos) throw ValueError(QStringLiteral("embedded null byte"));
    return bytes;
}

// The value of NAME in an environment given as "NAME=value" strings.
std::optional<std::string> env_value(const std::vector<std::string>& env, std::string_view name) {
    for (const auto& entry : env) {
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=')
            return entry.substr(name.size() + 1);
    }
    return std::nullopt;
}

// The program to exec. A name without a slash is searched on the child's
// PATH like a shell does: the first executable file that is not a folder.
// The search happens here, in the parent, so that the child only execs; a
// relative PATH entry (an empty one is the current folder) is made absolute
// against the application's current folder, the folder that was searched.
std::string resolve_program(const std::string& name, const std::optional<std::vector<std::string>>& env,
                            const QString& shown) {
    if (name.find('/') != std::string::npos) return name;
    if (name.empty()) raise_os_error(ENOENT, shown);

    std::optional<std::string> path;
    if (env) path = env_value(*env, "PATH");
    else if (const char* v = std::getenv("PATH")) path = v;
    if (!path) {
        // No PATH at all: the system's default search path.
        std::string fallback(::confstr(_CS_PATH, nullptr, 0), '\0');
        if (!fallback.empty()) ::confstr(_CS_PATH, fallback.data(), fallback.size());
        fallback.resize(std::strlen(fallback.c_str()));
        path = fallback;
    }
    const std::string& search = *path;

    int error = ENOENT;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = search.find(':', start);
        std::string dir = search.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (dir.empty()) dir = ".";
        if (dir[0] != '/') {
            char here[PATH_MAX];
            if (::getcwd(here, sizeof here)) dir = std::string(here) + "/" + dir;
        }
        const std::string candidate = dir + "/" + name;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0) {
            // Like a shell, a match that cannot be run is remembered as the
            // reason, and the search goes on.
            if (S_ISDIR(st.st_mode) || ::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) != 0)
                error = EACCES;
            else
                return candidate;
        }
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    raise_os_error(error, shown);
}

std::vector<char*> pointers_to(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// The last duty of every _run: a child still running is killed and

}  // namespace

// ---- starting ----

void _die_with_parent() {
    const auto prctl = detail::LIBC().prctl;
    if (!prctl) return;
    prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    // The application may have ended between the fork and the line above;
    // then no signal will ever come, so the child ends itself.
    const pid_t parent = g_parent_pid.load(std::memory_order_relaxed);
    if (parent != 0 && ::getpid() != parent && ::getppid() != parent) ::_exit(1);
}

ProcessPtr _spawn(const QStringList& args, const PopenOptions& kw) {
    if (args.isEmpty()) throw ValueError(QStringLiteral("no program to start"));

    for (const int fd : kw.pass_fds) {
        // 0-2 are the child's standard descriptors, given by the fields above.
        if (fd < 3) throw ValueError(QStringLiteral("a passed descriptor must be 3 or above"));
        if (::fcntl(fd, F_GETFD) < 0) raise_os_error(errno);
    }

    ChildPlan plan;
    plan.action = kw.child_action ? *kw.child_action : &_die_with_parent;

    // A copy: execve takes its strings without const.
    std::optional<std::vector<std::string>> env = kw.env;

    UniqueFd null_in;
    if (kw.stdin_fd) {
        plan.fds[0] = *kw.stdin_fd;
    } else {
        null_in = open_fd("/dev/null", O_RDONLY);
        if (!null_in) raise_os_error(errno, QStringLiteral("/dev/null"));
        plan.fds[0] = null_in.get();
    }

    std::vector<std::string> argv_bytes;
    argv_bytes.reserve(std::size_t(args.size()));
    for (const QString& a : args) argv_bytes.push_back(encode_arg(a));
    std::vector<char*> argv = pointers_to(argv_bytes);
    const std::string program = resolve_program(argv_bytes[0], env, args[0]);
    plan.program = program.c_str();
    plan.argv = argv.data();

    // The inherited environment is a snapshot of the pointer list, so that
    // the child never reads a list that another thread is growing.
    std::vector<char*> envp;
    if (env) {
        envp = pointers_to(*env);
    } else {
        for (char** e = environ; e && *e; ++e) envp.push_back(*e);
        envp.push_back(nullptr);
    }
    plan.envp = envp.data();

    std::string cwd_bytes;
    if (kw.cwd) {
        cwd_bytes = encode_arg(*kw.cwd);
        plan.cwd = cwd_bytes.c_str();
    }

    UniqueFd out_read, out_write;
    if (kw.stdout_pipe) {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) raise_os_error(errno);
        out_read.reset(p[0]);
        out_write.reset(p[1]);
        plan.fds[1] = out_write.get();
    } else {
        plan.fds[1] = kw.stdout_fd;
    }
    plan.fds[2] = kw.stderr_fd;

    UniqueFd report_read, report_write;
    {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) raise_os_error(errno);
        report_read.reset(p[0]);
        report_write.reset(p[1]);
        // With a standard descriptor closed in the application the pipe may
        // land on 0-2, where the child's dup2 would overwrite it.
        if (report_write.get() < 3) {
            const int moved = ::fcntl(p[1], F_DUPFD_CLOEXEC, 3);
            const int error = errno;
            report_write.reset(moved);
            if (moved < 0) raise_os_error(error);
        }
        plan.report_fd = report_write.get();
    }

    // Sorted, so that the child closes the gaps between them in a few calls.
    std::vector<int> pass = kw.pass_fds;
    std::sort(pass.begin(), pass.end());
    pass.erase(std::unique(pass.begin(), pass.end()), pass.end());
    std::vector<int> keep = pass;
    keep.insert(std::lower_bound(keep.begin(), keep.end(), plan.report_fd), plan.report_fd);
    plan.pass = pass.data();
    plan.pass_count = pass.size();
    plan.keep = keep.data();
    plan.keep_count = keep.size();

    struct rlimit rl {};
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
        plan.max_fd = int(std::min<rlim_t>(rl.rlim_cur, 1 << 20));

    // Whatever the child calls must already be set up: the C library entry
    // is looked up now, not in the child.
    (void)detail::LIBC();
    g_parent_pid.store(::getpid(), std::memory_order_relaxed);

    // No handler of the application may run in the child before it has set
    // its dispositions back; the child restores the caller's mask at exec.
    sigset_t all;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &plan.mask);
    // The default action is known to write no memory of the parent, so the
    // child may borrow the parent's memory until its exec (vfork): no copy
    // of the page tables, which in a large application costs more than the
    // tool's own start. A caller's action gets a process of its own.
    const bool borrow_memory = plan.action == &_die_with_parent;
    const pid_t pid = borrow_memory ? ::vfork() : ::fork();
    if (pid == 0) child_main(plan);
    const int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &plan.mask, nullptr);
    if (pid < 0) raise_os_error(fork_error);

    report_write.reset();
    out_write.reset();
    null_in.reset();

    // The pipe reaches end-of-file at the exec; before that, a failure
    // report arrives.
    ChildFailure failure{};
    std::size_t got = 0;
    while (got < sizeof failure) {
        const ssize_t n = ::read(report_read.get(), reinterpret_cast<char*>(&failure) + got, sizeof failure - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += std::size_t(n);
    }
    report_read.reset();
    if (got == sizeof failure) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        raise_os_error(failure.error, failure.stage == Stage::cwd ? *kw.cwd : args[0]);
    }

    // Without a pidfd (an old kernel, no descriptor left) the handle polls
    // instead; the child is ours either way.
    const int pidfd = ::pidfd_open(pid, 0);
    auto p = std::make_shared<Process>(pid, pidfd, out_read.release(), args);

    // The job takes no child on this platform; what it answers is not needed.
    (void)_job().add(p);
    _track(p);
    return p;
}

}  // namespace stamp_engine
