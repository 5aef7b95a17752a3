// What the self-update's tests share: a signer with a key made for the test
// that fills in a manifest's signatures the way the maker's signing tool
// does, and a bare loopback server for what the TLS helper cannot do: speak
// plain HTTP, or accept connections and never answer.
//
// Thread-safety: a Signer is used by one thread; a RawServer's thread only
// reads what its constructor was given.
#pragma once

#include "support/tls_server.h"
#include "update/ed25519.h"
#include "update/manifest.h"

#include <nlohmann/json.hpp>

#include <QString>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kf_test {

// A canned reply of the TLS helper.
inline HttpReply reply(int status, std::string reason, std::string body = {},
                       std::vector<std::pair<std::string, std::string>> headers = {}) {
    HttpReply r;
    r.status = status;
    r.reason = std::move(reason);
    r.body = std::move(body);
    r.headers = std::move(headers);
    return r;
}

class Signer {
public:
    Signer() : key_(update::detail::generate_key()) {}

    QString pub() const { return QString::fromStdString(update::detail::to_hex(update::detail::raw_public(key_.get()))); }

    // m with "sig" over its version, url, sha256, size and notes, and with
    // "sig2" / "sig3" when it carries a text "released" / "required".
    nlohmann::json sign(nlohmann::json m) const {
        const std::string version = text(m, "version");
        const std::string url = text(m, "url");
        const std::string sha = text(m, "sha256");
        const std::int64_t size = m.contains("size") && m["size"].is_number_integer() ? m["size"].get<std::int64_t>() : 0;
        const std::string notes = text(m, "notes");
        m["sig"] = hex_sig(update::update_message(update::UPDATE_APP_ID, version, url, sha, size, notes));
        if (m.contains("released") && m["released"].is_string())
            m["sig2"] = hex_sig(update::update_message_v2(update::UPDATE_APP_ID, version, url, sha, size, notes,
                                                          text(m, "released")));
        if (m.contains("required") && m["required"].is_string())
            m["sig3"] = hex_sig(update::update_message_v3(update::UPDATE_APP_ID, version, url, sha, size, notes,
                                                          text(m, "released"), text(m, "required")));
        return m;
    }

private:
    static std::string text(const nlohmann::json& m, const char* key) {
        return m.contains(key) && m[key].is_string() ? m[key].get<std::string>() : std::string();
    }
    std::string hex_sig(const std::string& message) const {
        return update::detail::to_hex(update::detail::sign(key_.get(), message));
    }
    update::detail::Pkey key_;
};

// A plain TCP server on 127.0.0.1 (a port the system picks). With a reply,
// it answers every request with those bytes and closes; without one it
// accepts and never says anything. It stops when destroyed.
class RawServer {
public:
    explicit RawServer(std::string reply = {}) : reply_(std::move(reply)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 16);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~RawServer() {
        stop_ = true;
        thread_.join();
        for (const int c : held_) ::close(c);
        ::close(fd_);
    }
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // Connections accepted, and requests answered.
    int connections() const { return connections_.load(); }
    int requests() const { return requests_.load(); }

private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            ++connections_;
            if (reply_.empty()) {
                held_.push_back(c);  // silent: keep it open, say nothing
                continue;
            }
            std::string head;
            char buf[4096];
            while (head.find("\r\n\r\n") == std::string::npos) {
                pollfd q{c, POLLIN, 0};
                if (::poll(&q, 1, 2000) <= 0) break;
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                head.append(buf, std::size_t(n));
            }
            ++requests_;
            (void)::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
            ::close(c);
        }
    }

    std::string reply_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> requests_{0};
    std::vector<int> held_;
    std::thread thread_;
};

}  // namespace kf_test
