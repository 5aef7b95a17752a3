#include "stamp_engine/foundation/process.h"

#include "stamp_engine/foundation/errors.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <thread>
#include <utility>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

// This C library's <sys/pidfd.h> declares its functions without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

namespace stamp_engine {

namespace {

using Clock = std::chrono::steady_clock;

// The status given to a child whose exit someone else in the process has
// collected (a waitpid(-1) elsewhere, SIGCHLD set to be ignored). The real
// status is lost; a failure is reported so that nothing trusts the output.
constexpr int UNKNOWN_STATUS = 255;

// Waits longer than this are treated as waits without a limit.
constexpr double FOREVER = 1e9;

// The live set: handles started by _spawn and not yet forgotten. Nothing
// but the set operation and, in live_processes, each member's poll is done
// under the lock.
std::mutex g_live_mu;
std::set<ProcessPtr> g_live;

int status_from(const siginfo_t& si) {
    if (si.si_code == CLD_KILLED || si.si_code == CLD_DUMPED) return -si.si_status;
    return si.si_status;
}

int status_from(int wait_status) {
    if (WIFSIGNALED(wait_status)) return -WTERMSIG(wait_status);
    return WEXITSTATUS(wait_status);
}

}  // namespace

// ---- Process ----

Process::Process(pid_t pid, int pidfd, int stdout_pipe, QStringList args) noexcept
    : pid_(pid), pidfd_(pidfd), stdout_pipe_(stdout_pipe), args_(std::move(args)) {}

Process::~Process() {
    // No other thread can hold the handle now. An exit that is already
    // there is collected so that it leaves no zombie; a child still running
    // is left to run.
    if (!returncode_) reap_locked();
}

bool Process::reap_locked() {
    if (returncode_) return true;
    for (;;) {
        if (pidfd_) {
            siginfo_t si;
            std::memset(&si, 0, sizeof si);
            if (::waitid(P_PIDFD, id_t(pidfd_.get()), &si, WEXITED | WNOHANG) == 0) {
                if (si.si_pid == 0) return false;
                returncode_ = status_from(si);
                return true;
            }
            if (errno == EINTR) continue;
            if (errno != EINVAL) break;
            // A kernel that opens pidfds but cannot wait on them: the child
            // is still ours and not collected, so its number is still its own.
        }
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == 0) return false;
        if (r == pid_) {
            returncode_ = status_from(status);
            return true;
        }
        if (errno == EINTR) continue;
        break;
    }
    returncode_ = UNKNOWN_STATUS;
    return true;
}

std::optional<int> Process::poll() {
    std::lock_guard lock(mu_);
    reap_locked();
    return returncode_;
}

std::optional<int> Process::wait_for(double seconds, const CancelEvent* cancel) {
    seconds = std::max(0.0, seconds);  // also turns NaN into 0
    const bool forever = seconds > FOREVER;
    const auto deadline = forever ? Clock::time_point::max()
                                  : Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                       std::chrono::duration<double>(seconds));
    // The cancel wakes the wait through a descriptor of its own, polled
    // beside the child's; without one the wait looks at the event between
    // naps.
    UniqueFd woken;
    std::optional<CancelWatch> watch;
    if (cancel) {
        woken.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (woken) {
            watch.emplace(cancel, [fd = woken.get()] {
                const std::uint64_t one = 1;
                (void)!::write(fd, &one, sizeof one);
            });
        }
    }
    auto nap = std::chrono::milliseconds(1);
    for (;;) {
        {
            std::lock_guard lock(mu_);
            if (reap_locked()) return returncode_;
        }
        if (cancel && cancel->is_set()) return std::nullopt;
        const auto now = Clock::now();
        if (!forever && now >= deadline) return std::nullopt;
        const auto left = forever ? Clock::duration::max() : deadline - now;
        // The lock is not held while waiting, so a kill from another thread
        // goes through at once.
        if (pidfd_ && (!cancel || woken)) {
            timespec ts{};
            timespec* limit = nullptr;
            if (!forever) {
                const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
                ts.tv_sec = time_t(ns / 1000000000);
                ts.tv_nsec = long(ns % 1000000000);
                limit = &ts;
            }
            pollfd pfd[2] = {{pidfd_.get(), POLLIN, 0}, {woken.get(), POLLIN, 0}};
            if (::ppoll(pfd, woken ? 2 : 1, limit, nullptr) >= 0 || errno == EINTR) {
                // A setting seen; a later one must wake the next poll again.
                std::uint64_t count = 0;
                if (woken && (pfd[1].revents & POLLIN)) (void)!::read(woken.get(), &count, sizeof count);
                continue;
            }
        }
        // Without a pidfd to wait on: look again after a short nap.
        std::this_thread::sleep_for(std::min<Clock::duration>(left, nap));
        nap = std::min(nap * 2, std::chrono::milliseconds(cancel ? 5 : 20));
    }
}

int Process::wait(std::optional<double> timeout) {
    if (!timeout) return *wait_for(std::numeric_limits<double>::infinity());
    if (const auto rc = wait_for(*timeout)) return *rc;
    throw TimeoutExpired(args_, *timeout);
}

void Process::kill() {
    // Under the lock, so that no exit is collected between the test and the
    // signal; the pidfd names this child and never a later owner of its number.
    std::lock_guard lock(mu_);
    if (returncode_) return;
    const int r = pidfd_ ? ::pidfd_send_signal(pidfd_.get(), SIGKILL, nullptr, 0) : ::kill(pid_, SIGKILL);
    if (r != 0 && errno != ESRCH) raise_os_error(errno);
}

std::optional<int> Process::returncode() const {
    std::lock_guard lock(mu_);
    return returncode_;
}

// ---- the live set ----

void _track(const ProcessPtr& p) {
    std::lock_guard lock(g_live_mu);
    g_live.insert(p);
}


void _forget(const ProcessPtr& p) {
    std::lock_guard lock(g_live_mu);
    g_live.erase(p);
}

std::vector<ProcessPtr> live_processes() {
    std::vector<ProcessPtr> running;
    std::lock_guard lock(g_live_mu);
    for (const auto& p : g_live) {
        if (!p->poll()) running.push_back(p);
    }
    return running;
}

void kill_all_children() {
    // The list is taken under the lock; the kills are sent after it is gone.
    for (const auto& p : live_processes()) {
        try {
            p->kill();
        } catch (const OSError&) {
            // A child that has just gone, or one the system will not let us
            // signal: the next one is still killed.
        }
    }
}

}  // namespace stamp_engine
