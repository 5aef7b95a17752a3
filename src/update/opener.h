// Every network call of the self-update: the manifest address in force, and
// the opener that fetches one address with the updater's own User-Agent,
// following at most two redirects by hand, each on the host of the hop
// before it; it keeps the body (the manifest) or hands it on piece by piece
// as it arrives (an installer, written and hashed in one pass).
//
// The opener is a network function: it never throws, it returns an
// UpdateFetch (only a body sink's own exception passes through). Certificates are always checked for https. A redirect is
// refused when it leaves http and https, changes the host name, or goes
// from https down to plain http (which would undo the certificate check
// the manifest's address relies on); the port, the path and the query may
// change, and http may become https.
//
// Test hooks (development builds only, inert in the shipped program, read
// through dev_env): KRONOFRAME_UPDATE_URL_TEST replaces the manifest
// address, but only with one on this machine (127.0.0.1, localhost, ::1);
// KRONOFRAME_UPDATE_CA_TEST names a PEM file of certificates to trust
// instead of the system's, for a test's own https server.
//
// Thread-safety: any thread; calls share nothing. UPDATE_URL is computed
// once, on first use, and never changes afterwards.
#pragma once

#include "stamp_engine/foundation/runner.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace update {

inline constexpr std::string_view UPDATE_URL_TEST_ENV = "KRONOFRAME_UPDATE_URL_TEST";
inline constexpr std::string_view UPDATE_CA_TEST_ENV = "KRONOFRAME_UPDATE_CA_TEST";
namespace detail {
// The host names the address hook may name.
inline constexpr std::array<std::string_view, 3> LOOPBACK = {"127.0.0.1", "localhost", "::1"};
}  // namespace detail
inline constexpr int UPDATE_MAX_REDIRECTS = 2;
// The largest piece a body sink is handed at once.
inline constexpr std::size_t UPDATE_PIECE_MAX = 65536;

// The manifest address to use: UPDATE_URL_DEFAULT, or the hook's address
// when it names this machine. Never fails.
QString _effective_update_url();

// The manifest address in force: _effective_update_url() on first use.
const QString& UPDATE_URL();

// Whether the address hook took effect (never in the shipped program).
bool update_test_mode();

// "KronoFrame-Updater/<version> (Linux)": the product, the running version
// and the system family, nothing about the user.
QString _updater_user_agent();

// The outcome of one fetch: either body (success), cancelled, or error.
struct UpdateFetch {
    QByteArray body;         // the first max_bytes bytes of the final body
    QString error;           // the failure's text; empty on success
    bool cancelled = false;  // the caller's cancel event was set
    bool out_of_time = false;  // the error is the whole fetch's limit
    bool ok() const { return error.isEmpty() && !cancelled; }
    bool operator==(const UpdateFetch&) const = default;
};

// GETs url and reads its body until it ends or max_bytes have arrived;
// anything after that is never read. timeout (seconds) bounds each network
// step (connecting, each wait for data); limit bounds the whole fetch,
// redirects included. Failures, as error texts:
//   "HTTP Error <code>: <reason>"    a final status outside 200-299
//   "HTTP Error <code>: redirect to another host refused"
//                                    a redirect off http/https or the host
//   "HTTP Error <code>: redirect from https to http refused"
//   "HTTP Error <code>: too many redirects"
//                                    a third redirect (or a fifth to the
//                                    same address)
//   "the transfer did not end within <limit_words>"
//                                    the limit passed (out_of_time set)
//   "The update server sent nothing for <limit_words>."
//                                    a wait for data passed the time-out
//   transport_sentence               no such host, refused, the certificate,
//                                    ... (libcurl's and OpenSSL's own words go
//                                    to the stamping log, never here)
UpdateFetch open_update_url(const QString& url, double timeout, std::chrono::milliseconds limit,
                            std::int64_t max_bytes, const stamp_engine::CancelEvent* cancel = nullptr);

// A failure text of the opener as a window shows it: a status error
// ("HTTP Error 404: Not Found") and the redirect refusals said in words
// with their status code ("The update server answered with an error (HTTP
// 404). Try again later."); any other text (already a sentence) as it is.
// The results, the update log and the update check's answer keep the
// opener's own texts; only what is shown changes.
QString shown_error(const QString& error);

// Receives the body of a successful response as it arrives.
class BodySink {
public:
    virtual ~BodySink() = default;
    // The final response has a 2xx status: called once, before its first
    // piece, or after the end for an empty body. Never called for a
    // failure, so nothing is made for an answer that is not the file.
    virtual void begin() {}
    // The next piece of the body, 1 to UPDATE_PIECE_MAX bytes, in order.
    // Returning false stops reading there; the fetch still succeeds.
    virtual bool piece(const char* data, std::size_t len) = 0;
};

// open_update_url's fetch with the body handed to sink instead of kept
// (the result's body stays empty) and no limit of its own. An exception
// thrown by the sink stops the transfer, closes the connection and leaves
// this call unchanged; every other failure is in the result.
UpdateFetch stream_update_url(const QString& url, double timeout, std::chrono::milliseconds limit, BodySink& sink,
                              const stamp_engine::CancelEvent* cancel = nullptr);

}  // namespace update
