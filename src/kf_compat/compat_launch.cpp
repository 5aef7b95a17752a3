#include "kf_compat/compat_launch.h"

#include "stamp_engine/foundation/file_io.h"
#include "stamp_engine/foundation/fs_text.h"

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kf_compat {

namespace {

// Marks every descriptor from 3 up close-on-exec, so exec drops them all
// while the error pipe still works until then.
void cloexec_from_3() {
#ifdef SYS_close_range
    constexpr unsigned CLOEXEC_FLAG = 1u << 2;  // CLOSE_RANGE_CLOEXEC
    if (::syscall(SYS_close_range, 3u, ~0u, CLOEXEC_FLAG) == 0) return;
#endif
    rlimit lim{};
    long top = 65536;
    if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY && long(lim.rlim_cur) < top)
        top = long(lim.rlim_cur);
    for (long fd = 3; fd < top; ++fd) (void)::fcntl(int(fd), F_SETFD, FD_CLOEXEC);
}

[[noreturn]] void report_and_exit(int pipe_fd, int err) {
    ssize_t ignored = ::write(pipe_fd, &err, sizeof err);
    (void)ignored;
    ::_exit(127);
}

}  // namespace

bool start_detached(const QStringList& argv) {
    if (argv.isEmpty() || argv.front().isEmpty()) return false;
    // Everything the child needs is made before fork: after it only
    // async-signal-safe calls are allowed.
    std::vector<std::string> bytes;
    for (const QString& a : argv) bytes.push_back(stamp_engine::fs_encode(a));
    std::vector<char*> args;
    for (std::string& b : bytes) args.push_back(b.data());
    args.push_back(nullptr);

    stamp_engine::UniqueFd err_read, err_write;
    {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) return false;
        err_read.reset(p[0]);
        err_write.reset(p[1]);
    }
    const int err_fd = err_write.get();

    const pid_t middle = ::fork();
    if (middle < 0) return false;
    if (middle == 0) {
        // Only async-signal-safe calls from here; neither process returns.
        ::close(err_read.get());
        if (::setsid() < 0) report_and_exit(err_fd, errno);
        const pid_t child = ::fork();
        if (child < 0) report_and_exit(err_fd, errno);
        if (child > 0) ::_exit(0);

        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig)
            if (sig != SIGKILL && sig != SIGSTOP) (void)::sigaction(sig, &dfl, nullptr);

        const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null_fd < 0) report_and_exit(err_fd, errno);
        for (int fd = 0; fd <= 2; ++fd)
            if (::dup2(null_fd, fd) < 0) report_and_exit(err_fd, errno);
        cloexec_from_3();
        ::execv(args[0], args.data());
        report_and_exit(err_fd, errno);
    }

    err_write.reset();
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    // The pipe closes without a word when exec succeeded; a failure writes
    // its errno first.
    int child_errno = 0;
    ssize_t n;
    do {
        n = ::read(err_read.get(), &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    err_read.reset();
    const bool middle_ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return middle_ok && n == 0;
}

}  // namespace kf_compat
