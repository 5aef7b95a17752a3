/*
 * Performs the updater's HTTP GETs with libcurl and turns every outcome into an UpdateFetch. Both
 * public openers run the same fetch loop: one passes a collecting sink and keeps the body, the
 * other passes the caller's sink. Each turn of the loop performs one hop, while the callbacks
 * record the status line, the Location header and the reason for stopping in a shared Transfer.
 * The loop then reads those flags in a fixed order before it trusts libcurl's own result code, and
 * either returns or checks a redirect and goes round again. The remaining functions choose the
 * manifest address and reword error texts for display, which depends on the exact strings the loop
 * produces.
 */
#include "update/opener.h"

#include "stamp_engine/foundation/constants.h"
#include "stamp_engine/foundation/curl_support.h"
#include "stamp_engine/foundation/event_log.h"
#include "stamp_engine/foundation/folders.h"
#include "stamp_engine/foundation/fs_text.h"
#include "update/versions.h"

#include <QRegularExpression>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace update {

namespace {

using Clock = std::chrono::steady_clock;

// The repeats of one redirect target that are followed before the call
// counts as a loop.
constexpr int MAX_REPEATS = 4;

// Lets a unique_ptr own the URL handle, so every early return in parse and resolve releases it.
struct UrlFree {
    void operator()(CURLU* u) const noexcept { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlFree>;

// Gives an empty string both for a part the URL lacks and for a failed read, so callers test for
// empty instead of handling codes.
std::string url_part(CURLU* u, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(u, part, &text, 0) != CURLUE_OK || !text) return {};
    std::string out(text);
    // libcurl allocates the text, so it has to go back through curl_free after the copy.
    curl_free(text);
    return out;
}

std::string lower(std::string s) {
    // Taking each byte as unsigned char matters: tolower is undefined for negative values, which a
    // plain char above 127 can be.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// One address split by libcurl, the same parser that will connect to it.
struct Parts {
    std::string url;     // normalised, absolute
    std::string scheme;  // lower case
    std::string host;    // lower case; "[...]" for an IPv6 address
};

// Only an unreadable whole URL gives nullopt; a missing scheme or host comes back as an empty
// string and is left to the caller's comparisons.
std::optional<Parts> parts_of(CURLU* u) {
    Parts p;
    p.url = url_part(u, CURLUPART_URL);
    if (p.url.empty()) return std::nullopt;
    p.scheme = lower(url_part(u, CURLUPART_SCHEME));
    p.host = lower(url_part(u, CURLUPART_HOST));
    return p;
}

std::optional<Parts> parse(const std::string& url) {
    Url u(curl_url());
    // Schemes libcurl doesn't support are accepted here so that the caller can inspect and refuse
    // them itself. A text without any scheme fails, because no default scheme is requested.
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    return parts_of(u.get());
}

// location resolved against base, as a browser would: a relative location
// keeps base's scheme and host.
std::optional<Parts> resolve(const std::string& base, const std::string& location) {
    Url u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
        curl_url_set(u.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    return parts_of(u.get());
}

// The scheme a location names itself (RFC 3986: a letter, then letters,
// digits, "+", "-", "."; then ":"), lower case; empty for a relative one.
std::string own_scheme(const std::string& location) {
    const auto colon = location.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha((unsigned char)location[0])) return {};
    for (std::size_t i = 1; i < colon; ++i) {
        const unsigned char c = (unsigned char)location[i];
        // A character outside the scheme alphabet before the colon means the colon belongs to a
        // path or query, as in "a/b:c".
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return {};
    }
    return lower(location.substr(0, colon));
}

// shown_error takes this text apart again with a regular expression, so the prefix and the ": "
// separator must stay in step with it.
QString status_error(long code, const QString& reason) {
    QString text = QStringLiteral("HTTP Error ") + QString::number(code);
    return reason.isEmpty() ? text : text + QStringLiteral(": ") + reason;
}

// The state the callbacks share with the fetch loop, one object for all hops. The reason,
// location, stopped and discarded members are reset before each hop; cancelled, timed_out and
// sink_error are not, since the loop returns as soon as one is set. The pointers are borrowed and
// must outlive the transfer.
struct Transfer {
    BodySink* sink = nullptr;
    double timeout = 0;
    const stamp_engine::CancelEvent* cancel = nullptr;
    CURL* curl = nullptr;
    std::string reason;    // of the last status line
    std::string location;  // of the current response
    Clock::time_point last_data;
    bool begun = false;      // the sink has been told the body follows
    bool stopped = false;    // the sink wanted no more
    bool discarded = false;  // a body that is not wanted (not a 2xx)
    bool cancelled = false;
    bool timed_out = false;
    std::exception_ptr sink_error;
};

// Keeps the first max_bytes bytes of the body.
class Collect : public BodySink {
public:
    // A negative limit becomes 0, which keeps nothing and stops at the first piece.
    explicit Collect(std::int64_t max_bytes) : max_(std::max<std::int64_t>(max_bytes, 0)) {}
    bool piece(const char* data, std::size_t len) override {
        const std::int64_t room = max_ - body.size();
        // Reaching the limit exactly also stops. With a limit of 10 and two pieces of 6 bytes, the
        // first leaves room for 4, so the second adds 4 bytes and returns false.
        if (std::int64_t(len) >= room) {
            body.append(data, qsizetype(room));
            return false;
        }
        body.append(data, qsizetype(len));
        return true;
    }
    QByteArray body;

private:
    const std::int64_t max_;
};

// Returning anything but the full length makes libcurl end the transfer with CURLE_WRITE_ERROR.
// The flag set before each return of 0 tells the loop whether that error was intended.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t len = size * count;
    t.last_data = Clock::now();
    long code = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200 || code >= 300) {
        // A redirect's or an error's body is never read: the status and
        // the headers decide.
        t.discarded = true;
        return 0;
    }
    try {
        if (!t.begun) {
            t.begun = true;
            t.sink->begin();
        }
        // Splits what libcurl delivers so that the sink's size limit holds whatever the buffer
        // size: 150000 bytes would arrive as 65536, 65536 and 18928.
        for (std::size_t at = 0; at < len; at += UPDATE_PIECE_MAX) {
            if (!t.sink->piece(data + at, std::min(UPDATE_PIECE_MAX, len - at))) {
                t.stopped = true;
                return 0;
            }
        }
    } catch (...) {
        // An exception must not unwind through libcurl's C frames, so it is parked here and picked
        // up after perform returns.
        t.sink_error = std::current_exception();
        return 0;
    }
    return len;
}

std::string trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    // Header lines arrive with their line ending, so CR and LF are removed at the back along with
    // blanks.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return std::string(s);
}

// Runs once per header line. Any header counts as a sign of life for the time-out, wanted or not.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t len = size * count;
    t.last_data = Clock::now();
    const std::string_view line(data, len);
    if (line.starts_with("HTTP/")) {
        // "HTTP/1.1 404 Not Found": a new response begins.
        const auto sp1 = line.find(' ');
        // In "HTTP/1.1 404 Not Found" the spaces are at 8 and 12, so the reason starts at 13. A
        // status line without a second space gives an empty reason.
        const auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
        t.reason = sp2 == std::string_view::npos ? std::string() : trimmed(line.substr(sp2 + 1));
        // Drops a Location left by an earlier response of the same transfer, such as an interim
        // one, so that it can't be taken for the final response's.
        t.location.clear();
    } else if (line.size() > 9 && lower(std::string(line.substr(0, 9))) == "location:") {
        // Header names are compared without regard to case. If the header is repeated, the last
        // one wins.
        t.location = trimmed(line.substr(9));
    }
    return len;
}

// Called once the connection is up: the wait for the answer starts here.
int on_connected(void* user, char*, char*, int, int) {
    // Without this restart, the time spent connecting would be charged to the wait for the first
    // answer.
    static_cast<Transfer*>(user)->last_data = Clock::now();
    return CURL_PREREQFUNC_OK;
}

// A non-zero return makes libcurl abort the transfer. Cancellation is tested first, so it wins
// when the time-out has passed too.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    if (t.cancel && t.cancel->is_set()) {
        t.cancelled = true;
        return 1;
    }
    // Measures silence, not total time: a slow body that keeps arriving never trips this, since
    // each callback moves last_data forward.
    if (std::chrono::duration<double>(Clock::now() - t.last_data).count() > t.timeout) {
        t.timed_out = true;
        return 1;
    }
    return 0;
}

// Other 3xx codes, such as 304, are not followed and end as status errors.
bool is_redirect(long code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

}  // namespace

// A hook that is unset, unreadable or names another host falls back to the default without any
// message.
QString _effective_update_url() {
    const QString hook = stamp_engine::dev_env(QString::fromLatin1(UPDATE_URL_TEST_ENV));
    if (hook.isEmpty()) return UPDATE_URL_DEFAULT;
    const std::optional<Parts> p = parse(hook.toStdString());
    if (!p) return UPDATE_URL_DEFAULT;
    std::string host = p->host;
    // libcurl reports an IPv6 host with brackets, while the allowed list has none: "[::1]" becomes
    // "::1" and matches.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    for (const std::string_view loopback : detail::LOOPBACK)
        if (host == loopback) return hook;
    return UPDATE_URL_DEFAULT;
}

// C++ guards the initialisation of a local static, so concurrent first calls are fine. Changing
// the environment after that has no effect.
const QString& UPDATE_URL() {
    static const QString url = _effective_update_url();
    return url;
}

// Compares the address in force instead of reading the hook again, so a hook that was turned down
// doesn't count as test mode.
bool update_test_mode() { return UPDATE_URL() != UPDATE_URL_DEFAULT; }

QString _updater_user_agent() {
    return QStringLiteral("KronoFrame-Updater/") + stamp_engine::qs(stamp_engine::APP_VERSION) +
           QStringLiteral(" (Linux)");
}

namespace {

// The fetch behind both openers. Never throws: an exception of the sink is
// handed back in sink_error.
UpdateFetch fetch(const QString& url, double timeout, std::chrono::milliseconds limit, BodySink& sink,
                  const stamp_engine::CancelEvent* cancel, std::exception_ptr& sink_error) {
    UpdateFetch result;
    try {
        stamp_engine::SigpipeShield shield;
        // The overall limit is given once, before the loop, so the hops share one time budget
        // instead of each starting afresh.
        stamp_engine::CurlHandle handle = stamp_engine::new_curl_handle(limit);
        if (!handle) {
            result.error = stamp_engine::transport_sentence(CURLE_FAILED_INIT);
            return result;
        }
        CURL* curl = handle.get();
        Transfer t;
        t.curl = curl;
        t.sink = &sink;
        t.timeout = timeout;
        t.cancel = cancel;
        char errbuf[CURL_ERROR_SIZE] = {};
        const std::string user_agent = _updater_user_agent().toStdString();
        const std::string ca_file =
            stamp_engine::fs_encode(stamp_engine::dev_env(QString::fromLatin1(UPDATE_CA_TEST_ENV)));

        stamp_engine::set_common_options(curl, user_agent, timeout, ca_file, errbuf);
        // The loop checks only redirect targets, so this is what restricts the scheme of the very
        // first address.
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        // HTTP/1.1 keeps the status line's reason text, which the error
        // texts quote.
        curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
        stamp_engine::set_callbacks(curl, &t, &on_body, &on_header, &on_connected, &on_progress);

        std::string address = url.toStdString();
        std::map<std::string, int> visited;
        for (;;) {
            curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
            errbuf[0] = '\0';
            t.reason.clear();
            t.location.clear();
            // A redirect's body sets discarded. Left set, it would make a genuine write error on
            // the next hop look like a deliberate stop.
            t.stopped = t.discarded = false;
            // Starts the silence clock for this hop; a default-constructed time point could look
            // like a time-out at once.
            t.last_data = Clock::now();
            const CURLcode rc = handle.perform();
            // The callbacks' own flags come before rc, because libcurl reports these stops only as
            // generic write or abort errors. A sink's exception ranks first.
            if (t.sink_error) {
                sink_error = t.sink_error;
                return result;
            }
            if (t.cancelled) {
                result.cancelled = true;
                return result;
            }
            if (t.timed_out) {
                result.error = QStringLiteral("The update server sent nothing for ") +
                               stamp_engine::limit_words(std::chrono::milliseconds(std::int64_t(timeout * 1000))) +
                               QLatin1Char('.');
                return result;
            }
            if (handle.out_of_time()) {
                result.error = QStringLiteral("the transfer did not end within ") + stamp_engine::limit_words(limit);
                result.out_of_time = true;
                return result;
            }
            // A write error counts as normal only if on_body asked for it: the sink had enough, or
            // the status was not 2xx. The status code below then decides the outcome.
            const bool stopped_by_us = rc == CURLE_WRITE_ERROR && (t.stopped || t.discarded);
            if (rc != CURLE_OK && !stopped_by_us) {
                // libcurl's and OpenSSL's own words are for the diagnostic
                // log; the window shows what happened.
                const stamp_engine::TransportFailure f = stamp_engine::transport_failure(curl, rc, errbuf);
                result.error = f.sentence;
                stamp_engine::log_failure(QStringLiteral("the update server (") + url + QLatin1Char(')'), f.sentence,
                                          f.detail);
                return result;
            }
            long code = 0;
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
            const QString reason = QString::fromUtf8(t.reason);
            if (code >= 200 && code < 300) {
                // With an empty body on_body never ran, so the sink is told here; otherwise an
                // empty file would never be begun.
                if (!t.begun) {
                    t.begun = true;
                    try {
                        sink.begin();
                    } catch (...) {
                        sink_error = std::current_exception();
                    }
                }
                return result;
            }
            // A redirect status without a Location has nowhere to go and is reported like any
            // other error status.
            if (!is_redirect(code) || t.location.empty()) {
                result.error = status_error(code, reason);
                return result;
            }

            // A redirect: judged against the hop it came from.
            const std::optional<Parts> from = parse(address);
            const std::string named_scheme = own_scheme(t.location);
            if (!named_scheme.empty() && named_scheme != "http" && named_scheme != "https") {
                result.error = status_error(code, QStringLiteral("redirect to another host refused"));
                return result;
            }
            // Resolving needs a readable current address; without one, to stays empty. The use of
            // from after the next check relies on this.
            const std::optional<Parts> to = from ? resolve(from->url, t.location) : std::nullopt;
            if (!to) {
                result.error = status_error(code, QStringLiteral("the redirect address could not be read"));
                return result;
            }
            // Both hosts are lower-cased already, so a plain comparison is enough. The port takes
            // no part in it.
            if ((to->scheme != "http" && to->scheme != "https") || to->host != from->host) {
                result.error = status_error(code, QStringLiteral("redirect to another host refused"));
                return result;
            }
            if (from->scheme == "https" && to->scheme == "http") {
                result.error = status_error(code, QStringLiteral("redirect from https to http refused"));
                return result;
            }
            // Two different targets at most, and a fifth visit of one target
            // is a loop.
            const auto known = visited.find(to->url);
            // A server that keeps redirecting to B is followed while B's count is 0 to 3, and
            // refused the fifth time, when it is 4. After B and then C, the map holds two targets
            // and any further redirect is refused, even back to B.
            if ((known != visited.end() && known->second >= MAX_REPEATS) ||
                int(visited.size()) >= UPDATE_MAX_REDIRECTS) {
                result.error = status_error(code, QStringLiteral("too many redirects"));
                return result;
            }
            // Counted only after every check has passed. The normalised URL is the key, so
            // spellings that libcurl normalises alike share one count.
            ++visited[to->url];
            address = to->url;
        }
    } catch (...) {
        // Out of memory in a string, most likely; never an exception out of
        // a network call.
        result = UpdateFetch{};
        result.error = QStringLiteral("the update server could not be read");
        return result;
    }
}

}  // namespace

UpdateFetch open_update_url(const QString& url, double timeout, std::chrono::milliseconds limit,
                            std::int64_t max_bytes, const stamp_engine::CancelEvent* cancel) {
    Collect collect(max_bytes);
    std::exception_ptr sink_error;  // Collect throws nothing it could keep
    UpdateFetch result = fetch(url, timeout, limit, collect, cancel, sink_error);
    // The body is handed over only on success, so a transfer that broke off halfway never yields
    // partial bytes.
    if (result.ok() && !sink_error) result.body = std::move(collect.body);
    // Turns a stored exception into an ordinary error result, which keeps this opener from
    // throwing it.
    if (sink_error) {
        result = UpdateFetch{};
        result.error = QStringLiteral("the update server could not be read");
    }
    return result;
}

QString shown_error(const QString& error) {
    // The reason is optional and may contain line breaks, hence the dot option. "HTTP Error 404"
    // alone also matches, with an empty reason.
    static const QRegularExpression status(QStringLiteral("^HTTP Error (\\d+)(?:: (.*))?$"),
                                           QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = status.match(error);
    // Time-outs, transport failures and an empty text don't match and pass through unchanged.
    if (!m.hasMatch()) return error;
    const QString code = QStringLiteral(" (HTTP ") + m.captured(1) + QStringLiteral(").");
    const QString reason = m.captured(2);
    const QString later = QStringLiteral(" Try again later.");
    // These comparisons need the exact reason texts set in fetch; a changed word there would drop
    // the case to the general sentence at the end. For example, "HTTP Error 302: too many
    // redirects" becomes "The update server passed the request on too many times (HTTP 302). Try
    // again later."
    if (reason == QLatin1String("redirect to another host refused"))
        return QStringLiteral("The update server sent Krono Frame on to another server, which it does not follow") +
               code + later;
    if (reason == QLatin1String("redirect from https to http refused"))
        return QStringLiteral("The update server sent Krono Frame on to an address without a secure connection, "
                              "which it does not follow") +
               code + later;
    if (reason == QLatin1String("too many redirects"))
        return QStringLiteral("The update server passed the request on too many times") + code + later;
    return QStringLiteral("The update server answered with an error") + code + later;
}

UpdateFetch stream_update_url(const QString& url, double timeout, std::chrono::milliseconds limit, BodySink& sink,
                              const stamp_engine::CancelEvent* cancel) {
    std::exception_ptr sink_error;
    UpdateFetch result = fetch(url, timeout, limit, sink, cancel, sink_error);
    // Rethrown only after fetch has returned, when its curl handle is already destroyed. On an
    // ordinary error the sink may already have received part of the body, so the caller must check
    // the result before using what was written.
    if (sink_error) std::rethrow_exception(sink_error);
    return result;
}

}  // namespace update
