// A stand-in for a stamping run that lasts until released: while it runs,
// the run control (and so the window) is busy.
//
// release is set from the test's thread and read on the worker's.
#pragma once

#include "app/widgets/worker_thread.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace kf_test {

class HeldRun : public kronoframe::WorkerThread {
public:
    std::atomic<bool> release{false};

protected:
    void work() override {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
};

}  // namespace kf_test
