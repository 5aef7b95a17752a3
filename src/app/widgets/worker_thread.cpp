#include "app/widgets/worker_thread.h"

namespace kronoframe {

namespace {
std::atomic<int> g_running{0};
}

WorkerThread::WorkerThread() : QThread(nullptr) {}

WorkerThread::~WorkerThread() {
    // Qt aborts on a QThread destroyed while it runs; deleteLater only comes
    // after finished, so reaching this with the thread running is a bug.
    Q_ASSERT(!isRunning());
}

void WorkerThread::launch() {
    connect(this, &QThread::finished, this, &QObject::deleteLater);
    counted_ = true;
    g_running.fetch_add(1);
    start();
}

int WorkerThread::running_workers() noexcept { return g_running.load(); }

void WorkerThread::run() {
    try {
        work();
    } catch (...) {
        // No exception may leave a thread's entry; the work's own signals
        // are the only report a worker gives.
    }
    if (counted_) g_running.fetch_sub(1);
}

std::vector<QPointer<QThread>> stop_each(const std::vector<QPointer<WorkerThread>>& workers) {
    std::vector<QPointer<QThread>> threads;
    for (const auto& w : workers) {
        if (!w) continue;
        w->stop = true;
        threads.emplace_back(w.data());
    }
    return threads;
}

}  // namespace kronoframe
