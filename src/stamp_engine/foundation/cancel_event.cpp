#include "stamp_engine/foundation/cancel_event.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace stamp_engine {

void CancelEvent::set() noexcept {
    const std::lock_guard lock(mu_);
    flag_.store(true, std::memory_order_release);
    for (const CancelWatch* w : watches_) {
        try {
            w->wake_();
        } catch (...) {
            // A wake that failed leaves that wait to its own time-out.
        }
    }
    cv_.notify_all();
}

void CancelEvent::clear() noexcept {
    // Under the lock, so that no wait sees the event set by a setting that
    // this clear has already undone before its watches were woken.
    const std::lock_guard lock(mu_);
    flag_.store(false, std::memory_order_release);
}

bool CancelEvent::wait_for(double seconds) const {
    if (is_set()) return true;
    if (!(seconds > 0)) return false;
    using Clock = std::chrono::steady_clock;
    // Beyond this a wait has no limit worth the arithmetic (and a deadline
    // that would overflow the clock).
    constexpr double FOREVER = 1e9;
    std::unique_lock lock(mu_);
    const auto set = [this] { return is_set(); };
    if (seconds > FOREVER) {
        cv_.wait(lock, set);
        return true;
    }
    return cv_.wait_until(lock,
                          Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(seconds)),
                          set);
}

CancelWatch::CancelWatch(const CancelEvent* event, std::function<void()> wake)
    : event_(event), wake_(std::move(wake)) {
    if (!event_) return;
    const std::lock_guard lock(event_->mu_);
    event_->watches_.push_back(this);
    if (event_->is_set()) {
        try {
            wake_();
        } catch (...) {
        }
    }
}

CancelWatch::~CancelWatch() {
    if (!event_) return;
    const std::lock_guard lock(event_->mu_);
    auto& w = event_->watches_;
    w.erase(std::remove(w.begin(), w.end(), this), w.end());
}

}  // namespace stamp_engine
