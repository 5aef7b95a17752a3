// A hand-off point: where a module built on top of the engine (the photo
// engine) registers the function that serves a case the engine passes on
// (probing, dating, previewing or stamping a photo). The engine cannot call
// that module directly, since the module links the engine.
//
// Thread-safety: set and get may run on any thread; the function is
// replaced as a whole, and a caller that already took it keeps using it.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace stamp_engine {

template <typename Fn>
class HandOff {
public:
    // An empty function removes the registration.
    void set(Fn fn) {
        auto next = fn ? std::make_shared<const Fn>(std::move(fn)) : nullptr;
        std::lock_guard lock(mu_);
        slot_ = std::move(next);
    }
    // The registered function, or null.
    std::shared_ptr<const Fn> get() const {
        std::lock_guard lock(mu_);
        return slot_;
    }

private:
    mutable std::mutex mu_;
    std::shared_ptr<const Fn> slot_;
};

}  // namespace stamp_engine
