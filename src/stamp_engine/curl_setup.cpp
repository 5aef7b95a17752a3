/*
 * Prepares libcurl transfers at three levels: the process, one handle and the calling thread. The
 * SIGPIPE guard works in two halves, its constructor saving the old mask and whether the signal
 * was already pending, its destructor using both to put the thread back as it was. It therefore
 * has to surround the transfer and end on the same thread.
 */
#include "stamp_engine/curl_setup.h"

#include <curl/curl.h>

#include <cerrno>
#include <mutex>

#include <pthread.h>

namespace stamp_engine::detail {

void curl_global() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void strict_tls(CURL* curl, const std::string& ca_file) {
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_file.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
        // Clears any built-in certificate directory, which would otherwise be searched along with
        // ca_file.
        curl_easy_setopt(curl, CURLOPT_CAPATH, static_cast<char*>(nullptr));
    }
}

SigpipeShield::SigpipeShield() {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old_);
}

SigpipeShield::~SigpipeShield() {
    sigset_t pending;
    sigpending(&pending);
    // Has to run before the mask is restored, since unblocking a pending SIGPIPE delivers it. One
    // that was pending beforehand is left for its owner.
    if (!was_pending_ && sigismember(&pending, SIGPIPE) == 1) {
        sigset_t pipe_only;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        const timespec zero{0, 0};
        // The zero time-out only polls; EINTR repeats it, while a signal taken or EAGAIN ends the
        // loop.
        while (sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

}  // namespace stamp_engine::detail
