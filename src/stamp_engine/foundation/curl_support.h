// What every libcurl caller of the program shares: the one process-wide
// initialisation of the library, the settings every transfer starts from,
// and the guard that keeps a peer that hangs up from killing the process
// with SIGPIPE.
//
// Thread-safety: curl_global_once may be called from any thread, any number
// of times. A SigpipeShield changes only the signal mask of the thread that
// makes it, and must end on that thread.
#pragma once

#include <curl/curl.h>

#include <signal.h>

#include <string>

namespace stamp_engine {

// curl_global_init, exactly once per process.
void curl_global_once();

// The settings every transfer of the program starts from: no signals (the
// calls run on threads), errors into errbuf, timeout_s for the connection,
// TLS 1.2 or newer with the peer's certificate and host name always checked (against ca_file's
// certificates instead of the system's when it is not empty), and
// redirects left to the caller, who follows them hop by hop so that each
// target is judged before anything is sent to it. user_agent and ca_file
// must outlive the transfer.
void set_common_options(CURL* curl, const std::string& user_agent, double timeout_s, const std::string& ca_file,
                        char* errbuf);

// The TLS part of those settings on its own, for a transfer that sets the
// rest itself: TLS 1.2 or newer with the peer's certificate and name
// checked; ca_file, when not empty, is the only trusted store (a test's
// own server). ca_file must outlive the transfer.
void set_tls(CURL* curl, const std::string& ca_file);

// The caller's callbacks, all with the same data: the body, each header
// line, the moment the connection is up, and progress (where a caller
// checks its cancel and its idle time-out).
void set_callbacks(CURL* curl, void* data, curl_write_callback body, curl_write_callback header,
                   curl_prereq_callback connected, curl_xferinfo_callback progress);

// With CURLOPT_NOSIGNAL (required with threads) libcurl no longer shields
// the process from SIGPIPE when a peer closes the socket under a write.
// Blocking it on this thread for the guard's life, and swallowing one
// raised meanwhile, keeps a vanished server from killing the application.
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

}  // namespace stamp_engine
