// The report self-test's throw-away HTTP server: on 127.0.0.1, a port the
// system picks, it serves exactly one POST, keeps its body and Content-Type
// and answers 200 with the fixed 64-byte JSON acceptance
// {"ok": true, "id": "KF-TEST-1", "files": ["diagnostic_log.txt"]}.
// It writes no log line of its own.
//
// Thread-safety: the request is served on the server's own thread; what it
// received is handed over under a lock, so reading it while the thread is
// still at work is safe. close() stops the thread (within about 0.1 s) and
// waits for it; the destructor closes.
#pragma once

#include "stamp_engine/foundation/file_io.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <mutex>
#include <thread>

namespace kf_report::detail {

class OneShotServer {
public:
    // Binds and listens at once; throws stamp_engine::OSError when it cannot.
    OneShotServer();
    ~OneShotServer();
    OneShotServer(const OneShotServer&) = delete;
    OneShotServer& operator=(const OneShotServer&) = delete;

    static const QByteArray ANSWER;  // the 64-byte body

    int port() const { return port_; }
    // Starts serving the one request.
    void start();
    // Waits at most ms for the request to have been answered; true if so.
    bool wait_served(int ms);
    void close();

    struct Got {
        QByteArray body;
        QString ctype;
        bool operator==(const Got&) const = default;
    };
    // What the request carried; empty until one came.
    Got got() const;

private:
    void serve();
    void answer(int fd);

    stamp_engine::UniqueFd listen_fd_;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> served_{false};
    mutable std::mutex mu_;
    Got got_;
    std::thread thread_;
};

}  // namespace kf_report::detail
