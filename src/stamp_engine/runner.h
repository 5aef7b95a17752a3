// The one way the engine starts a child process (FFprobe, FFmpeg, and the
// self-test's tools). Every child gets standard input from /dev/null, only
// descriptors 0-2, the parent-death signal, the codec folder on its library
// path when OpenH264 is needed, and a place in the process-wide live set so
// that closing the window can kill it.
//
// Plain fork/exec rather than QProcess: a QProcess cannot be killed safely
// from another thread and cannot pass file names that are not UTF-8.
//
// Thread-safety: every function may be called from any thread. A Process
// handle may be polled, waited for and killed from two threads at once;
// collecting the exit and sending a kill are serialised per handle, and the
// kill goes through a pidfd, so it never reaches a reused process number.
#pragma once

#include "stamp_engine/cancel_event.h"
#include "stamp_engine/errors.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace stamp_engine {

namespace detail {

// The outcome of one _run. returncode is the exit status (0-255), or the
// negative signal number for a child ended by a signal (-9 after a kill).
struct Result {
    int returncode = 0;
    QString stdout;
    QString stderr;
    bool operator==(const Result&) const = default;
};

}  // namespace detail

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
    // the child ended meanwhile, else nothing. Returns as soon as it ends.
    std::optional<int> wait_for(double seconds);
    // Sends SIGKILL; does nothing once the exit has been collected.
    void kill();
    // The collected exit status, absent while the child runs.
    std::optional<int> returncode() const;

    pid_t pid() const noexcept { return pid_; }
    // The read end of the child's standard output when a pipe was asked
    // for, else -1. The handle owns it and closes it when destroyed.
    int stdout_fd() const noexcept { return stdout_pipe_; }

private:
    // Collects the exit if it is there, without blocking; caller holds mu_.
    // Never blocks so that a kill from another thread is never held up.
    bool reap_locked();

    const pid_t pid_;
    const int pidfd_;
    const int stdout_pipe_;
    const QStringList args_;
    mutable std::mutex mu_;
    std::optional<int> returncode_;
};

using ProcessPtr = std::shared_ptr<Process>;

// The named start options of _popen. A field left empty is filled in by
// _popen (stdin from /dev/null, the parent-death action, the codec
// environment); a value the caller gave is never replaced.
struct PopenOptions {
    int stdout_fd = -1;        // descriptor for standard output; -1: inherit
    bool stdout_pipe = false;  // give the caller a pipe to read instead
    int stderr_fd = -1;        // descriptor for standard error; -1: inherit
    std::optional<int> stdin_fd;
    std::optional<QString> cwd;
    // The child's whole environment as "NAME=value" byte strings.
    std::optional<std::vector<std::string>> env;
    // Runs in the new child before exec; only async-signal-safe calls.
    std::optional<void (*)()> child_action;
};

// Starts one tracked child. args[0] is the program; a name without a slash
// is looked up on PATH. Raises the OSError of a program that cannot start.
ProcessPtr _popen(const QStringList& args, const PopenOptions& kw = {});

// Runs one tool to completion, capturing both outputs through anonymous
// temporary files. timeout in seconds (0: no limit). Raises Cancelled when
// cancel was seen set, TimeoutExpired when the limit passed, and the OSError
// of a program that cannot start. A non-zero exit status is not an error.
detail::Result _run(const QStringList& args, double timeout = 0,
                    const std::optional<QString>& cwd = std::nullopt,
                    const CancelEvent* cancel = nullptr);

// Removes p from the live set; a handle that is not there is no error.
void _forget(const ProcessPtr& p);

// The members of the live set that are still running.
std::vector<ProcessPtr> live_processes();

// Kills every live child. Neither waits for them nor forgets them.
void kill_all_children();

// The default child-side start action: the parent-death signal (SIGKILL).
void _die_with_parent();

}  // namespace stamp_engine
