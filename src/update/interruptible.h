// Runs one blocking call on a background thread while the calling worker
// thread keeps watching for a stop request, so that closing the window
// never waits for a network time-out.
//
// The background thread does not keep the process alive and is never
// joined: after a stop it is abandoned, runs on until its call returns, and
// its result is dropped. fn must therefore own everything it uses (capture
// by value or through shared pointers, never a reference to the caller's
// stack), and should be told through such a shared flag that it was
// abandoned, so it can give up early.
//
// Thread-safety: call from the QThread given as qthread; each call has its
// own result box, written once by the background thread and read by the
// caller only after that thread has finished with it.
#pragma once

#include <QThread>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace update {

// Returns what fn returned, raises what fn raised, or returns nothing when a
// stop was requested on qthread before fn ended (noticed within one poll, in
// seconds). A call that has already ended returns its result even when a
// stop was requested at the same moment.
template <class Fn>
auto _interruptible(const QThread* qthread, Fn fn, double poll = 0.1) -> std::optional<std::invoke_result_t<Fn&>> {
    using T = std::invoke_result_t<Fn&>;
    struct Box {
        std::mutex mu;
        std::condition_variable cv;
        bool ended = false;
        std::optional<T> value;
        std::exception_ptr error;
    };
    auto box = std::make_shared<Box>();
    std::thread([box, fn = std::move(fn)]() mutable noexcept {
        std::optional<T> value;
        std::exception_ptr error;
        try {
            value.emplace(fn());
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(box->mu);
        box->value = std::move(value);
        box->error = error;
        box->ended = true;
        box->cv.notify_all();
    }).detach();

    const auto period = std::chrono::duration<double>(poll);
    std::unique_lock lock(box->mu);
    while (!box->ended) {
        if (qthread->isInterruptionRequested()) return std::nullopt;
        box->cv.wait_for(lock, period);
    }
    if (box->error) std::rethrow_exception(box->error);
    return std::move(box->value);
}

}  // namespace update
