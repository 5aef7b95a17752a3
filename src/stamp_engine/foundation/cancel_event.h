// The cancel event that every long engine call takes: the run control sets
// it, and the call tests it between its steps and stops at the next test.
//
// Thread-safety: any thread may set, clear and test the same event at once.
#pragma once

#include <atomic>

namespace stamp_engine {

// A flag that any thread may set and that is tested without waiting.
class CancelEvent {
public:
    void set() noexcept { flag_.store(true, std::memory_order_release); }
    void clear() noexcept { flag_.store(false, std::memory_order_release); }
    bool is_set() const noexcept { return flag_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> flag_{false};
};

}  // namespace stamp_engine
