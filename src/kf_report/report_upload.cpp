#include "kf_report/report_upload.h"

#include "stamp_engine/foundation/curl_support.h"
#include "stamp_engine/foundation/folders.h"

#include <QCoreApplication>
#include <QUuid>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kf_report {

namespace {

using json = nlohmann::json;

constexpr std::size_t OK_READ_LIMIT = 8192;
constexpr std::size_t ERROR_READ_LIMIT = 4096;

std::string S(const QString& s) { return s.toStdString(); }

// ---- the address ----

struct Target {
    std::string url;
    std::string scheme;  // lower case
    bool loopback = false;
    QString refused;     // the failure kind when the address is refused
};

bool is_loopback_literal(std::string host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

Target check_target(const QString& url, bool loopback_http) {
    Target t;
    t.url = S(url);
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
    if (!u || curl_url_set(u.get(), CURLUPART_URL, t.url.c_str(), 0) != CURLUE_OK) {
        t.refused = QStringLiteral("BadAddress");
        return t;
    }
    char* part = nullptr;
    if (curl_url_get(u.get(), CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
        t.scheme = part;
        curl_free(part);
    }
    part = nullptr;
    if (curl_url_get(u.get(), CURLUPART_HOST, &part, 0) == CURLUE_OK) {
        t.loopback = is_loopback_literal(part);
        curl_free(part);
    }
    if (t.scheme == "https") return t;
    // Plain http carries the report readable to anyone on the way; only a
    // server on this very machine may be spoken to that way.
    if (t.scheme == "http" && t.loopback && loopback_http) return t;
    t.refused = t.scheme == "http" ? QStringLiteral("InsecureAddress") : QStringLiteral("BadAddress");
    return t;
}

// ---- the transfer ----


struct Transfer {
    explicit Transfer(double timeout) : watch(timeout) {}
    CURL* curl = nullptr;
    const std::atomic<bool>* stop = nullptr;
    stamp_engine::IdleWatch watch;
    std::string body;
    bool over_limit = false;  // more than the read limit came
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t len = size * count;
    long code = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
    const std::size_t limit = code >= 200 && code < 300 ? OK_READ_LIMIT : ERROR_READ_LIMIT;
    if (!stamp_engine::append_capped(t.body, data, len, limit)) {
        // The rest is never read: ending the transfer here bounds both the
        // memory and the time a talkative server can take.
        t.over_limit = true;
        return 0;
    }
    return len;
}

// Called at least once a second: ends a transfer that was asked to stop or
// that has waited on the network for longer than its time-out.
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto& t = *static_cast<Transfer*>(user);
    if (t.stop && t.stop->load()) return 1;
    return t.watch.idle(down, up) ? 1 : 0;
}

QString failure_kind(CURLcode rc) {
    switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return QStringLiteral("HostNotFound");
    case CURLE_OPERATION_TIMEDOUT:
        return QStringLiteral("TimeoutError");
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
        return QStringLiteral("ConnectionError");
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return QStringLiteral("SSLError");
    case CURLE_ABORTED_BY_CALLBACK:
        return QStringLiteral("Cancelled");
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return QStringLiteral("BadAddress");
    default:
        return QStringLiteral("NetworkError");
    }
}

SendResult no_connection(const QString& kind) {
    return {false, QStringLiteral("no connection (") + kind + QLatin1Char(')'), {}};
}

// A JSON object of the answer's bytes (decoded with U+FFFD for invalid
// UTF-8, "{}" when empty), or nothing.
std::optional<json> answer_object(const std::string& bytes) {
    std::string text = QString::fromUtf8(bytes.data(), qsizetype(bytes.size())).toStdString();
    if (text.empty()) text = "{}";
    json j = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    return j;
}

// A member "as text": a string unchanged, a number in decimal digits.
std::optional<QString> member_text(const json& obj, const char* name) {
    const auto it = obj.find(name);
    if (it == obj.end()) return std::nullopt;
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    if (it->is_number_integer() || it->is_number_unsigned() || it->is_number_float())
        return QString::fromStdString(it->dump());
    return std::nullopt;
}

// Only an answer that says yes is success: true, or a number other than
// 0. A text such as "false", a list or an object is no yes.
bool says_ok(const json& obj) {
    const auto it = obj.find("ok");
    if (it == obj.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0;
    return false;
}

SendResult read_answer(long code, const std::string& body) {
    const QString status = QStringLiteral("HTTP ") + QString::number(code);
    if (code < 200 || code >= 300) {
        const std::optional<json> obj = answer_object(body);
        const std::optional<QString> error = obj ? member_text(*obj, "error") : std::nullopt;
        return {false, error.value_or(status), {}};
    }
    const std::optional<json> obj = answer_object(body);
    if (!obj) return {false, QStringLiteral("unreadable answer (") + status + QLatin1Char(')'), {}};
    if (!says_ok(*obj)) {
        return {false, member_text(*obj, "error").value_or(QStringLiteral("the server did not accept it")), {}};
    }
    SendResult r{true, member_text(*obj, "id").value_or(QString()), {}};
    if (const auto files = obj->find("files"); files != obj->end() && files->is_array()) {
        for (const json& f : *files) {
            if (f.is_string())
                r.kept << QString::fromStdString(f.get<std::string>());
            else if (f.is_number())
                r.kept << QString::fromStdString(f.dump());
        }
    }
    return r;
}

SendResult post(const Fields& fields, const FileParts& files, const SendOptions& options,
                const std::atomic<bool>* stop) {
    stamp_engine::curl_global_once();
    stamp_engine::SigpipeShield shield;

    const QString url = options.url.isEmpty() ? detail::default_report_url() : options.url;
    // The test hook's address may be the test's own plain server.
    const bool hooked = options.url.isEmpty() && !stamp_engine::dev_env(QStringLiteral("KRONOFRAME_REPORT_URL_TEST")).isEmpty();
    const Target target = check_target(url, options.loopback_http || hooked);
    if (!target.refused.isEmpty()) return no_connection(target.refused);

    const auto [body, content_type] = _multipart(fields, files);

    stamp_engine::CurlHandle handle = stamp_engine::new_curl_handle(options.limit);
    if (!handle) return no_connection(QStringLiteral("NetworkError"));
    CURL* curl = handle.get();
    const double timeout = options.timeout > 0 ? options.timeout : TIMEOUT_S;
    Transfer t(timeout);
    t.curl = curl;
    t.stop = stop;

    curl_slist* headers = nullptr;
    const std::string ctype = "Content-Type: " + S(content_type);
    headers = curl_slist_append(headers, ctype.c_str());
    // No "Expect: 100-continue" pause before a large body.
    headers = curl_slist_append(headers, "Expect:");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, &curl_slist_free_all);

    const std::string ca_file = S(stamp_engine::dev_env(QStringLiteral("KRONOFRAME_REPORT_CA")));

    curl_easy_setopt(curl, CURLOPT_URL, target.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, target.scheme.c_str());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.constData());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "KronoFrame-Report");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(std::ceil(timeout * 1000)));
    stamp_engine::set_tls(curl, ca_file);
    // A proxy never stands between the program and a server on this machine.
    if (target.loopback) curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    stamp_engine::set_body_and_progress(curl, &t, &on_body, &on_progress);

    t.watch.restart();
    const CURLcode rc = handle.perform();
    if (t.watch.expired()) return no_connection(QStringLiteral("TimeoutError"));
    if (handle.out_of_time())
        return {false, QStringLiteral("the upload did not finish within ") + stamp_engine::limit_words(options.limit), {}};
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    if (rc == CURLE_ABORTED_BY_CALLBACK || code == 0) return no_connection(failure_kind(rc));
    // A refusal stands even when its body broke off: the status says it.
    const bool success_status = code >= 200 && code < 300;
    const bool whole = rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && t.over_limit);
    if (success_status && !whole) return no_connection(failure_kind(rc));
    return read_answer(code, t.body);
}

// ---- background uploads ----

// One upload's flags. Its thread is detached at once: what it holds is its
// own (a copy of the report, these flags, the hub), so it may even outlive
// the application; "ended" is its last touch of anything shared.
struct Upload {
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
};

// Shared by the GUI thread and every upload thread; each thread holds a
// reference, so the hub outlives any thread left running at the very end.
struct Hub {
    std::mutex mu;
    QObject* relay = nullptr;  // on the GUI thread; null once the application goes
    std::vector<Upload> uploads;
};

std::shared_ptr<Hub> hub() {
    static const std::shared_ptr<Hub> h = std::make_shared<Hub>();
    return h;
}

void forget_ended_locked(Hub& h) {
    std::erase_if(h.uploads, [](const Upload& u) { return u.ended->load(); });
}

void application_ends() {
    detail::stop_uploads(UPLOAD_JOIN_CAP_MS);
    const auto h = hub();
    std::lock_guard lock(h->mu);
    h->relay = nullptr;
}

}  // namespace

namespace detail {

QByteArray multipart_body(const Fields& fields, const FileParts& files, const QString& boundary) {
    const QByteArray b = boundary.toUtf8();
    QByteArray out;
    for (const auto& [name, value] : fields) {
        out += "--" + b + "\r\n";
        out += "Content-Disposition: form-data; name=\"" + name.toUtf8() + "\"\r\n";
        out += "\r\n";
        out += value.toUtf8();
        out += "\r\n";
    }
    for (const auto& [key, part] : files) {
        out += "--" + b + "\r\n";
        out += "Content-Disposition: form-data; name=\"" + key.toUtf8() + "\"; filename=\"" +
               part.filename.toUtf8() + "\"\r\n";
        out += "Content-Type: " + part.content_type.toUtf8() + "\r\n";
        out += "\r\n";
        out += part.data;
        out += "\r\n";
    }
    out += "--" + b + "--\r\n";
    return out;
}

QString default_report_url() {
    const QString hooked = stamp_engine::dev_env(QStringLiteral("KRONOFRAME_REPORT_URL_TEST"));
    return hooked.isEmpty() ? REPORT_URL : hooked;
}

int running_uploads() {
    const auto h = hub();
    std::lock_guard lock(h->mu);
    int n = 0;
    for (const Upload& u : h->uploads)
        if (!u.ended->load()) ++n;
    return n;
}

void stop_uploads(int cap_ms) {
    const auto h = hub();
    {
        std::lock_guard lock(h->mu);
        for (Upload& u : h->uploads) u.stop->store(true);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(cap_ms);
    while (running_uploads() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // One that is still stuck is let go: its stop flag keeps it from
    // delivering anything.
    std::lock_guard lock(h->mu);
    h->uploads.clear();
}

}  // namespace detail

std::pair<QByteArray, QString> _multipart(const Fields& fields, const FileParts& files) {
    const QString boundary =
        QStringLiteral("----KronoFrame") + QUuid::createUuid().toString(QUuid::Id128).toLower();
    return {detail::multipart_body(fields, files, boundary), QStringLiteral("multipart/form-data; boundary=") + boundary};
}

SendResult send_report(const Fields& fields, const FileParts& files, const SendOptions& options) {
    try {
        return post(fields, files, options, nullptr);
    } catch (const std::bad_alloc&) {
        return no_connection(QStringLiteral("MemoryError"));
    } catch (...) {
        return no_connection(QStringLiteral("NetworkError"));
    }
}

void start_upload(const Payload& p, QPointer<detail::Sender> sender) {
    const auto h = hub();
    std::lock_guard lock(h->mu);
    forget_ended_locked(*h);
    if (!h->relay) {
        // Lives on the GUI thread as long as the application; before the
        // application's children go, application_ends stops the uploads
        // and forgets it.
        h->relay = new QObject(QCoreApplication::instance());
        qAddPostRoutine(&application_ends);
    }
    Upload u;
    std::thread([h, stop = u.stop, ended = u.ended, fields = p.fields, files = p.files,
                            keys = p.file_keys(), sender = std::move(sender)]() mutable {
        SendResult r;
        try {
            r = post(fields, files, SendOptions{}, stop.get());
        } catch (...) {
            r = no_connection(QStringLiteral("NetworkError"));
        }
        {
            std::lock_guard lock(h->mu);
            if (!stop->load() && h->relay) {
                QMetaObject::invokeMethod(
                    h->relay,
                    [sender, r, keys] {
                        // On the GUI thread: a dialog closed and deleted
                        // meanwhile has taken its sender with it.
                        if (sender) Q_EMIT sender->done(r.ok, r.msg, r.kept, keys);
                    },
                    Qt::QueuedConnection);
            }
        }
        ended->store(true);
    }).detach();
    h->uploads.push_back(std::move(u));
}

}  // namespace kf_report
