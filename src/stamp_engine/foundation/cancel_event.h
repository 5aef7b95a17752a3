// The cancel event that every long engine call takes: the run control sets
// it, and the call stops at once. A call that waits (for a child, a line of
// output, a retry's pause) waits on the event too, through wait_for or a
// CancelWatch, so a cancel ends the wait the moment it is set instead of at
// the next look; a call that computes tests it between its steps.
//
// Thread-safety: any thread may set, clear, test and wait on the same event
// at once, and make and drop watches of it. The event may be cleared and set
// again; every setting wakes every wait and every watch alive at that time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace stamp_engine {

class CancelWatch;

// A flag that any thread may set, that is tested without waiting, and that
// wakes whatever waits on it when set.
class CancelEvent {
public:
    CancelEvent() = default;
    CancelEvent(const CancelEvent&) = delete;
    CancelEvent& operator=(const CancelEvent&) = delete;

    void set() noexcept;
    void clear() noexcept;
    bool is_set() const noexcept { return flag_.load(std::memory_order_acquire); }

    // Waits until the event is set or `seconds` have passed (0 or less: just
    // looks); true when it is set.
    bool wait_for(double seconds) const;

private:
    friend class CancelWatch;

    std::atomic<bool> flag_{false};
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    mutable std::vector<const CancelWatch*> watches_;  // under mu_
};

// Calls wake each time the event is set while the watch lives, on the
// thread that sets it, and once at once when the event is set already. The
// watch is how a wait of another kind (a condition variable, a poll on a
// descriptor, a library's own stop flag) is ended by the event. wake runs
// under the event's lock: it must be short, must not throw and must not
// touch the event. Once the destructor has returned, wake is never called
// again. The event must outlive its watches; a null event is never set.
class CancelWatch {
public:
    CancelWatch(const CancelEvent* event, std::function<void()> wake);
    ~CancelWatch();
    CancelWatch(const CancelWatch&) = delete;
    CancelWatch& operator=(const CancelWatch&) = delete;

private:
    friend class CancelEvent;

    const CancelEvent* event_;
    std::function<void()> wake_;
};

}  // namespace stamp_engine
