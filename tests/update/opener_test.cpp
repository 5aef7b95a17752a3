// test-labels: unit
// The opener of the update server against loopback servers: which
// redirects are followed (same host on another port, relative, http to
// https, two hops) and which end the call (another host, another scheme,
// https to http, a third hop), the User-Agent on every hop, the read limit,
// the certificate check, the per-step time-out and cancel; the manifest
// address hook; and the interruptible call.
#include "stamp_engine/foundation/curl_support.h"
#include "stamp_engine/foundation/folders.h"
#include "support/test_support.h"
#include "support/tls_server.h"
#include "update/interruptible.h"
#include "update/opener.h"
#include "update/versions.h"
#include "update_test_util.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QThread>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using kf_test::EnvGuard;
using kf_test::HttpReply;
using kf_test::RawServer;
using kf_test::TlsServer;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The reason phrase matters as well as the code, because the opener puts it into its error text:
// the empty-Location case expects "HTTP Error 302: Found". Codes other than 301 and 307 get
// "Found".
HttpReply redirect(int code, const std::string& location) {
    return kf_test::reply(code, code == 301 ? "Moved Permanently" : code == 307 ? "Temporary Redirect" : "Found", {},
                          {{"Location", location}});
}

HttpReply body(const std::string& text) { return kf_test::reply(200, "OK", text); }

// Gives each test two TLS servers on loopback that differ in port, plus an environment variable
// naming a CA file both are checked against. Members are destroyed in reverse order, so the
// variable is put back before the servers and the directory holding the file go away.
class OpenerTest : public ::testing::Test {
protected:
    // The variable names a single file, so the two PEM texts are joined in it; with one of them
    // missing, a redirect from a_ to b_ would fail at the certificate check instead of testing the
    // redirect rule. Routes are added by the tests after the servers have started.
    void SetUp() override {
        // One file that trusts both servers.
        const std::string both = read(a_.ca_file()) + read(b_.ca_file());
        ca_ = std::make_unique<EnvGuard>("KRONOFRAME_UPDATE_CA_TEST",
                                         kf_test::write_file(dir_.file(QStringLiteral("ca.pem")), both).toStdString());
        a_.start();
        b_.start();
    }
    // A file that cannot be opened gives an empty string rather than a failure here, so the
    // trouble would first show in the fetches.
    static std::string read(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
    }
    // Fetches without a cancel event; the cancel test calls open_update_url itself. The time-out
    // is in seconds and covers one step, while the limit covers the whole fetch, redirects
    // included. The default read limit is 262144 bytes, which is 256 KiB.
    update::UpdateFetch get(const std::string& url, std::int64_t max_bytes = 262144, double timeout = 8,
                            std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        return update::open_update_url(Q(url), timeout, limit, max_bytes);
    }

    kf_test::TempDir dir_;
    TlsServer a_;
    TlsServer b_;
    // Held by pointer because the guard can only be made once SetUp has written the file it names.
    std::unique_ptr<EnvGuard> ca_;
};

TEST_F(OpenerTest, RedirectRule) {
    RawServer plain;  // only ever named as a redirect target
    const std::string a = "https://127.0.0.1:" + std::to_string(a_.port());
    a_.route("/m", body("manifest from a"));
    b_.route("/m", body("manifest from b"));
    a_.route("/other-port", redirect(302, b_.url("/m")));
    a_.route("/other-host", redirect(302, "https://localhost:" + std::to_string(a_.port()) + "/m"));
    a_.route("/relative", redirect(302, "/m"));
    // A location that starts with two slashes takes https from the current address but brings its
    // own host. Read as a plain path it would wrongly pass as the same host.
    a_.route("/scheme-relative", redirect(302, "//localhost:" + std::to_string(b_.port()) + "/m"));
    // Without a leading slash the location is resolved against the directory of "/temporary",
    // which gives "/m".
    a_.route("/temporary", redirect(307, "m"));
    // The host is the same here and only the scheme differs; the refusal shares its sentence with
    // the other-host case.
    a_.route("/ftp", redirect(302, "ftp://127.0.0.1/m"));
    a_.route("/script", redirect(302, "javascript:alert(1)"));
    a_.route("/down", redirect(301, plain.url("/m")));
    // Two redirects, "/two" to "/hop" and "/hop" to b_, are the most that are followed. The second
    // one also changes the port.
    a_.route("/two", redirect(302, "/hop"));
    a_.route("/hop", redirect(302, b_.url("/m")));
    // The chain is "/three", "/r1", "/r2", "/m". The third redirect is refused even though its
    // target would have answered with a body.
    a_.route("/three", redirect(302, "/r1"));
    a_.route("/r1", redirect(302, "/r2"));
    a_.route("/r2", redirect(302, "/m"));
    a_.route("/loop", redirect(302, "/loop"));
    a_.route("/no-location", redirect(302, ""));
    a_.route("/gone", kf_test::reply(404, "Not Found", "<html>gone</html>"));
    a_.route("/teapot", kf_test::reply(418, "I'm a teapot"));

    // A null body marks a case that must fail, and only then is error compared; in the other rows
    // it just fills the place.
    struct Case {
        const char* path;
        const char* body;  // expected body, or nullptr
        const char* error;
    };
    const std::vector<Case> cases = {
        {"/m", "manifest from a", ""},
        {"/other-port", "manifest from b", ""},
        {"/relative", "manifest from a", ""},
        {"/temporary", "manifest from a", ""},
        {"/two", "manifest from b", ""},
        {"/other-host", nullptr, "HTTP Error 302: redirect to another host refused"},
        {"/scheme-relative", nullptr, "HTTP Error 302: redirect to another host refused"},
        {"/ftp", nullptr, "HTTP Error 302: redirect to another host refused"},
        {"/script", nullptr, "HTTP Error 302: redirect to another host refused"},
        {"/down", nullptr, "HTTP Error 301: redirect from https to http refused"},
        {"/three", nullptr, "HTTP Error 302: too many redirects"},
        {"/loop", nullptr, "HTTP Error 302: too many redirects"},
        {"/no-location", nullptr, "HTTP Error 302: Found"},
        {"/gone", nullptr, "HTTP Error 404: Not Found"},
        {"/teapot", nullptr, "HTTP Error 418: I'm a teapot"},
        {"/unknown", nullptr, "HTTP Error 404: Not Found"},
    };
    for (const Case& c : cases) {
        const update::UpdateFetch f = get(a + c.path);
        if (c.body) {
            EXPECT_TRUE(f.ok()) << c.path << ": " << f.error.toStdString();
            EXPECT_EQ(f.body.toStdString(), c.body) << c.path;
        } else {
            // The whole text is compared, so the status code of the refused redirect counts too:
            // 301 for "/down", 302 for the others.
            EXPECT_EQ(f.error.toStdString(), c.error) << c.path;
            EXPECT_TRUE(f.body.isEmpty()) << c.path;
        }
    }
    EXPECT_EQ(plain.connections(), 0);  // a refused target is never contacted

    // Every request, first ones and followed ones, on both servers.
    const std::string agent = "User-Agent: KronoFrame-Updater/1.2.8 (Linux)";
    std::vector<std::string> heads = a_.requests();
    for (const std::string& h : b_.requests()) heads.push_back(h);
    // Nothing here asks b_ directly, so its requests all come from followed redirects, one by
    // "/other-port" and one by "/two". Without this check the loop below could pass with no
    // followed request in the list.
    ASSERT_GT(b_.requests().size(), 1u);
    for (const std::string& h : heads) EXPECT_NE(h.find(agent), std::string::npos) << h;
}

TEST_F(OpenerTest, PlainHttpMayBecomeHttpsOnTheSameHost) {
    a_.route("/m", body("over https"));
    // The reply is canned text, so it needs the port of a_, which SetUp has already started. Going
    // up from http to https is allowed although the scheme changes.
    RawServer up("HTTP/1.1 301 Moved Permanently\r\nLocation: https://127.0.0.1:" + std::to_string(a_.port()) +
                 "/m\r\nContent-Length: 0\r\n\r\n");
    const update::UpdateFetch f = get(up.url("/manifest"));
    EXPECT_TRUE(f.ok()) << f.error.toStdString();
    EXPECT_EQ(f.body.toStdString(), "over https");

    // Host names that differ only in case are one host.
    RawServer target("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    RawServer cased("HTTP/1.1 302 Found\r\nLocation: http://LOCALHOST:" + std::to_string(target.port()) +
                    "/m\r\nContent-Length: 0\r\n\r\n");
    // The request names "localhost" and the redirect "LOCALHOST", so a comparison that minded case
    // would refuse it as another host.
    const update::UpdateFetch g = get("http://localhost:" + std::to_string(cased.port()) + "/m");
    EXPECT_TRUE(g.ok()) << g.error.toStdString();
    EXPECT_EQ(g.body.toStdString(), "ok");
}

TEST_F(OpenerTest, ReadsNoMoreThanTheLimit) {
    // 300000 bytes is more than the default limit of 262144. The surplus is cut off without an
    // error: the fetch is still ok and the body is exactly as long as the limit.
    a_.route("/big", body(std::string(300000, 'x')));
    a_.route("/small", body("abc"));
    struct Case {
        const char* path;
        std::int64_t limit;
        std::size_t size;
    };
    // The row with limit 3 for the three bytes of "abc" is the boundary, where the body just fits;
    // the last row shows that a short body is not padded or held back.
    for (const Case c : {Case{"/big", 262144, 262144}, Case{"/big", 1, 1}, Case{"/small", 3, 3},
                         Case{"/small", 262144, 3}}) {
        const update::UpdateFetch f = get(a_.url(c.path), c.limit);
        EXPECT_TRUE(f.ok()) << c.path << ": " << f.error.toStdString();
        EXPECT_EQ(std::size_t(f.body.size()), c.size) << c.path << " " << c.limit;
    }
}

TEST_F(OpenerTest, CertificatesAreChecked) {
    a_.route("/m", body("manifest"));
    {
        // Takes the variable away for this block only. The fixture's value returns at the closing
        // brace, and the checks after it depend on that.
        EnvGuard no_ca("KRONOFRAME_UPDATE_CA_TEST", std::nullopt);
        const update::UpdateFetch f = get(a_.url("/m"));
        EXPECT_FALSE(f.ok());
        EXPECT_TRUE(f.body.isEmpty());
        EXPECT_EQ(f.error, stamp_engine::transport_sentence(CURLE_PEER_FAILED_VERIFICATION));
    }
    {
        // In the shipped program the trust hook is inert.
        stamp_engine::detail::set_frozen_for_test(true);
        // The variable still names the CA file here, so the failure shows that it is ignored in
        // this state.
        const update::UpdateFetch f = get(a_.url("/m"));
        // Put back at once, because the last fetch needs the hook to work again.
        stamp_engine::detail::set_frozen_for_test(false);
        EXPECT_FALSE(f.ok());
    }
    // The same route succeeds with the CA file in force, so the two failures above come from
    // missing trust and not from the server.
    EXPECT_TRUE(get(a_.url("/m")).ok());
}

// A transport that fails is told in words ("The secure connection could
// not be set up..."), never in libcurl's or OpenSSL's ("SSL_connect:
// SSL_ERROR_SYSCALL", "wrong version number", "Failed to connect"), which
// go to the stamping log for the diagnostic log.
TEST_F(OpenerTest, TransportFailuresAreToldInWords) {
    // The server lives only for the block below. Its port number outlives it and then stands for
    // an address where nobody listens.
    int closed_port = 0;
    {
        RawServer gone;
        closed_port = gone.port();
    }
    TlsServer plain(std::chrono::seconds(60), kf_test::Transport::plain_http);
    plain.route("/m", body("manifest"));
    plain.start();
    a_.route("/m", body("manifest"));
    // The field as is the curl code whose sentence the user must see; logged is a piece of the
    // library's raw wording that must turn up in the log instead.
    struct Case {
        const char* name;
        std::string url;
        bool trust;
        CURLcode as;
        const char* logged;
    };
    const Case cases[] = {
        {"nobody listening", "https://127.0.0.1:" + std::to_string(closed_port) + "/m", true, CURLE_COULDNT_CONNECT,
         "Failed to connect"},
        {"plain HTTP where TLS belongs", "https://127.0.0.1:" + std::to_string(plain.port()) + "/m", true,
         CURLE_SSL_CONNECT_ERROR, "SSL"},
        {"a certificate nobody vouches for", a_.url("/m"), false, CURLE_PEER_FAILED_VERIFICATION,
         "SSL certificate problem"},
    };
    const QString log_path = stamp_engine::data_dir() + QStringLiteral("/stamp.log");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without a log, so whatever is found in it below was written by this
        // case's fetch.
        QFile::remove(log_path);
        // Empty in the cases that keep their trust. When filled, it lasts to the end of this
        // round, and the fixture's value then returns.
        std::optional<EnvGuard> no_ca;
        if (!c.trust) no_ca.emplace("KRONOFRAME_UPDATE_CA_TEST", std::nullopt);
        const update::UpdateFetch f = get(c.url);
        EXPECT_FALSE(f.ok());
        EXPECT_EQ(f.error, stamp_engine::transport_sentence(c.as));
        // Fragments typical of library wording; none may leak into the sentence shown to the user.
        for (const char* raw : {"SSL_", "error:", "Failed to connect", "curl", "0x"})
            EXPECT_FALSE(f.error.contains(QString::fromUtf8(raw))) << raw;
        // A log that was not written reads as empty text, so the checks below fail with a message.
        const QString log = [&] {
            QFile file(log_path);
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        }();
        EXPECT_TRUE(log.contains(QStringLiteral("the update server (") + Q(c.url) + QStringLiteral("): said: ")))
            << log.toStdString();
        EXPECT_TRUE(log.contains(QString::fromUtf8(c.logged))) << log.toStdString();
    }
}

TEST_F(OpenerTest, NetworkFailuresAreResultsNotExceptions) {
    RawServer silent;
    int closed_port = 0;
    {
        RawServer gone;
        closed_port = gone.port();
    }
    const update::UpdateFetch refused = get("http://127.0.0.1:" + std::to_string(closed_port) + "/m");
    EXPECT_FALSE(refused.ok());
    EXPECT_FALSE(refused.error.isEmpty());

    // The sentence speaks in whole seconds, so a time-out of 0.3 is told as "1 second", in the
    // singular.
    const update::UpdateFetch timed_out = get(silent.url("/m"), 262144, 0.3);
    EXPECT_EQ(timed_out.error.toStdString(), "The update server sent nothing for 1 second.");

    const update::UpdateFetch unreadable = get("this is no address");
    EXPECT_FALSE(unreadable.ok());
    EXPECT_FALSE(unreadable.error.isEmpty());

    // The event comes 200 milliseconds into a fetch whose step time-out is 8 seconds and whose
    // limit is 30, so neither of those can be what ends it.
    stamp_engine::CancelEvent cancel;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancel.set();
    });
    const update::UpdateFetch cancelled =
        update::open_update_url(Q(silent.url("/m")), 8, std::chrono::seconds(30), 262144, &cancel);
    stopper.join();
    // A cancelled fetch carries no error text. Callers have to look at cancelled and cannot tell
    // it from the error alone.
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_TRUE(cancelled.error.isEmpty());
}

// A server that keeps every wait short but never finishes: the fetch ends
// at its whole limit, which the hops of a redirect share, with a sentence
// of its own.
TEST_F(OpenerTest, ASlowServerEndsTheFetchAtItsLimit) {
    // Ten bytes sent one at a time, a second apart, take far longer than the limit of 2 seconds,
    // yet no single wait comes near the step time-out of 8.
    HttpReply trickle = body(std::string(10, 'm'));
    trickle.piece = 1;
    trickle.gap = std::chrono::milliseconds(1000);
    a_.route("/trickle", trickle);
    // Each hop alone is well inside the limit; together they are not.
    HttpReply slow_hop = redirect(302, "/slow-end");
    slow_hop.body = "moved";
    // Two stalls of 1.5 seconds add up to 3, past the limit of 2. If the clock started anew at
    // each hop, this fetch would succeed.
    slow_hop.stall = std::chrono::milliseconds(1500);
    HttpReply slow_end = body("manifest");
    slow_end.stall = std::chrono::milliseconds(1500);
    a_.route("/slow-hop", slow_hop);
    a_.route("/slow-end", slow_end);

    for (const char* path : {"/trickle", "/slow-hop"}) {
        SCOPED_TRACE(path);
        const update::UpdateFetch f = get(a_.url(path), 262144, 8, std::chrono::seconds(2));
        EXPECT_EQ(f.error.toStdString(), "the transfer did not end within 2 seconds");
        // This flag sets the end by the limit apart from a cancel. The body is empty too, although
        // "/trickle" had begun to arrive: a partial manifest is not handed out.
        EXPECT_TRUE(f.out_of_time);
        EXPECT_FALSE(f.cancelled);
        EXPECT_TRUE(f.body.isEmpty());
    }
}

// The status errors and redirect refusals reached the status line and the
// boxes as they are ("HTTP Error 404: Not Found"); the window says them in
// words, with the status code, and every other text is already a sentence.
TEST(ShownError, StatusErrorsAreSaidInWords) {
    const QString later = QStringLiteral(" Try again later.");
    struct Case {
        const char* error;
        QString shown;
    };
    // Besides the usual form, the rows cover a status with no colon and reason after it, and a
    // text that merely begins like a status error, "HTTP Errors are not this", which must come
    // back unchanged.
    const Case cases[] = {
        {"HTTP Error 404: Not Found", QStringLiteral("The update server answered with an error (HTTP 404).") + later},
        {"HTTP Error 503", QStringLiteral("The update server answered with an error (HTTP 503).") + later},
        {"HTTP Error 418: I'm a teapot", QStringLiteral("The update server answered with an error (HTTP 418).") + later},
        {"HTTP Error 302: redirect to another host refused",
         QStringLiteral("The update server sent Krono Frame on to another server, which it does not follow (HTTP "
                        "302).") + later},
        {"HTTP Error 301: redirect from https to http refused",
         QStringLiteral("The update server sent Krono Frame on to an address without a secure connection, which it "
                        "does not follow (HTTP 301).") + later},
        {"HTTP Error 302: too many redirects",
         QStringLiteral("The update server passed the request on too many times (HTTP 302).") + later},
        {"The update server sent nothing for 8 seconds.", QStringLiteral("The update server sent nothing for 8 seconds.")},
        {"Update refused: the manifest is not signed", QStringLiteral("Update refused: the manifest is not signed")},
        {"the transfer did not end within 30 seconds", QStringLiteral("the transfer did not end within 30 seconds")},
        {"HTTP Errors are not this", QStringLiteral("HTTP Errors are not this")},
    };
    for (const Case& c : cases) EXPECT_EQ(update::shown_error(QString::fromUtf8(c.error)), c.shown) << c.error;
}

TEST(UpdateUrlTest, HookNamesOnlyThisMachine) {
    struct Case {
        const char* hook;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"", false},
        {"http://127.0.0.1:8123/kronoframe/update_linux.json", true},
        {"https://localhost:9/m.json", true},
        {"http://LocalHost/m.json", true},
        {"http://[::1]:8080/m.json", true},
        {"http://example.com/m.json", false},
        {"http://127.0.0.1.evil.example/m.json", false},
        {"http://localhost@evil.example/m.json", false},
        {"http://evil.example#@localhost/m.json", false},
        {"localhost:8080/m.json", false},
        {"not an address", false},
    };
    for (const Case& c : cases) {
        EnvGuard hook("KRONOFRAME_UPDATE_URL_TEST", std::string(c.hook));
        EXPECT_EQ(update::_effective_update_url(), c.taken ? QString::fromUtf8(c.hook) : update::UPDATE_URL_DEFAULT)
            << c.hook;
    }
    // An address of the kind accepted above, so that the frozen state alone can be the reason it
    // is ignored.
    EnvGuard hook("KRONOFRAME_UPDATE_URL_TEST", std::string("http://127.0.0.1:8123/m.json"));
    stamp_engine::detail::set_frozen_for_test(true);
    EXPECT_EQ(update::_effective_update_url(), update::UPDATE_URL_DEFAULT);
    stamp_engine::detail::set_frozen_for_test(false);
    // The opener itself accepts a first address in plain http, as other tests here show, so the
    // secure start rests on this constant.
    EXPECT_TRUE(update::UPDATE_URL_DEFAULT.startsWith(QStringLiteral("https://")));
}

// Runs body on a QThread of its own and waits for it.
void on_thread(const std::function<void(QThread*)>& body, const std::function<void(QThread*)>& meanwhile = {}) {
    // The thread's body captures this by reference. It is filled in after create and before start,
    // so the body finds the pointer set when it runs.
    QThread* self = nullptr;
    std::unique_ptr<QThread> t(QThread::create([&] { body(self); }));
    self = t.get();
    t->start();
    // Runs on the calling thread while the body is at work, which lets a test interrupt it from
    // outside.
    if (meanwhile) meanwhile(t.get());
    ASSERT_TRUE(t->wait(10000));
}

TEST(InterruptibleTest, ValueFailureAndStop) {
    on_thread([](QThread* self) { EXPECT_EQ(update::_interruptible(self, [] { return 42; }), 42); });

    on_thread([](QThread* self) {
        // The call runs away from this thread, yet its exception must arrive here with its type
        // and text kept. A return without a throw is reported as a failure.
        try {
            (void)update::_interruptible(self, []() -> int { throw std::runtime_error("no route to host"); });
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "no route to host");
        }
    });

    // A stop while the call blocks: nothing comes back, and the caller does
    // not wait for the call, which is let go afterwards.
    auto release = std::make_shared<std::atomic<bool>>(false);
    // Both flags are shared and captured by value because the abandoned call may still be running
    // when this test has returned; references to locals would then dangle.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    // Starts with a value, so an empty result at the end shows that the interrupted call returned
    // nothing, and not that the assignment was skipped.
    std::optional<int> got = 7;
    bool returned_before_the_call_ended = false;
    on_thread(
        [&](QThread* self) {
            got = update::_interruptible(self, [release, ended] {
                while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                *ended = true;
                return 1;
            });
            // The call can end only after release is set, which happens once on_thread is back. So
            // ended is still false here if the caller was let go early; a caller that waited for
            // the call would run into the ten-second wait.
            returned_before_the_call_ended = !*ended;
        },
        [](QThread* t) {
            // Gives the call time to start blocking, so that the stop meets it midway.
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            t->requestInterruption();
        });
    *release = true;
    // Both locals were written on the other thread; on_thread has waited for that thread to
    // finish, so they can be read here without a lock.
    EXPECT_FALSE(got.has_value());
    EXPECT_TRUE(returned_before_the_call_ended);
}

}  // namespace
