/*
 * Posts one small JSON object to the check server with libcurl and turns the reply into a parsed
 * value or nothing. still_wanted() and send() each wrap their message in a payload for _post(),
 * which picks the address and passes it through detail::post_to() to exchange(), where the whole
 * transfer runs. The curl callbacks share a Transfer on exchange()'s stack. The failures met on
 * the way end as an empty optional, so a caller cannot tell a refused address from a timeout.
 */
#include "kf_compat/compat_server.h"

#include "kf_compat/compat_env.h"
#include "kf_compat/compat_marker.h"
#include "stamp_engine/foundation/curl_support.h"
#include "stamp_engine/foundation/folders.h"
#include "stamp_engine/foundation/fs_text.h"
#include "update/update_log.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string>

namespace kf_compat {

namespace {

QString L(const char* s) { return QString::fromUtf8(s); }

bool plain_loopback_address(const QString& url) {
    for (const char* host : {"http://localhost", "http://127.0.0.1"}) {
        const QString h = L(host);
        if (url.startsWith(h + QLatin1Char(':')) || url.startsWith(h + QLatin1Char('/'))) return true;
    }
    return false;
}

// Both callbacks reach this object through their user pointer, so it has to outlive perform().
// over_limit lets exchange() tell a stop at REPLY_LIMIT from other write errors.
struct Transfer {
    explicit Transfer(double timeout) : watch(timeout) {}
    stamp_engine::IdleWatch watch;
    std::string body;
    bool over_limit = false;
};

// libcurl takes a returned count other than len as a write error and ends the transfer with
// CURLE_WRITE_ERROR, so returning 0 is how the reading stops.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t len = size * count;
    if (!stamp_engine::append_capped(t.body, data, len, REPLY_LIMIT)) {
        t.over_limit = true;
        return 0;
    }
    return len;
}

// A nonzero return makes libcurl abort the transfer; exchange() then recognises the case by
// watch.expired().
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    return static_cast<Transfer*>(user)->watch.idle(down, up) ? 1 : 0;
}

std::optional<Value> exchange(const QString& url, const Record& payload, const detail::PostOptions& options) {
    const bool https = url.startsWith(L("https://"));
    if (!https && !(options.plain_loopback && plain_loopback_address(url))) return std::nullopt;

    const std::string body = detail::message_body(payload);
    const std::string address = url.toStdString();

    // Declared before the handle and therefore destroyed after it, so the shield still stands
    // while the handle is cleaned up.
    stamp_engine::SigpipeShield shield;
    stamp_engine::CurlHandle handle = stamp_engine::new_curl_handle(options.limit);
    if (!handle) return std::nullopt;
    CURL* curl = handle.get();

    Transfer t(options.timeout_s);

    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: application/json");
    // A header name with nothing after the colon removes the header: libcurl then sends no
    // "Expect: 100-continue" and does not wait for the server's go-ahead before the body.
    headers = curl_slist_append(headers, "Expect:");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, &curl_slist_free_all);

    char errbuf[CURL_ERROR_SIZE] = {};
    const std::string user_agent = "KronoFrame-Check/1";
    const std::string ca_file = options.ca_file.toStdString();
    // No redirects (set here too), TLS 1.2+ with the certificate checked.
    stamp_engine::set_common_options(curl, user_agent, options.timeout_s, ca_file, errbuf);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, https ? "https" : "http");
    // A test's server on this machine is spoken to directly.
    if (!https) curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl keeps this pointer and does not copy the bytes, so body must stay alive and
    // unchanged until perform() returns.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    stamp_engine::set_body_and_progress(curl, &t, &on_body, &on_progress);

    t.watch.restart();
    const CURLcode rc = handle.perform();
    if (handle.out_of_time()) {
        // The one trace of a check server that kept the exchange going: the
        // child shows nothing and goes on as with no answer.
        update::update_log(QStringLiteral("compat check: stopped after ") + stamp_engine::limit_words(options.limit) +
                           QStringLiteral(" - the check server at ") + url +
                           QStringLiteral(" had not finished its answer"));
        return std::nullopt;
    }
    if (t.watch.expired()) return std::nullopt;
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    // The code stays 0 when no response arrived, so a failed connection also leaves here.
    if (code < 200 || code >= 300) return std::nullopt;
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.over_limit)) return std::nullopt;
    // A reply cut at the limit is judged on what was read: an object cut in
    // the middle does not parse.
    return parse_object(t.body);
}

}  // namespace

const QString COMPAT_URL = L("https://") + QStringLiteral(KF_COMPAT_HOST) + L("/api/kf/check.php");
const QString COMPAT_KEY = QStringLiteral(KF_COMPAT_KEY);

QString _url() {
    const QString t = stamp_engine::dev_env(L(COMPAT_URL_TEST_ENV));
    if (!t.isEmpty() && plain_loopback_address(t)) return t;
    return COMPAT_URL;
}

namespace detail {

// The key goes in first and the payload is copied over it, so a payload member named "key" would
// replace it.
std::string message_body(const Record& payload) {
    Record message = Record::object();
    message["key"] = COMPAT_KEY.toStdString();
    for (const auto& [name, value] : payload.items()) message[name] = value;
    return dump_compact(message);
}

Record ask_payload(const QString& machine) {
    Record p = Record::object();
    p["ask"] = stamp_engine::first_code_points(machine, 20).toStdString();
    return p;
}

std::optional<Value> post_to(const QString& url, const Record& payload, const PostOptions& options) {
    try {
        return exchange(url, payload, options);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace detail

std::optional<Value> _post(const Record& payload) {
    const QString url = _url();
    // Plain http only to the test hook's own loopback server.
    detail::PostOptions options;
    // _url() gives either COMPAT_URL or the hook's loopback address, so a difference means the
    // hook is in use.
    options.plain_loopback = url != COMPAT_URL;
    return detail::post_to(url, payload, options);
}

// "stop" counts here only together with "ok": a reply of {"stop": true} alone gives nothing and
// makes no off file, unlike in send().
std::optional<bool> still_wanted() {
    const std::optional<Value> d = _post(detail::ask_payload(detail::machine()));
    if (!d || !member_truthy(*d, "ok")) return std::nullopt;
    if (member_truthy(*d, "stop")) {
        _stop_for_good();
        return false;
    }
    return true;
}

bool send(const Record& result) {
    Record p = Record::object();
    // The record is nested under "check", which keeps its own "ok" member apart from the message's
    // top level.
    p["check"] = result;
    const std::optional<Value> d = _post(p);
    if (d && member_truthy(*d, "stop")) _stop_for_good();
    return d && member_truthy(*d, "ok");
}

}  // namespace kf_compat
