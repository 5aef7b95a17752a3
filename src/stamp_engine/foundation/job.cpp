#include "stamp_engine/foundation/job.h"

#include <mutex>

namespace stamp_engine {

namespace {
std::mutex g_job_mu;
detail::Job* g_job = nullptr;  // never freed, so no thread can outlive it
}  // namespace

namespace detail {

// Only a job with a kernel handle takes children or reports members, and this
// platform never makes one: the parent-death signal already ties each child
// to the application. So nothing is assigned and no failure is counted.
bool Job::add(const ProcessPtr&) { return false; }

bool Job::contains(const ProcessPtr&) const { return false; }

}  // namespace detail

detail::Job& _job() {
    std::lock_guard lock(g_job_mu);
    if (!g_job) g_job = new detail::Job();
    return *g_job;
}

int job_failures() { return _job().failures.load(std::memory_order_relaxed); }

bool job_active() { return true; }

std::pair<bool, QString> job_covers_children() { return {true, QStringLiteral("not Windows")}; }

}  // namespace stamp_engine
