// The update check's two costs that the user could notice.
//
// verify_manifest on a 256 KiB manifest (the most a check reads; nearly all
// of it release notes), against the bare reference: the work no verifier
// can skip, one SHA-256 of the notes and one Ed25519 verification of the
// signed message through OpenSSL. Goal: under 1 ms per verification.
//
// The stop latency of a check against a server that accepts the connection
// and never answers: from requestInterruption() on the check thread to its
// end, sampled at random moments after the connection was made. The bare
// reference is the same thread blocked in the same interruptible call on a
// plain wait instead of the network: the polling period that any stop must
// sit out. Goal: p99 under 0.2 s.
//
// Usage: update_bench [stop samples] [Google Benchmark flags] (default 30).
#include "bench_util.h"

#include "update/check_thread.h"
#include "update/ed25519.h"
#include "update/interruptible.h"
#include "update/manifest.h"

#include <openssl/evp.h>

#include <QThread>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
constexpr double GOAL_VERIFY_MS = 1.0;
constexpr double GOAL_STOP_P99 = 0.2;

const QString REF = QStringLiteral("https://updates.example/kronoframe/update_linux.json");

struct Fixture {
    update::detail::Pkey key = update::detail::generate_key();
    QString pub;
    json manifest;
    std::string notes;
    std::string message;
    std::string sig;

    Fixture() {
        pub = QString::fromStdString(update::detail::to_hex(update::detail::raw_public(key.get())));
        std::mt19937 gen(7);
        const std::string words[] = {"faster ", "stamps ", "fixed ", "photos ", "zones ", "daylight "};
        while (notes.size() < 262144 - 600) notes += words[gen() % 6];
        const std::string url = "https://updates.example/kronoframe/KronoFrame-1.3.0.deb";
        const std::string sha(64, 'd');
        message = update::update_message(update::UPDATE_APP_ID, "1.3.0", url, sha, 123456789, notes);
        sig = update::detail::sign(key.get(), message);
        manifest = {{"version", "1.3.0"}, {"url", url},     {"sha256", sha},
                    {"size", 123456789},  {"notes", notes}, {"sig", update::detail::to_hex(sig)}};
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_verify_manifest(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        update::VerifiedManifest r = update::verify_manifest(f.manifest, f.pub, REF);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_verify_manifest)->Unit(benchmark::kMicrosecond);

void BM_bare_digest_and_verify(benchmark::State& state) {
    Fixture& f = fixture();
    const std::string raw = update::detail::raw_public(f.key.get());
    for (auto _ : state) {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EVP_Digest(f.notes.data(), f.notes.size(), md, &len, EVP_sha256(), nullptr);
        benchmark::DoNotOptimize(md);
        const update::detail::Pkey key = update::detail::public_key(raw);
        benchmark::DoNotOptimize(update::detail::verify(key.get(), f.sig, f.message));
    }
}
BENCHMARK(BM_bare_digest_and_verify)->Unit(benchmark::kMicrosecond);

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto rank = std::size_t(std::ceil(p * double(v.size()))) - 1;
    return v[std::min(rank, v.size() - 1)];
}

// A loopback listener that never accepts: the system completes each
// connection and then nothing is ever said on it.
class SilentServer {
public:
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 128);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~SilentServer() { ::close(fd_); }
    QString url() const {
        return QStringLiteral("http://127.0.0.1:%1/kronoframe/update_linux.json").arg(port_);
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Seconds from the stop request to the end of a thread that has been
// running for a random 50 to 400 ms.
double stop_latency(QThread& t, std::mt19937& rng) {
    t.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(50, 400)(rng)));
    const auto asked = Clock::now();
    t.requestInterruption();
    t.wait();
    return std::chrono::duration<double>(Clock::now() - asked).count();
}

// The same interruptible call on a plain wait.
class WaitingThread : public QThread {
protected:
    void run() override {
        (void)update::_interruptible(this, [] {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            return 0;
        });
    }
};

void print_row(const char* name, const std::vector<double>& v) {
    std::printf("%-34s p50 %6.1f ms   p99 %6.1f ms   worst %6.1f ms   (%zu samples)\n", name,
                1000 * percentile(v, 0.50), 1000 * percentile(v, 0.99), 1000 * percentile(v, 1.0), v.size());
}

}  // namespace

int main(int argc, char** argv) {
    int samples = 30;
    if (argc > 1 && argv[1][0] != '-') {
        samples = std::max(1, std::atoi(argv[1]));
        for (int i = 1; i + 1 < argc; ++i) argv[i] = argv[i + 1];
        --argc;
    }
    kf_bench::TimesReporter reporter(kf_bench::console_options());
    if (!kf_bench::run_all(argc, argv, {"--benchmark_repetitions=5", "--benchmark_report_aggregates_only=false"},
                           reporter))
        return 1;

    SilentServer silent;
    std::mt19937 rng(20261226);
    std::vector<double> check, bare;
    for (int i = 0; i < samples; ++i) {
        update::detail::UpdateCheckThread t(silent.url(), QStringLiteral("1.2.8"), nullptr, fixture().pub);
        check.push_back(stop_latency(t, rng));
        WaitingThread w;
        bare.push_back(stop_latency(w, rng));
    }

    const double ours = reporter.median("BM_verify_manifest");
    const double ref = reporter.median("BM_bare_digest_and_verify");
    std::printf("\nverify_manifest, 256 KiB manifest: %.1f us; bare digest + Ed25519: %.1f us; ratio %.2f\n", ours, ref,
                ref > 0 ? ours / ref : 0.0);
    std::printf("goal: under %.0f ms per verification: %s\n\n", GOAL_VERIFY_MS,
                kf_bench::verdict(ours > 0 && ours < 1000 * GOAL_VERIFY_MS));
    print_row("check thread, silent server", check);
    print_row("interruptible wait (reference)", bare);
    const double p99 = percentile(check, 0.99);
    std::printf("goal: p99 under %.0f ms from the stop request to the thread's end: %.1f ms, %s\n",
                1000 * GOAL_STOP_P99, 1000 * p99, kf_bench::verdict(!check.empty() && p99 < GOAL_STOP_P99));
    return 0;
}
