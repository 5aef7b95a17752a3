/*
 * Runs libcurl transfers so that they end in bounded time and their failures can be told to a
 * user. A handle gets its deadline when it is made, the option setters then prepare it, and
 * perform turns what is left of the deadline into libcurl's time-out on each run. During a run the
 * progress callback can feed an IdleWatch and the body callback can use append_capped, with a
 * SigpipeShield alive around both. transport_failure reads the status from the handle, so it must
 * be called while that handle still exists.
 */
#include "stamp_engine/foundation/curl_support.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <ctime>
#include <mutex>

#include <pthread.h>

namespace stamp_engine {

void curl_global_once() {
    static std::once_flag once;
    // Threads that arrive during the first call wait here until it has finished, so none goes on
    // to make a handle too early.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

constexpr std::chrono::milliseconds CLOCK_SLACK{100};

// Rounds up and never gives 0, which libcurl reads as "no limit" or "use the default": 0.3 becomes
// 1, and so does a negative value. Half of LONG_MAX keeps the conversion back from double within
// the range of long.
long clamped_ms(double ms) { return long(std::clamp(std::ceil(ms), 1.0, double(LONG_MAX / 2))); }

}  // namespace

CurlHandle new_curl_handle(std::chrono::milliseconds limit) {
    curl_global_once();
    CurlHandle handle;
    handle.curl_.reset(curl_easy_init());
    handle.deadline_ = std::chrono::steady_clock::now() + limit;
    // Also bounds a caller that performs the handle by itself.
    if (handle.curl_) curl_easy_setopt(handle.curl_.get(), CURLOPT_TIMEOUT_MS, clamped_ms(double(limit.count())));
    return handle;
}

CURLcode CurlHandle::perform() {
    // Cleared first, so that a handle performed again does not keep the answer of its previous
    // run.
    out_of_time_ = false;
    const auto left = std::chrono::duration<double, std::milli>(deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
        out_of_time_ = true;
        return CURLE_OPERATION_TIMEDOUT;
    }
    curl_easy_setopt(curl_.get(), CURLOPT_TIMEOUT_MS, clamped_ms(left.count()));
    const CURLcode rc = curl_easy_perform(curl_.get());
    // libcurl keeps its own monotonic clock (the raw one, where there is
    // one), which may run a little apart from ours: a time-out at the
    // deadline give or take that is the deadline's. The connection's own
    // time-out, when it is the shorter, fires well before.
    out_of_time_ = rc == CURLE_OPERATION_TIMEDOUT && std::chrono::steady_clock::now() + CLOCK_SLACK >= deadline_;
    return rc;
}

QString limit_words(std::chrono::milliseconds limit) {
    // A limit below one second still reads "1 second". 119 s gives "119 seconds" and 179 s gives
    // "2 minutes"; as minutes start at 120 s, "1 minutes" cannot occur.
    const std::int64_t seconds = std::max<std::int64_t>(1, std::chrono::floor<std::chrono::seconds>(limit).count());
    if (seconds == 1) return QStringLiteral("1 second");
    if (seconds < 120) return QString::number(seconds) + QStringLiteral(" seconds");
    return QString::number(seconds / 60) + QStringLiteral(" minutes");
}

QString http_status_sentence(long http_status) {
    if (http_status == 404 || http_status == 410)
        return QStringLiteral("The server has no file at that address (HTTP ") + QString::number(http_status) +
               QStringLiteral(").");
    return QStringLiteral("The server answered with an error (HTTP ") + QString::number(http_status) +
           QStringLiteral(").");
}

QString transport_sentence(CURLcode rc, long http_status) {
    switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return QStringLiteral("The server's name could not be found; this computer may be offline.");
    case CURLE_COULDNT_CONNECT:
        return QStringLiteral("The server could not be reached; this computer may be offline, or a firewall may "
                              "block the connection.");
    case CURLE_OPERATION_TIMEDOUT: return QStringLiteral("The server did not answer in time.");
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return QStringLiteral("The server's certificate could not be verified, so nothing was downloaded. Check "
                              "that this computer's date and time are right; a proxy or security program may also "
                              "be intercepting the connection.");
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
        return QStringLiteral("The secure connection could not be set up; a proxy or security program may be "
                              "interfering with it.");
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
        return QStringLiteral("The connection broke off before the answer was complete.");
    case CURLE_WEIRD_SERVER_REPLY: return QStringLiteral("The server's answer could not be understood.");
    case CURLE_TOO_MANY_REDIRECTS:
        return QStringLiteral("The server passed the request on too many times (redirects).");
    // For HTTP, libcurl returns this code when CURLOPT_FAILONERROR is set, which
    // set_common_options leaves to the caller. A status of 0 means none is known, so no number is
    // shown.
    case CURLE_HTTP_RETURNED_ERROR:
        return http_status > 0 ? http_status_sentence(http_status)
                               : QStringLiteral("The server answered with an error.");
    case CURLE_OUT_OF_MEMORY:
        return QStringLiteral("Krono Frame ran out of memory. Close other programs and try again.");
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return QStringLiteral("The address cannot be used.");
    case CURLE_FAILED_INIT: return QStringLiteral("The connection could not be started.");
    // A transfer stopped by its own progress callback lands here too, as
    // CURLE_ABORTED_BY_CALLBACK, so a caller that cancels should check for that before showing
    // this sentence.
    default:
        return QStringLiteral("The connection failed (network error ") + QString::number(int(rc)) +
               QStringLiteral(").");
    }
}

QString transport_detail(CURLcode rc, const char* errbuf) {
    const QString own = QString::fromUtf8(errbuf && errbuf[0] ? errbuf : curl_easy_strerror(rc)).trimmed();
    return own + QStringLiteral(" (libcurl code ") + QString::number(int(rc)) + QLatin1Char(')');
}

TransportFailure transport_failure(CURL* curl, CURLcode rc, const char* errbuf) {
    // Stays 0 without a handle or when no response arrived, which transport_sentence takes as "no
    // status".
    long status = 0;
    if (curl) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return {transport_sentence(rc, status), transport_detail(rc, errbuf)};
}

void set_common_options(CURL* curl, const std::string& user_agent, double timeout_s, const std::string& ca_file,
                        char* errbuf) {
    const long timeout_ms = clamped_ms(timeout_s * 1000.0);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // libcurl keeps this pointer and writes to it during the transfer, so the buffer needs
    // CURL_ERROR_SIZE bytes and must stay alive as long as the handle may use it.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    set_tls(curl, ca_file);
}

void set_tls(CURL* curl, const std::string& ca_file) {
    // Sets the lowest version accepted, not the exact one, so a newer TLS can still be negotiated.
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_file.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
        // Without this, a certificate folder built into libcurl as its default could still be
        // consulted beside ca_file.
        curl_easy_setopt(curl, CURLOPT_CAPATH, static_cast<char*>(nullptr));
    }
}

void set_callbacks(CURL* curl, void* data, curl_write_callback body, curl_write_callback header,
                   curl_prereq_callback connected, curl_xferinfo_callback progress) {
    set_body_and_progress(curl, data, body, progress);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, data);
    // Runs once the connection stands but before the request is sent, so the callback can still
    // refuse the peer by its return value.
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, connected);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, data);
}

void set_body_and_progress(CURL* curl, void* data, curl_write_callback body, curl_xferinfo_callback progress) {
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, data);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, data);
    // Progress reports are off by default in libcurl; without this line the progress callback, and
    // any cancel or idle check in it, would never run.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
}

IdleWatch::IdleWatch(double limit_s)
    : limit_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(limit_s))) {}

void IdleWatch::restart() {
    last_activity_ = std::chrono::steady_clock::now();
    last_down_ = last_up_ = 0;
    expired_ = false;
}

bool IdleWatch::idle(curl_off_t down, curl_off_t up) {
    const auto now = std::chrono::steady_clock::now();
    // Compares for any difference, not for growth, so counts that start again from 0 also count as
    // activity.
    if (down != last_down_ || up != last_up_) {
        last_down_ = down;
        last_up_ = up;
        last_activity_ = now;
    } else if (now - last_activity_ > limit_) {
        expired_ = true;
    }
    // Movement after expiry renews the time but does not clear the flag; only restart does. With a
    // limit of 30 s and counts unchanged since second 10, a call at second 40 gives false and one
    // at 41 gives true.
    return expired_;
}

bool append_capped(std::string& body, const char* data, std::size_t len, std::size_t limit) {
    // The inner min keeps the unsigned subtraction from wrapping when body is already over the
    // limit. With limit 10, 8 bytes held and 5 arriving, room is 2: two bytes are added and the
    // result is false.
    const std::size_t room = limit - std::min(limit, body.size());
    body.append(data, std::min(room, len));
    return len <= room;
}

SigpipeShield::SigpipeShield() {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // Remembers a SIGPIPE that was waiting before the guard began; it is not the guard's to
    // swallow.
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old_);
}

SigpipeShield::~SigpipeShield() {
    sigset_t pending;
    sigpending(&pending);
    // The signal must be taken while still blocked, since restoring the mask first would deliver
    // it and by default end the process.
    if (!was_pending_ && sigismember(&pending, SIGPIPE) == 1) {
        sigset_t pipe_only;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        const timespec zero{0, 0};
        // The zero time-out makes this a poll that cannot hang; only an interruption by another
        // signal repeats it.
        while (sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    // Puts back the whole earlier mask, so SIGPIPE stays blocked if it was before, and nested
    // guards must end in reverse order.
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

}  // namespace stamp_engine
