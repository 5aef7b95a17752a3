// The process-tree job: the engine's place for a kernel job that holds every
// child, so that the kernel ends the children with the application. On Linux
// the parent-death signal that the runner arms in each child gives that
// guarantee, so the job exists but is inert: it has no kernel handle, takes
// no child and never counts a failure. The layer is kept so that the runner
// offers every child to it the same way on every platform.
//
// Thread-safety: _job may be called from any thread at once and always gives
// the same record, made exactly once under its own lock (never held together
// with the runner's lock). add and contains take no lock.
#pragma once

#include "stamp_engine/foundation/process.h"

#include <QString>

#include <atomic>
#include <optional>
#include <utility>

namespace stamp_engine {

namespace detail {

// The one job of the process.
struct Job {
    // The kernel job that holds the children; absent on this platform.
    std::optional<int> handle;
    // How many children the job refused or failed to take.
    std::atomic<int> failures{0};
    // The system's error code of the last refused assignment.
    std::atomic<int> last_error{0};

    // Puts the child into the job; whether it was put there.
    bool add(const ProcessPtr& proc);
    // Whether the system reports the child as a member of the job.
    bool contains(const ProcessPtr& proc) const;
};

}  // namespace detail

// The shared job, made on the first call; it lives until the process ends.
detail::Job& _job();

// The number of children the shared job failed to take.
int job_failures();

// Whether every child is sure to end with the application. Always true here:
// every child starts with the parent-death signal.
bool job_active();

// Whether a child started through the normal path belongs to the job, with
// the reason. A fixed answer here: no such job exists on this platform.
std::pair<bool, QString> job_covers_children();

}  // namespace stamp_engine
