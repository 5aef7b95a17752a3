// The handle of one started child and the process-wide set of live
// children, which closing the window kills. The children themselves are
// started by spawn.h (through the runner, runner.h).
//
// Thread-safety: every function may be called from any thread. A Process
// handle may be polled, waited for and killed from two threads at once;
// collecting the exit and sending a kill are serialised per handle, and the
// kill goes through a pidfd, so it never reaches a reused process number.
#pragma once

#include "stamp_engine/foundation/cancel_event.h"
#include "stamp_engine/foundation/file_io.h"

#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <sys/types.h>

namespace stamp_engine {

// The handle of one started child.
class Process {
public:
    // args: the command, named by a TimeoutExpired of wait. pidfd may be -1
    // where the system gives none; the handle then waits by polling.
    Process(pid_t pid, int pidfd, int stdout_pipe, QStringList args = {}) noexcept;
    // Closes the handle's descriptors and collects an exit that is already
    // there; a child still running is left to run.
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // The exit status if the child has ended (collecting it), else nothing.
    std::optional<int> poll();
    // Waits until the child ends and returns its status; a timeout in
    // seconds raises TimeoutExpired when it passes first.
    int wait(std::optional<double> timeout = std::nullopt);
    // Waits at most `seconds` (0: just looks) and returns the exit status if
    // the child ended meanwhile, else nothing. Returns as soon as it ends,
    // and (with nothing, the child left running) as soon as cancel is set.
    std::optional<int> wait_for(double seconds, const CancelEvent* cancel = nullptr);
    // Sends SIGKILL; does nothing once the exit has been collected.
    void kill();
    // The collected exit status, absent while the child runs.
    std::optional<int> returncode() const;

    pid_t pid() const noexcept { return pid_; }
    // The read end of the child's standard output when a pipe was asked
    // for, else -1. The handle owns it and closes it when destroyed.
    int stdout_fd() const noexcept { return stdout_pipe_.get(); }

private:
    // Collects the exit if it is there, without blocking; caller holds mu_.
    // Never blocks so that a kill from another thread is never held up.
    bool reap_locked();

    const pid_t pid_;
    const UniqueFd pidfd_;
    const UniqueFd stdout_pipe_;
    const QStringList args_;
    mutable std::mutex mu_;
    std::optional<int> returncode_;
};

using ProcessPtr = std::shared_ptr<Process>;

// Adds p to the live set; the spawning side does this for every child.
void _track(const ProcessPtr& p);

// Removes p from the live set; a handle that is not there is no error.
void _forget(const ProcessPtr& p);

// The members of the live set that are still running.
std::vector<ProcessPtr> live_processes();

// Kills every live child. Neither waits for them nor forgets them.
void kill_all_children();

}  // namespace stamp_engine
