// What every libcurl caller of the program shares: the one process-wide
// initialisation of the library, the handle with its whole-exchange
// deadline, the settings every transfer starts from, the guard that keeps a
// peer that hangs up from killing the process with SIGPIPE, the watch on
// each wait for the peer, and the capped body.
//
// Thread-safety: curl_global_once may be called from any thread, any number
// of times. A CurlHandle, like an IdleWatch, belongs to one exchange and the
// thread that runs it. A SigpipeShield changes only the signal mask of the
// thread that makes it, and must end on that thread.
#pragma once

#include <curl/curl.h>

#include <QString>

#include <signal.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace stamp_engine {

// curl_global_init, exactly once per process.
void curl_global_once();

// An easy handle that cleans itself up, with the deadline of the whole
// exchange it serves. The idle watches below bound each wait for the peer;
// only this bounds their sum, so a server that sends a byte every second
// holds no caller longer than its exchange is worth.
class CurlHandle {
public:
    CurlHandle() = default;
    CURL* get() const { return curl_.get(); }
    explicit operator bool() const { return bool(curl_); }

    // curl_easy_perform with what is left of the deadline as libcurl's own
    // limit on the transfer, set afresh each time, so that the hops of a
    // redirect followed by hand share one deadline. Once it has passed,
    // nothing is performed and the answer is CURLE_OPERATION_TIMEDOUT.
    CURLcode perform();
    // Whether the last perform ended because the deadline had passed.
    bool out_of_time() const { return out_of_time_; }

private:
    friend CurlHandle new_curl_handle(std::chrono::milliseconds limit);
    struct Cleanup {
        void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
    };
    std::unique_ptr<CURL, Cleanup> curl_;
    std::chrono::steady_clock::time_point deadline_{};
    bool out_of_time_ = false;
};

// A handle made after that initialisation, whose exchange must end within
// limit from now (make it right before the exchange); empty when libcurl
// could not make one. Every transfer of the program is made here, so none
// is without an end.
CurlHandle new_curl_handle(std::chrono::milliseconds limit);

// The allowance of a download of at most `bytes`: SLOW_LINK_SETUP for
// connecting and the first answer, then the bytes at SLOW_LINK_BYTES_PER_S.
// 16 KiB/s (128 kbit/s) is what a mobile plan throttled after its data
// allowance, or a weak rural line, still delivers: slow, but a user there
// can get a file and should not be cut off. Slower than that, the link is
// not working, and saying so beats waiting for hours.
inline constexpr std::int64_t SLOW_LINK_BYTES_PER_S = 16 * 1024;
inline constexpr std::chrono::seconds SLOW_LINK_SETUP{30};
constexpr std::chrono::milliseconds download_allowance(std::int64_t bytes) {
    const std::int64_t whole = bytes > 0 ? bytes : 0;
    return SLOW_LINK_SETUP + std::chrono::seconds((whole + SLOW_LINK_BYTES_PER_S - 1) / SLOW_LINK_BYTES_PER_S);
}

// A limit as the program's sentences name it: "30 seconds", "9 minutes".
// Whole seconds under two minutes, else whole minutes, rounded down, so
// that "did not finish within ..." stays true.
QString limit_words(std::chrono::milliseconds limit);

// What went wrong with a transfer that libcurl ended with rc, as a sentence
// for the user: the name not found, no connection, the certificate or the
// secure connection, the connection broken off, the server's error
// status (http_status, for CURLE_HTTP_RETURNED_ERROR), and so on. Never
// libcurl's or OpenSSL's own words ("SSL routines::wrong version number"),
// which the caller keeps for the diagnostic log (transport_detail).
QString transport_sentence(CURLcode rc, long http_status = 0);
// The server answered with http_status, outside 2xx: "The server answered
// with an error (HTTP 500)."
QString http_status_sentence(long http_status);
// libcurl's own words for rc: errbuf when it holds any, else its text for
// the code; for the diagnostic log only.
QString transport_detail(CURLcode rc, const char* errbuf);

// Both for a transfer on curl (null: none was made) that libcurl ended with
// rc: the sentence, with the server's status when it answered with one,
// and libcurl's own words from errbuf.
struct TransportFailure {
    QString sentence;
    QString detail;
};
TransportFailure transport_failure(CURL* curl, CURLcode rc, const char* errbuf);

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

// Only the body and progress callbacks, with the same data, for a transfer
// that leaves headers and the connection to libcurl.
void set_body_and_progress(CURL* curl, void* data, curl_write_callback body, curl_xferinfo_callback progress);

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

// The program's network time-outs bound each wait for the peer, where
// libcurl's own would bound the whole transfer. Fed from the progress
// callback, which libcurl calls at least once a second.
class IdleWatch {
public:
    explicit IdleWatch(double limit_s);
    // Starts the clock; call right before the transfer.
    void restart();
    // Notes the byte counts so far; true, and expired() from then on, once
    // neither has moved for longer than the limit.
    bool idle(curl_off_t down, curl_off_t up);
    bool expired() const { return expired_; }

private:
    std::chrono::steady_clock::duration limit_;
    std::chrono::steady_clock::time_point last_activity_ = std::chrono::steady_clock::now();
    curl_off_t last_down_ = 0, last_up_ = 0;
    bool expired_ = false;
};

// Appends what fits of data to body, which never grows past limit bytes;
// false when some of it did not fit (the caller then ends the transfer, so a
// talkative server costs neither memory nor time).
bool append_capped(std::string& body, const char* data, std::size_t len, std::size_t limit);

}  // namespace stamp_engine
