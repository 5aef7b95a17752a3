/*
 * Serves canned HTTP replies over TLS or plain TCP on loopback, with a fresh self-signed identity
 * for each server. The constructor writes the certificate to a PEM file, builds the TLS context
 * and already listens, so port and URL are known before start(). From then on one thread polls for
 * a connection, hands it to answer(), closes it and polls again, so a slow client holds up the
 * next. Routes and logs are shared with the test's threads under mu_, while stop_ and the deadline
 * end the loop.
 */
#include "support/tls_server.h"

#include <cctype>
#include <cstdlib>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace kf_test {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("test TLS server: " + what);
}

// A P-256 key and a certificate for 127.0.0.1 signed by that key, marked as
// a CA so that the same certificate is the client's trust anchor.
std::pair<EVP_PKEY*, X509*> make_identity() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    if (!key) fail("key generation");
    X509* cert = X509_new();
    // Versions count from zero here: 2 means X.509 v3, which the extensions below need.
    X509_set_version(cert, 2);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the serial below 2^63, so its DER form is positive within eight
    // bytes.
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                               -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    // The certificate is its own issuer and subject here; the "hash" key identifier is computed
    // from its public key, which must therefore be set already.
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    const std::pair<int, const char*> extensions[] = {
        {NID_basic_constraints, "critical,CA:TRUE"},
        {NID_key_usage, "critical,digitalSignature,keyCertSign"},
        {NID_subject_alt_name, "IP:127.0.0.1"},
        {NID_subject_key_identifier, "hash"},
    };
    for (const auto& [nid, value] : extensions) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
        if (!ext) fail("certificate extension");
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    if (X509_sign(cert, key, EVP_sha256()) <= 0) fail("certificate signature");
    return {key, cert};
}

std::string pem_of(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    // data points into the BIO's own buffer, so the text is copied before BIO_free().
    std::string pem(data, std::size_t(len));
    BIO_free(bio);
    return pem;
}

bool send_all(SSL* ssl, std::string_view data) {
    while (!data.empty()) {
        const int chunk = int(std::min<std::size_t>(data.size(), 65536));
        const int n = SSL_write(ssl, data.data(), chunk);
        if (n <= 0) return false;
        data.remove_prefix(std::size_t(n));
    }
    return true;
}

}  // namespace

TlsServer::TlsServer(std::chrono::milliseconds lifetime, Transport transport)
    : transport_(transport), deadline_(Clock::now() + lifetime) {
    auto [key, cert] = make_identity();
    ca_file_ = dir_.file(QStringLiteral("server.pem"));
    write_file(ca_file_, pem_of(cert));

    ctx_ = SSL_CTX_new(TLS_server_method());
    if (!ctx_ || SSL_CTX_use_certificate(ctx_, cert) != 1 || SSL_CTX_use_PrivateKey(ctx_, key) != 1)
        fail("context");
    // The context holds its own references to both, so these can go.
    X509_free(cert);
    EVP_PKEY_free(key);

    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) fail("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fail("bind");
    if (::listen(listen_fd_, 16) != 0) fail("listen");
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
}

TlsServer::~TlsServer() {
    // The thread uses the listening socket and the context, so it is stopped and joined before
    // either is released.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    SSL_CTX_free(ctx_);
}

void TlsServer::route(const std::string& path, HttpReply reply) {
    std::lock_guard lock(mu_);
    routes_[path] = std::move(reply);
}

void TlsServer::start() {
    // A thread that ended at the deadline is still joinable until joined, so a second start() does
    // nothing, even then.
    if (!thread_.joinable()) thread_ = std::thread([this] { serve(); });
}

std::string TlsServer::url(const std::string& path) const {
    return std::string(transport_ == Transport::tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> TlsServer::requests() const {
    std::lock_guard lock(mu_);
    return requests_;
}

std::vector<std::string> TlsServer::bodies() const {
    std::lock_guard lock(mu_);
    return bodies_;
}

void TlsServer::serve() {
    // A client that hangs up mid-reply must not kill the test program; a
    // SIGPIPE raised on this thread stays pending and dies with it.
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
    while (!stop_ && Clock::now() < deadline_) {
        pollfd p{listen_fd_, POLLIN, 0};
        // Waiting at most 50 ms lets the loop notice stop_ and the deadline while no client comes.
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++connections_;
        // With a single thread, a client that falls silent would block the others and the
        // destructor's join; after 5 s without progress a read or write fails instead.
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        answer(fd);
        ::close(fd);
    }
}

void TlsServer::answer(int fd) {
    SSL* ssl = nullptr;
    if (transport_ == Transport::tls) {
        ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) != 1) {
            SSL_free(ssl);
            ERR_clear_error();
            return;
        }
    }
    const auto read_some = [&](char* buf, int size) {
        return ssl ? SSL_read(ssl, buf, size) : int(::recv(fd, buf, std::size_t(size), 0));
    };
    const auto send_text = [&](std::string_view data) {
        if (ssl) return send_all(ssl, data);
        while (!data.empty()) {
            const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            data.remove_prefix(std::size_t(n));
        }
        return true;
    };
    // SSL_shutdown() must not follow a failed read or write, hence alive; clearing the error
    // queue, which belongs to the thread, keeps old errors from the next connection.
    const auto finish = [&](bool alive) {
        if (!ssl) return;
        if (alive) SSL_shutdown(ssl);
        SSL_free(ssl);
        ERR_clear_error();
    };
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        const int n = read_some(buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, std::size_t(n));
    }
    const auto end = head.find("\r\n\r\n");
    if (end == std::string::npos) {
        finish(false);
        return;
    }
    // A read may bring the start of the body along with the head; these bytes are kept and count
    // towards the length below.
    std::string body = head.substr(end + 4);
    head.resize(end);
    // The body the request announced (Content-Length), when it comes whole.
    std::string lower = head;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (const auto at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
        // 17 is the length of the lower-case search text with its leading line break. Lower-casing
        // keeps positions, so at also fits head: for "Content-Length: 12" strtoul() skips the
        // space, reads 12 and stops at the line end.
        const std::size_t length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
        while (body.size() < length && body.size() < (std::size_t(64) << 20)) {
            const int n = read_some(buf, sizeof buf);
            if (n <= 0) break;
            body.append(buf, std::size_t(n));
        }
    }

    HttpReply reply;
    {
        std::lock_guard lock(mu_);
        // Logged before the reply goes out, so a client that has its answer finds its request in
        // requests().
        requests_.push_back(head);
        bodies_.push_back(body);
        const auto sp1 = head.find(' ');
        const auto sp2 = head.find(' ', sp1 + 1);
        // "GET /lib HTTP/1.1" has its spaces at 3 and 8, so four characters from 4 on give "/lib".
        // A query string stays part of the path and must match the route too.
        const std::string path = sp1 == std::string::npos ? std::string() : head.substr(sp1 + 1, sp2 - sp1 - 1);
        const auto it = routes_.find(path);
        if (it != routes_.end()) {
            // A copy, so that the sending and the stall below run without mu_ and route() is not
            // held up.
            reply = it->second;
        } else {
            reply.status = 404;
            reply.reason = "Not Found";
        }
    }
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
    for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
    out += "Content-Length: " + std::to_string(reply.content_length.value_or(reply.body.size())) + "\r\n";
    out += "Connection: close\r\n\r\n";
    bool alive = send_text(out);
    const auto resume = Clock::now() + reply.stall;
    while (alive && !stop_ && Clock::now() < resume) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (alive) alive = send_text(reply.body);
    finish(alive);
}

}  // namespace kf_test
