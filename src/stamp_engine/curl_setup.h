// What every libcurl transfer of the program does first: the library's
// one-time set-up, a shield against SIGPIPE for the transfer's thread, and
// the one TLS set-up of a handle.
//
// Thread-safety: curl_global may be called from any thread, any number of
// times; a SigpipeShield acts on the thread that holds it.
#pragma once

#include <signal.h>

#include <string>

typedef void CURL;

namespace stamp_engine::detail {

// curl_global_init, once per process.
void curl_global();

// TLS 1.2 or newer with the peer's certificate and name checked; ca_file,
// when not empty, is the only trusted store (a test's own server). The
// string must live as long as the handle is used.
void strict_tls(CURL* curl, const std::string& ca_file);

// With CURLOPT_NOSIGNAL (required with threads) libcurl no longer shields
// the process from SIGPIPE when a peer closes the TLS socket under a write.
// Blocking it on this thread, and swallowing one raised meanwhile, keeps a
// vanished server from killing the application.
class SigpipeShield {
public:
    SigpipeShield();
    ~SigpipeShield();
    SigpipeShield(const SigpipeShield&) = delete;
    SigpipeShield& operator=(const SigpipeShield&) = delete;

private:
    sigset_t old_{};
    bool was_pending_ = false;
};

}  // namespace stamp_engine::detail
