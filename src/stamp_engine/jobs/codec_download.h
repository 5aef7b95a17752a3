// The write side of the OpenH264 codec folder: the one-time download of
// Cisco's library for this processor, proved by its SHA-256 digest and
// installed so that no half-written library is ever in place, and the
// user's on/off switch (the "DISABLED" marker). codec_state.h reads what
// this unit writes.
//
// The download is a network function: it never throws, it returns a
// CodecDownload. It blocks on the caller's thread (the window runs it on a
// worker). The switch blocks too, only long enough to make or delete a small
// file, and raises the system's own OSError.
//
// Test hooks (development builds only, inert in the shipped program):
// KRONOFRAME_OPENH264_URL and KRONOFRAME_OPENH264_SHA256 (read by
// _openh264_expected) replace the address and the digest, and
// KRONOFRAME_OPENH264_CA names a PEM file of certificates to trust instead
// of the system's, for a test's own server. Peer verification is never off.
//
// Thread-safety: any thread; two downloads at once each install a complete
// library (the later rename wins). Both functions empty the tool and encoder
// caches after a change.
#pragma once

#include "stamp_engine/foundation/cancel_event.h"
#include "stamp_engine/foundation/curl_support.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace stamp_engine {

// The largest download accepted, in bytes.
inline constexpr std::int64_t OPENH264_MAX_BYTES = 8388608;
// The whole download's limit: the largest download accepted at a slow but
// working speed (download_allowance), about nine minutes, where Cisco's
// library of about 1 MB takes seconds on an ordinary line.
inline constexpr std::chrono::milliseconds OPENH264_LIMIT = download_allowance(OPENH264_MAX_BYTES);

// The outcome of download_openh264. Exactly one of: path set (installed),
// cancelled, or error holding the sentence for the user.
struct CodecDownload {
    QString path;            // the installed library
    QString error;           // why nothing was installed, for the user
    bool cancelled = false;  // the caller's cancel event was set
    // What the server sent is not the codec: no better connection mends
    // that, so the user is not sent to check theirs.
    bool wrong_file = false;
    bool ok() const { return !path.isEmpty(); }
    bool operator==(const CodecDownload&) const = default;
};

// Downloads, verifies and installs the library for this processor. A
// failure's raw words (libcurl's, OpenSSL's, the system's) go to the
// stamping log under "the OpenH264 download", never into error.
// timeout (seconds) bounds opening the connection and each wait for data;
// limit bounds the whole transfer. The marker is left alone: a library
// downloaded while the codec is off stays unused until the user turns it on.
CodecDownload download_openh264(const CancelEvent* cancel = nullptr, double timeout = 60.0,
                                std::chrono::milliseconds limit = OPENH264_LIMIT);

// Turns the codec on (deletes the marker; none is fine) or off (writes it).
// Raises the system's OSError when the folder or the marker cannot be made
// or removed; the caches are emptied only after a change succeeded.
void set_openh264_enabled(bool on);

namespace detail {

// One HTTPS GET as the download makes it: https at every hop, the body
// capped at max_bytes, the time-out per connection and per wait for data,
// the limit for the whole of it, redirects included.
struct FetchOptions {
    double timeout = 60.0;
    std::chrono::milliseconds limit = OPENH264_LIMIT;
    std::int64_t max_bytes = 8388608;
    const CancelEvent* cancel = nullptr;
    QString ca_file;  // certificates to trust instead of the system's
};
struct FetchResult {
    std::string body;
    QString error;  // what went wrong, as a sentence; empty on success
    QString detail;  // libcurl's and OpenSSL's own words, for the diagnostic log
    bool cancelled = false;
    QString final_url;  // the address the body came from
};
// Never throws.
FetchResult https_get(const QString& url, const FetchOptions& options);

// bz2 decompression of a whole body (one or more complete streams), hashed
// as it is produced and stopped once it would exceed max_out bytes.
struct Unpacked {
    bool ok = false;         // every byte belonged to a complete stream
    bool too_large = false;  // stopped at max_out
    std::string data;
    std::string sha256;  // 64 lower-case hex characters, when ok
};
inline constexpr std::size_t UNPACK_MAX = std::size_t(16) << 20;
Unpacked unpack_bz2(std::string_view body, std::size_t max_out = UNPACK_MAX);

// Writes `library` into `folder` (made with its parents) through a unique
// exclusive temporary file, synced, mode 0644, renamed onto OPENH264_LIB.
// Returns the library's path; raises the system's OSError, removing the
// temporary file. Also removes temporary files that a crashed install left
// behind long ago.
QString install_library(const QString& folder, std::string_view library);

}  // namespace detail

}  // namespace stamp_engine
