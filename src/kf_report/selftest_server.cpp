/*
 * Plays a tiny HTTP server on the loopback address that takes one POST, keeps its body and content
 * type, and replies with a fixed JSON success. The constructor already listens, so the port is
 * known and a client may connect before start() launches the serving thread. That thread accepts
 * one connection, reads head and body, stores them under the mutex and then sends the reply. Any
 * refusal, error or time-out ends it quietly, leaving wait_served() to return false. close() sets
 * the shared stop flag, which every wait polls.
 */
#include "kf_report/selftest_server.h"

#include "stamp_engine/foundation/errors.h"

#include <QString>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kf_report::detail {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto IO_LIMIT = std::chrono::seconds(5);
constexpr std::size_t HEAD_LIMIT = 65536;
constexpr std::size_t BODY_LIMIT = 16 * 1024 * 1024;

[[noreturn]] void fail(const char* what) {
    // Saved first, because building the message may change errno.
    const int err = errno;
    throw stamp_engine::OSError(err, QString::fromLatin1(what) + QStringLiteral(": ") +
                                         QString::fromLocal8Bit(std::strerror(err)));
}

// Waits for fd to be ready in 50 ms slices, so that a stop is seen at once;
// false on a stop or when the deadline has passed.
bool wait_ready(int fd, short events, const std::atomic<bool>& stop, Clock::time_point deadline) {
    while (!stop.load() && Clock::now() < deadline) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, 50);
        // Also true for an error or hang-up on fd; the recv or send that follows then reports it.
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
    return false;
}

// The value of a header (names compared without regard to case), if any.
std::optional<std::string> header(const std::string& head, const std::string& name) {
    // Starting at the first line break skips the request line.
    std::size_t pos = head.find("\r\n");
    while (pos != std::string::npos && pos + 2 < head.size()) {
        const std::size_t start = pos + 2;
        const std::size_t end = head.find("\r\n", start);
        const std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::size_t colon = line.find(':');
        // The colon must sit right after the name: "Content-Length" has 14 characters, so only a
        // line with its colon at index 14 is compared.
        if (colon != std::string::npos && colon == name.size() &&
            ::strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
            std::string v = line.substr(colon + 1);
            const auto b = v.find_first_not_of(" \t");
            const auto e = v.find_last_not_of(" \t");
            return b == std::string::npos ? std::string() : v.substr(b, e - b + 1);
        }
        pos = end;
    }
    return std::nullopt;
}

}  // namespace

// Shaped for read_answer: it yields ok, the message "KF-TEST-1" and one kept file name.
const QByteArray OneShotServer::ANSWER = QByteArrayLiteral(R"({"ok": true, "id": "KF-TEST-1", "files": ["diagnostic_log.txt"]})");

OneShotServer::OneShotServer() {
    listen_fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listen_fd_) fail("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname then writes the chosen one back into
    // addr.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(listen_fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_.get(), 4) != 0 ||
        ::getsockname(listen_fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // Closing the socket may overwrite errno, which fail() reads, so it is kept and put back.
        const int err = errno;
        listen_fd_.reset();
        errno = err;
        fail("the test server cannot listen");
    }
    port_ = ntohs(addr.sin_port);
}

OneShotServer::~OneShotServer() { close(); }

void OneShotServer::start() {
    if (!thread_.joinable()) thread_ = std::thread([this] { serve(); });
}

bool OneShotServer::wait_served(int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (!served_.load() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return served_.load();
}

void OneShotServer::close() {
    // The flag must precede the join, or the thread could sit out its deadline; the socket goes
    // last because the thread polls it until it ends.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    listen_fd_.reset();
}

OneShotServer::Got OneShotServer::got() const {
    std::lock_guard lock(mu_);
    return got_;
}

void OneShotServer::serve() {
    // Bounds only the wait for a client; answer() sets its own deadline.
    const auto deadline = Clock::now() + std::chrono::minutes(1);
    while (!stop_.load()) {
        if (!wait_ready(listen_fd_.get(), POLLIN, stop_, deadline)) return;
        const stamp_engine::UniqueFd fd(::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!fd) continue;
        answer(fd.get());
        return;  // exactly one request
    }
}

void OneShotServer::answer(int fd) {
    // One deadline covers the whole exchange, not each read.
    const auto deadline = Clock::now() + IO_LIMIT;
    std::string data;
    char buf[16384];
    std::size_t head_end = std::string::npos;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        if (data.size() > HEAD_LIMIT || !wait_ready(fd, POLLIN, stop_, deadline)) return;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        data.append(buf, std::size_t(n));
    }
    const std::string head = data.substr(0, head_end);
    if (head.rfind("POST ", 0) != 0) return;  // POST only
    std::size_t length = 0;
    try {
        // A missing header counts as an empty body; text that is no number, or one too large,
        // throws and drops the request.
        length = std::stoul(header(head, "Content-Length").value_or("0"));
    } catch (...) {
        return;
    }
    if (length > BODY_LIMIT) return;
    // The read that completed the head may already hold the start of the body.
    std::string body = data.substr(head_end + 4);
    while (body.size() < length) {
        if (!wait_ready(fd, POLLIN, stop_, deadline)) return;
        const ssize_t n = ::recv(fd, buf, std::min(sizeof buf, length - body.size()), 0);
        if (n <= 0) return;
        body.append(buf, std::size_t(n));
    }
    // Cuts surplus bytes that came with the head: with length 10 and 12 bytes read, 10 remain.
    body.resize(length);
    {
        // Stored before the reply goes out, so a client that has its answer finds got() filled.
        std::lock_guard lock(mu_);
        got_.body = QByteArray::fromStdString(body);
        got_.ctype = QString::fromStdString(header(head, "Content-Type").value_or(std::string()));
    }
    const std::string out = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                            std::to_string(ANSWER.size()) + "\r\nConnection: close\r\n\r\n" + ANSWER.toStdString();
    std::size_t sent = 0;
    while (sent < out.size()) {
        if (!wait_ready(fd, POLLOUT, stop_, deadline)) return;
        // MSG_NOSIGNAL turns a vanished client into an error return instead of a SIGPIPE that
        // could end the process.
        const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += std::size_t(n);
    }
    served_ = true;
}

}  // namespace kf_report::detail
