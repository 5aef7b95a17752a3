// Starting a child process: the plan made before the fork (program found
// on the search path, arguments and environment as bytes, descriptors 0-2
// and any passed to it, the child's start action), the fork or vfork and
// exec, and the report of a child that could not start. The caller decides
// the child's environment, its library path included: the runner
// (runner.h) adds the codec folder.
//
// Plain fork/exec rather than QProcess: a QProcess cannot be killed safely
// from another thread and cannot pass file names that are not UTF-8.
//
// Thread-safety: any thread; the child never allocates, locks or looks
// anything up between the fork and the exec.
#pragma once

#include "stamp_engine/foundation/process.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

namespace stamp_engine {

// The named start options of _popen and _spawn. A field left empty is
// filled in (stdin from /dev/null, the parent-death action; _popen also the
// codec environment); a value the caller gave is never replaced.
struct PopenOptions {
    int stdout_fd = -1;        // descriptor for standard output; -1: inherit
    bool stdout_pipe = false;  // give the caller a pipe to read instead
    int stderr_fd = -1;        // descriptor for standard error; -1: inherit
    std::optional<int> stdin_fd;
    // Open descriptors (3 or above) the child keeps under the same numbers,
    // so that it can reach a file the application holds as
    // /proc/self/fd/N; no other child gets them. Every other descriptor
    // beyond 0-2 is closed in the child.
    std::vector<int> pass_fds;
    std::optional<QString> cwd;
    // The child's whole environment as "NAME=value" byte strings.
    std::optional<std::vector<std::string>> env;
    // Runs in the new child before exec; only async-signal-safe calls.
    std::optional<void (*)()> child_action;
    // _popen keeps the user's zone setting (TZ, TZDIR) for this child: only
    // for one that starts the program again. Every other child gets UTC.
    bool user_zone = false;
};

// Starts one tracked child with the environment the caller gave (none: the
// application's own). args[0] is the program; a name without a slash is
// looked up on PATH. Raises the OSError of a program that cannot start,
// ValueError for a passed descriptor below 3, and the OSError EBADF for one
// that is not open.
ProcessPtr _spawn(const QStringList& args, const PopenOptions& kw = {});

// The default child-side start action: the parent-death signal (SIGKILL).
void _die_with_parent();

}  // namespace stamp_engine
