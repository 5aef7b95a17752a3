// Process control of the installer hand-over: whether this program runs in
// a job that kills its processes when it closes (an installer started from
// it would die with it), and the kill of an installer together with every
// process it started (the installer does its work in a second-stage child,
// so ending only the process that was started would leave it running).
//
// A process id names a process only while that process lives: once it has
// ended, the system may give the id to an unrelated program, and a
// snapshot still names the ended process as the parent of its children.
// The kill therefore takes a process into the tree only when it was created
// no earlier than the member it names as its parent, and before ending a
// member it checks that the id still names the process it found, by its
// creation time.
//
// Thread-safety: no state and no lock; any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace update {

// True when this process runs in a job whose limits carry
// JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE, or whose limits cannot be read (taken
// to be one that kills). Not in a job, or any error: false. Never fails.
bool _in_kill_on_close_job() noexcept;

// Ends process `pid` with all its descendants, found in one snapshot, the
// highest id first whatever its depth; returns how many were ended.
// root_created is the creation time of the process that `pid` is meant to
// name (InstallerProcess::created()); absent, it is asked of `pid` now.
// Ids 0 to 4 (the system's) and this process's own id end nothing; this
// process is never taken into the tree, nor what descends only through it.
// A process that cannot be opened, that is no longer the one found, or
// whose end fails, is skipped and not counted. Raises only when the
// platform's calls cannot be bound.
int _kill_tree(std::int64_t pid, std::optional<std::uint64_t> root_created = std::nullopt);

}  // namespace update
