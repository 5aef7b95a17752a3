// The exchange with the check server: at most two HTTPS POSTs of a small
// JSON object per check, "ask" before the test stamp (only the processor
// type: are results from this kind of computer still wanted?) and "check"
// after it (the whole result record). The server answers a JSON object of
// which "ok" (it took the message) and "stop" (it has what it needs: this
// computer never checks again, through _stop_for_good) are read.
//
// COMPAT_URL's host and COMPAT_KEY are deployment settings given to the
// build (KF_COMPAT_HOST, KF_COMPAT_KEY). The key is a public client tag,
// the same in every copy of the program: it is no secret and gives no
// access to anything; it only lets the server tell this program's messages
// from stray traffic.
//
// Only https is spoken, with the peer's certificate and host name checked.
// Redirects are never followed: a 3xx answer is no answer, so the result
// record never goes to a host other than the check server, nor over plain
// http. The test hook KRONOFRAME_COMPAT_URL_TEST (development builds only)
// may name a plain-http address on this machine ("http://127.0.0.1:" or
// "http://localhost:", or with "/" after the host) for a test's own server.
//
// Thread-safety: blocking calls that share nothing; any thread, though
// the check child calls them on its main thread only.
#pragma once

#include "kf_compat/compat_json.h"

#include <QString>

#include <chrono>
#include <optional>

namespace kf_compat {

// "https://<host>/api/kf/check.php".
extern const QString COMPAT_URL;
// 32 lowercase hexadecimal digits, sent as the member "key".
extern const QString COMPAT_KEY;
inline constexpr const char* COMPAT_URL_TEST_ENV = "KRONOFRAME_COMPAT_URL_TEST";
// Seconds for connecting and for each wait for data.
inline constexpr double POST_TIMEOUT_S = 20;
// The whole exchange, however the server paces its reply: a few KiB either
// way take seconds even on a slow line, so a reply still coming after a
// minute is no answer.
inline constexpr std::chrono::milliseconds POST_LIMIT{60000};
// The most of a reply that is read, in bytes.
inline constexpr std::size_t REPLY_LIMIT = 4096;

// The address to post to: the test hook's when it is a plain-http loopback
// address, else COMPAT_URL.
QString _url();

// One exchange: {"key": COMPAT_KEY, ...payload} posted to _url(); the
// reply's JSON object, or nothing for any failure (no https, no
// connection, a status other than 2xx, a reply that is not a JSON object
// in strict UTF-8 within its first REPLY_LIMIT bytes, no whole reply within
// POST_LIMIT, which the update log then tells). Never throws.
std::optional<Value> _post(const Record& payload);

// The "ask" message. true: wanted, run the check; false: not wanted (the
// off file has been made); nothing: no usable answer.
std::optional<bool> still_wanted();

// The "check" message with the whole record; true when the server took it
// ("ok" set). A "stop" in the reply makes the off file, whatever "ok" says.
bool send(const Record& result);

namespace detail {

struct PostOptions {
    double timeout_s = POST_TIMEOUT_S;
    std::chrono::milliseconds limit = POST_LIMIT;
    // Allows plain http to a loopback address (the test hook's server).
    bool plain_loopback = false;
    // A PEM file to trust instead of the system's certificates; a test's
    // own TLS server.
    QString ca_file;
};

// The exchange with url and options given.
std::optional<Value> post_to(const QString& url, const Record& payload, const PostOptions& options);

// The request body: the compact JSON of {"key": COMPAT_KEY, ...payload}.
std::string message_body(const Record& payload);

// The "ask" message's payload: {"ask": processor type, first 20 characters}.
Record ask_payload(const QString& machine);

}  // namespace detail

}  // namespace kf_compat
