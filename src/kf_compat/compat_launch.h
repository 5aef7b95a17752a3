// The start of a program that lives on its own: the compatibility child,
// which the window starts and never looks after again.
//
// start_detached runs argv[0] (an absolute path) with argv in a new session
// (no controlling terminal, outside the caller's process group), standard
// input, output and error on /dev/null, no other inherited descriptor, the
// signal mask cleared and ignored signals back at their defaults, the
// environment and working folder inherited. It goes through an
// intermediate process that exits at once and is reaped here, so the
// program is a child of the system's reaper, never a zombie of ours, and
// outside the engine's set of children that the window kills when it
// closes.
//
// Thread-safety: any thread. Between fork and exec only async-signal-safe
// calls are made, so a caller with other threads is safe.
#pragma once

#include <QStringList>

namespace kf_compat {

// True once the program has been executed; false when argv is empty or the
// program cannot be started (not found, not executable, no process).
bool start_detached(const QStringList& argv);

}  // namespace kf_compat
