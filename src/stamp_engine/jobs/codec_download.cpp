/*
 * Fetches the packed OpenH264 library, checks it and puts it in the codec folder, and also turns
 * the codec on or off by a marker file. download_openh264 runs the steps in order: https_get
 * collects the body in memory, unpack_bz2 expands it and takes its SHA-256, and install_library
 * runs only once that digest equals the expected one. During a transfer the curl callbacks and the
 * redirect loop share one Transfer, whose flags say why a callback stopped it. Download failures
 * come back as values, while install_library and set_openh264_enabled throw.
 */
#include "stamp_engine/jobs/codec_download.h"

#include "stamp_engine/foundation/codec_state.h"
#include "stamp_engine/foundation/constants.h"
#include "stamp_engine/foundation/curl_support.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/event_log.h"
#include "stamp_engine/foundation/file_digest.h"
#include "stamp_engine/foundation/file_io.h"
#include "stamp_engine/foundation/folders.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/foundation/state.h"

#include <bzlib.h>
#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <memory>
#include <random>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace stamp_engine {

namespace {

using Clock = std::chrono::steady_clock;

constexpr long READ_SIZE = 65536;
constexpr int MAX_REDIRECTS = 10;
// A temporary file this old cannot belong to an install still under way
// (one takes milliseconds); it was left by a crash and is removed.
constexpr auto STALE_TEMP_AGE = std::chrono::hours(1);
constexpr char MARKER_TEXT[] = "OpenH264 turned off by the user\n";

const QString AWAY_FROM_HTTPS =
    QStringLiteral("The server sent the download on to an address that is not secure (not HTTPS), so it was not "
                   "followed.");
const QString DOWNLOAD_LOG = QStringLiteral("the OpenH264 download");

// --- HTTPS ---------------------------------------------------------------

struct Transfer {
    // One Transfer lives through all hops of a fetch. https_get resets body, redirect_body and
    // last_data before each hop; cancelled, too_large and timed_out need no reset, since each of
    // them ends the fetch.
    CURL* curl = nullptr;
    const detail::FetchOptions* options = nullptr;
    std::string body;
    // Start of the current silence: set before each hop and moved on by the connect, header and
    // body callbacks; on_progress measures from it.
    Clock::time_point last_data;
    bool cancelled = false;
    bool too_large = false;
    bool timed_out = false;
    bool redirect_body = false;

    bool cancel_set() const { return options->cancel && options->cancel->is_set(); }
};

// Returning less than len makes curl end the transfer with CURLE_WRITE_ERROR, so each refusal
// first sets the flag by which https_get tells the cases apart. Cancel is tested first and so wins
// over the size limit.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t len = size * count;
    t.last_data = Clock::now();
    if (t.cancel_set()) {
        t.cancelled = true;
        return 0;
    }
    long code = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 300 && code < 400) {
        // A redirect's own body is never wanted; the next hop is decided
        // from its headers alone.
        t.redirect_body = true;
        return 0;
    }
    // Tested before the append, so body never grows past max_bytes: with a limit of 100 and 90
    // held, a piece of 10 fits and one of 11 stops the transfer.
    if (std::int64_t(t.body.size() + len) > t.options->max_bytes) {
        t.too_large = true;
        return 0;
    }
    t.body.append(data, len);
    return len;
}

std::size_t on_header(char*, std::size_t size, std::size_t count, void* user) {
    static_cast<Transfer*>(user)->last_data = Clock::now();
    return size * count;
}

// Called once the connection is up: the wait for the answer starts here,
// not when the connection attempt began.
int on_connected(void* user, char*, char*, int, int) {
    static_cast<Transfer*>(user)->last_data = Clock::now();
    return CURL_PREREQFUNC_OK;
}

// curl calls this also while no data flows, which is how a cancel or a silent server is noticed
// then. The timeout is on silence, not on total time: with 30 seconds, a download that gets a few
// bytes every 20 seconds goes on until the overall limit.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    if (t.cancel_set()) {
        t.cancelled = true;
        return 1;
    }
    const std::chrono::duration<double> idle = Clock::now() - t.last_data;
    if (idle.count() > t.options->timeout) {
        t.timed_out = true;
        return 1;
    }
    return 0;
}

bool is_https(const char* url) { return url && std::string_view(url).starts_with("https://"); }

// --- Files -----------------------------------------------------------------

std::string random_suffix() {
    std::random_device rd;
    std::uniform_int_distribution<unsigned> nibble(0, 15);
    std::string s;
    for (int i = 0; i < 12; ++i) s += "0123456789abcdef"[nibble(rd)];
    return s;
}

// Removes temporary files of this library name that no running install can
// still own. Never follows a link; errors are left for the next install.
void remove_stale_temps(const std::string& folder, const std::string& prefix) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    const int dfd = ::dirfd(dir);
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name(e->d_name);
        if (!name.starts_with(prefix)) continue;
        struct stat st {};
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        // File times are wall-clock times, so the age is measured on that clock.
        if (now - std::chrono::seconds(st.st_mtim.tv_sec) > STALE_TEMP_AGE) ::unlinkat(dfd, e->d_name, 0);
    }
    ::closedir(dir);
}

}  // namespace

namespace detail {

// Follows redirects by hand, one perform per pass of the loop, so that each new address can be
// checked before it is contacted. It ends in one of three ways: cancelled, a sentence in error, or
// body with final_url.
FetchResult https_get(const QString& url, const FetchOptions& options) {
    FetchResult result;
    SigpipeShield shield;
    CurlHandle handle = new_curl_handle(options.limit);
    if (!handle) {
        const TransportFailure f = transport_failure(nullptr, CURLE_FAILED_INIT, nullptr);
        result.error = f.sentence;
        result.detail = f.detail;
        return result;
    }
    CURL* curl = handle.get();
    Transfer t;
    t.curl = curl;
    t.options = &options;
    char errbuf[CURL_ERROR_SIZE] = {};
    const std::string user_agent = "KronoFrame/" + std::string(APP_VERSION);
    const std::string ca_file = fs_encode(options.ca_file);

    set_common_options(curl, user_agent, options.timeout, ca_file, errbuf);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // Makes curl report a status of 400 or above as a failed transfer, so those answers leave
    // through the rc check below.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, READ_SIZE);
    set_callbacks(curl, &t, &on_body, &on_header, &on_connected, &on_progress);

    std::string address = url.toStdString();
    for (int hop = 0;; ++hop) {
        curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
        errbuf[0] = '\0';
        t.body.clear();
        t.redirect_body = false;
        t.last_data = Clock::now();
        const CURLcode rc = handle.perform();
        // The flags are read before rc because a callback's stop reaches rc only as a general curl
        // error, which would hide the real reason.
        if (t.cancelled) {
            result.cancelled = true;
            return result;
        }
        if (t.too_large) {
            result.error = QStringLiteral("The server sent more than ") + QString::number(options.max_bytes >> 20) +
                           QStringLiteral(" MB, far more than the codec's size, so the download was stopped.");
            return result;
        }
        if (t.timed_out) {
            result.error = QStringLiteral("The server sent nothing for ") +
                           limit_words(std::chrono::milliseconds(std::int64_t(options.timeout * 1000))) +
                           QStringLiteral(", so the download was stopped.");
            return result;
        }
        if (handle.out_of_time()) {
            result.error = QStringLiteral("The download did not finish within ") + limit_words(options.limit) +
                           QLatin1Char('.');
            return result;
        }
        // on_body refuses a redirect's body on purpose, so the write error this causes is no
        // failure and the status is looked at as usual.
        if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.redirect_body)) {
            const TransportFailure f = transport_failure(curl, rc, errbuf);
            result.error = f.sentence;
            result.detail = f.detail;
            return result;
        }
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        if (code >= 300 && code < 400) {
            char* next = nullptr;
            curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &next);
            if (!next) {
                result.error = QStringLiteral("The server answered with a redirect (HTTP %1) but named no address.")
                                   .arg(code);
                return result;
            }
            if (!is_https(next)) {
                result.error = AWAY_FROM_HTTPS;
                return result;
            }
            // hop is the number of redirects already followed: at hops 0 to 9 another is taken,
            // and the eleventh redirect, met at hop 10, ends the fetch.
            if (hop >= MAX_REDIRECTS) {
                result.error = QStringLiteral("The server passed the download on more than %1 times (redirects), so "
                                              "it was stopped.")
                                   .arg(MAX_REDIRECTS);
                return result;
            }
            // next belongs to the curl handle and may go away at its next use, hence the copy.
            address = next;
            continue;
        }
        if (code < 200 || code >= 300) {
            result.error = http_status_sentence(code);
            return result;
        }
        char* final_url = nullptr;
        curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &final_url);
        if (!is_https(final_url)) {
            result.error = AWAY_FROM_HTTPS;
            return result;
        }
        result.final_url = QString::fromUtf8(final_url);
        result.body = std::move(t.body);
        return result;
    }
}

// ok becomes true only when each stream in the body was complete and the digest was taken; early
// returns leave it false. max_out bounds the total over all streams, not each one.
Unpacked unpack_bz2(std::string_view body, std::size_t max_out) {
    Unpacked out;
    std::string buf(std::size_t(READ_SIZE), '\0');
    // A body may hold several streams back to back; every byte must belong
    // to one that reaches its end marker.
    while (!body.empty()) {
        bz_stream s{};
        if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) return out;
        s.next_in = const_cast<char*>(body.data());
        s.avail_in = unsigned(std::min<std::size_t>(body.size(), UINT_MAX));
        const unsigned fed = s.avail_in;
        bool ended = false;
        for (;;) {
            s.next_out = buf.data();
            s.avail_out = unsigned(buf.size());
            const int rc = BZ2_bzDecompress(&s);
            const std::size_t produced = buf.size() - s.avail_out;
            // The room left is worked out without going below zero. With max_out 100 and 90 held,
            // the room is 10: a chunk of 10 is kept, and the next single byte is too many. Testing
            // before the append keeps a small archive that expands hugely from filling memory.
            if (produced > max_out - std::min(max_out, out.data.size())) {
                BZ2_bzDecompressEnd(&s);
                out.too_large = true;
                out.data.clear();
                return out;
            }
            out.data.append(buf.data(), produced);
            if (rc == BZ_STREAM_END) {
                ended = true;
                break;
            }
            if (rc != BZ_OK) break;
            // Room left for output but no input left: the stream stops
            // before its end marker.
            if (s.avail_in == 0 && s.avail_out > 0) break;
        }
        BZ2_bzDecompressEnd(&s);
        if (!ended) {
            out.data.clear();
            return out;
        }
        // What bzip2 left unread starts the next stream: of 500 bytes fed with 200 still in
        // avail_in, 300 are dropped and the loop opens a new decompressor on the rest. Stray bytes
        // after the last stream therefore make the whole body fail.
        body.remove_prefix(fed - s.avail_in);
    }
    try {
        out.sha256 = sha256_bytes(out.data).toStdString();
    } catch (const RuntimeError&) {
        return {};  // OpenSSL could not digest: memory ran out
    }
    out.ok = true;
    return out;
}

// The target changes only by the rename, after the content is complete, synced and closed; a
// failure before that throws and leaves the older library as it was.
QString install_library(const QString& folder, std::string_view library) {
    make_folders(folder);
    const QString target = path_join(folder, qs(OPENH264_LIB));
    const QString prefix = target + QStringLiteral(".tmp");

    // A name of our own, created exclusively: two installers at once each
    // write a whole file of their own, and whichever renames last wins.
    QString temp;
    UniqueFd fd;
    for (int attempt = 0; !fd; ++attempt) {
        temp = prefix + QLatin1Char('.') + QString::fromLatin1(random_suffix());
        fd = open_fd(fs_encode(temp), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        // Only a name already taken is worth another try, and the 101st clash in a row is raised
        // too; other errors would not be cured by a new name.
        if (!fd && (errno != EEXIST || attempt >= 100)) raise_os_error(errno, temp);
    }
    struct Cleanup {
        const QString& temp;
        bool armed = true;
        ~Cleanup() {
            if (armed) ::unlink(fs_encode(temp).c_str());
        }
    } cleanup{temp};

    write_all_or_raise(fd.get(), library, temp);
    // Synced before the rename, since otherwise a power loss could leave the final name on a file
    // whose data never reached the disk.
    if (detail::file_calls().fsync(fd.get()) != 0) raise_os_error(errno, temp);
    if (::fchmod(fd.get(), 0644) != 0) raise_os_error(errno, temp);
    if (const int e = fd.close(); e != 0) raise_os_error(e, temp);
    // Replacing the older library in one step is the point here: the file is
    // ours alone, and a reader sees the old library or the new, never a part.
    if (::rename(fs_encode(temp).c_str(), fs_encode(target).c_str()) != 0) raise_os_error(errno, target);
    cleanup.armed = false;

    const std::string native_folder = fs_encode(folder);
    if (const UniqueFd dfd = open_fd(native_folder, O_RDONLY | O_DIRECTORY))
        ::fsync(dfd.get());  // best effort: the rename is already visible
    remove_stale_temps(native_folder, fs_encode(qs(OPENH264_LIB)) + ".tmp");
    return target;
}

}  // namespace detail

// The result has path on success, cancelled after a cancel, or else a sentence in error. Standard
// exceptions thrown by the steps are logged and turned into such a sentence.
CodecDownload download_openh264(const CancelEvent* cancel, double timeout, std::chrono::milliseconds limit) {
    const auto fail = [](QString message) {
        CodecDownload r;
        r.error = std::move(message);
        return r;
    };
    try {
        const auto row = _openh264_expected();
        if (!row) return fail(QStringLiteral("Cisco publishes no OpenH264 build for this processor."));
        const QString& url = row->first;
        const QString& expected = row->second;

        detail::FetchOptions options;
        options.timeout = timeout;
        options.limit = limit;
        options.max_bytes = OPENH264_MAX_BYTES;
        options.cancel = cancel;
        options.ca_file = dev_env(QStringLiteral("KRONOFRAME_OPENH264_CA"));
        detail::FetchResult got = detail::https_get(url, options);
        if (got.cancelled) {
            CodecDownload r;
            r.cancelled = true;
            return r;
        }
        if (!got.error.isEmpty()) {
            const QString sentence =
                QStringLiteral("Could not download OpenH264 from Cisco (") + url + QStringLiteral("). ") + got.error;
            log_failure(DOWNLOAD_LOG, sentence, got.detail);
            return fail(sentence);
        }

        const detail::Unpacked library = detail::unpack_bz2(got.body);
        got.body = {};
        if (library.too_large) {
            CodecDownload r = fail(QStringLiteral("The OpenH264 download is not the codec: it unpacks to more than ") +
                                   QString::number(detail::UNPACK_MAX >> 20) +
                                   QStringLiteral(" MB, many times the codec's size. Nothing was installed."));
            r.wrong_file = true;
            return r;
        }
        if (!library.ok) return fail(QStringLiteral("The OpenH264 download was damaged (not a valid archive)."));
        const QString digest = QString::fromLatin1(library.sha256);
        // The digest is that of the unpacked library, not of the archive, so expected must be the
        // checksum of the library file itself. This test has to stay before the install: nothing
        // later looks at the content.
        if (digest != expected) {
            return fail(QStringLiteral("The OpenH264 download does not match Cisco's published checksum (") +
                        digest.left(16) + QStringLiteral("...); it was not installed."));
        }

        CodecDownload r;
        try {
            r.path = detail::install_library(codec_dir(), library.data);
        } catch (const std::exception& e) {
            // The system's own words go to the log, the sentence to the user.
            log_failure(DOWNLOAD_LOG, e);
            return fail(QStringLiteral("OpenH264 was downloaded but could not be installed. ") + user_message(e));
        }
        reset_tool_caches();
        return r;
    } catch (const std::exception& e) {
        log_failure(DOWNLOAD_LOG, e);
        return fail(user_message(e));
    }
}

// On removes the marker file and off writes it, so either call may be repeated. Unlike in
// download_openh264, errors are thrown to the caller, and the caches are then not reset.
void set_openh264_enabled(bool on) {
    const QString folder = codec_dir();
    make_folders(folder);
    const QString marker = path_join(folder, QStringLiteral("DISABLED"));
    const std::string native = fs_encode(marker);
    if (on) {
        if (::unlink(native.c_str()) != 0 && errno != ENOENT) raise_os_error(errno, marker);
    } else {
        UniqueFd fd = open_fd(native, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
        if (!fd && errno == ELOOP) {
            // A link named like the marker: replace the link, never write
            // through it.
            if (::unlink(native.c_str()) != 0) raise_os_error(errno, marker);
            // O_EXCL stands in for O_TRUNC here: if something took the name since the unlink, the
            // open fails and is raised instead of writing into it.
            fd = open_fd(native, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
        }
        if (!fd) raise_os_error(errno, marker);
        write_all_or_raise(fd.get(), MARKER_TEXT, marker);
        if (const int e = fd.close(); e != 0) raise_os_error(e, marker);
    }
    reset_tool_caches();
}

}  // namespace stamp_engine
