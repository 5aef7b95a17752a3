// A loopback HTTPS server for network tests: it listens on 127.0.0.1 on a
// port the system picks, presents a self-signed certificate made when it is
// constructed (its PEM file is what the client under test must trust), or
// on request speaks plain HTTP (for a client that allows plain http to this
// machine only), and
// answers each request on one thread with the canned reply of its path,
// one request per connection. It stops when destroyed, and by itself once
// its lifetime has passed, so a test that forgets it cannot hang.
//
// Thread-safety: route() and the readers may be called from any thread;
// the server thread only reads the routes and appends to the logs.
#pragma once

#include "support/test_support.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace kf_test {

struct HttpReply {
    int status = 200;
    std::string reason = "OK";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The Content-Length announced; by default the body's size. A larger
    // value makes the connection close before the announced end.
    std::optional<std::size_t> content_length;
    // Pause between the headers and the body (cut short when the server
    // stops).
    std::chrono::milliseconds stall{0};
};

enum class Transport { tls, plain_http };

class TlsServer {
public:
    explicit TlsServer(std::chrono::milliseconds lifetime = std::chrono::seconds(60),
                       Transport transport = Transport::tls);
    ~TlsServer();
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    // The reply for a request path ("/lib"); unknown paths get a 404.
    void route(const std::string& path, HttpReply reply);
    // Starts serving. Connections made before are kept waiting.
    void start();

    int port() const { return port_; }
    // "https://127.0.0.1:<port>" (plain: "http://...") followed by path.
    std::string url(const std::string& path) const;
    // The PEM file of the server's certificate.
    const QString& ca_file() const { return ca_file_; }
    // TCP connections accepted, whether or not they spoke TLS.
    int connections() const { return connections_.load(); }
    // The head (request line and headers) of each request, in order.
    std::vector<std::string> requests() const;
    // The body of each request, as far as its Content-Length announced it.
    std::vector<std::string> bodies() const;

private:
    void serve();
    void answer(int fd);

    TempDir dir_;
    Transport transport_;
    QString ca_file_;
    SSL_CTX* ctx_ = nullptr;
    int listen_fd_ = -1;
    int port_ = 0;
    std::chrono::steady_clock::time_point deadline_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mu_;
    std::map<std::string, HttpReply> routes_;
    std::vector<std::string> requests_;
    std::vector<std::string> bodies_;
    std::thread thread_;
};

}  // namespace kf_test
