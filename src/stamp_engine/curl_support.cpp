/*
 * Initialises libcurl once for the process and holds SIGPIPE back on a thread while a guard lives.
 * Callers racing into the initialisation wait until the first has finished it. The guard's
 * constructor and destructor pair up through the saved mask and pending flag, so nested guards
 * must end in reverse order.
 */
#include "stamp_engine/curl_support.h"

#include <curl/curl.h>

#include <cerrno>
#include <ctime>
#include <mutex>

#include <pthread.h>

namespace stamp_engine {

void curl_global_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

SigpipeShield::SigpipeShield() {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // Read before blocking, so the destructor can tell an earlier SIGPIPE from one raised under
    // the guard.
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old_);
}

SigpipeShield::~SigpipeShield() {
    sigset_t pending;
    sigpending(&pending);
    if (!was_pending_ && sigismember(&pending, SIGPIPE) == 1) {
        sigset_t pipe_only;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        const timespec zero{0, 0};
        while (sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    // Restores the whole saved mask, so SIGPIPE stays blocked if it was blocked before.
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

}  // namespace stamp_engine
