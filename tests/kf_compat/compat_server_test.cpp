// test-labels: unit
// The exchange with the check server against a loopback server on a port
// the system picks: the request as sent, what each kind of reply means for
// still_wanted and send, and the addresses that are never spoken to.
#include "kf_compat/compat_server.h"

#include "kf_compat/compat_env.h"

#include "compat_fixture.h"
#include "stamp_engine/foundation/folders.h"
#include "support/tls_server.h"
#include "update/update_log.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <chrono>

namespace {

using kf_compat::Record;
using kf_test::HttpReply;
using kf_test::TlsServer;
using kf_test::Transport;

// The route each test server answers on. It is also the path that the address built into the
// program must end with, which a test below checks.
constexpr const char* PATH = "/api/kf/check.php";

QString L(const char* s) { return QString::fromUtf8(s); }

// Despite its name it serves any status: the body is sent as JSON either way, so a test can pair a
// good body with a bad status and see which of the two decides.
HttpReply ok_json(std::string body, int status = 200) {
    HttpReply r;
    r.status = status;
    r.reason = status == 200 ? "OK" : "Other";
    r.headers = {{"Content-Type", "application/json"}};
    r.body = std::move(body);
    return r;
}

// The accented letter is given as its two UTF-8 bytes, to show how text outside ASCII is written
// in the message.
Record check_record() {
    Record r = Record::object();
    r["version"] = "1.2.8";
    r["ok"] = true;
    r["cpu"] = "Caf\xC3\xA9";
    return r;
}

class CompatServerTest : public kf_test::CompatTest {
protected:
    // A plain loopback server named by the test hook.
    void serve(const HttpReply& reply) {
        // Assigning the new guard straight over the old one would build the new one first and then
        // destroy the old, whose restore would wipe out the new address.
        hook_.reset();  // the old guard restores the variable when it goes
        server_ = std::make_unique<TlsServer>(std::chrono::seconds(60), Transport::plain_http);
        server_->route(PATH, reply);
        server_->start();
        hook_ = std::make_unique<kf_test::EnvGuard>("KRONOFRAME_COMPAT_URL_TEST", server_->url(PATH));
    }
    bool off_file() const { return QFileInfo::exists(data_file("no_compat_check")); }

    // The order matters at the end of a test: members go in reverse, so the variable is restored
    // before the server it names is gone.
    std::unique_ptr<TlsServer> server_;
    std::unique_ptr<kf_test::EnvGuard> hook_;
};

TEST_F(CompatServerTest, TheTwoMessagesAsSent) {
    serve(ok_json(R"({"ok": true})"));
    // The question goes first and the record second; the bodies below are read in that order.
    EXPECT_EQ(kf_compat::still_wanted(), true);
    EXPECT_TRUE(kf_compat::send(check_record()));
    const auto heads = server_->requests();
    const auto bodies = server_->bodies();
    ASSERT_EQ(bodies.size(), 2u);
    const std::string key = kf_compat::COMPAT_KEY.toStdString();
    const std::string machine = kf_compat::detail::machine().left(20).toStdString();
    // The bodies are compared byte for byte, with a space after each colon and comma and the key
    // in front. The question carries at most 20 characters of the processor type.
    EXPECT_EQ(bodies[0], R"({"key": ")" + key + R"(", "ask": ")" + machine + R"("})");
    EXPECT_EQ(bodies[1], R"({"key": ")" + key + R"(", "check": {"version": "1.2.8", "ok": true, "cpu": "Caf\u00e9"}})");
    for (const std::string& head : heads) {
        EXPECT_TRUE(head.starts_with(std::string("POST ") + PATH + " HTTP/1.1\r\n")) << head;
        EXPECT_NE(head.find("\r\nContent-Type: application/json"), std::string::npos) << head;
        EXPECT_NE(head.find("\r\nUser-Agent: KronoFrame-Check/1"), std::string::npos) << head;
    }
    // The length counts the bytes of the body as sent, after the escaping.
    EXPECT_NE(heads[1].find("\r\nContent-Length: " + std::to_string(bodies[1].size())), std::string::npos);
    EXPECT_FALSE(off_file());
}

TEST_F(CompatServerTest, AskCutsTheProcessorTypeAtTwentyCharacters) {
    // A short type goes unchanged, 25 characters are cut to 20, and an empty one still gives the
    // ask entry.
    EXPECT_EQ(kf_compat::detail::ask_payload(L("aarch64"))["ask"], "aarch64");
    EXPECT_EQ(kf_compat::detail::ask_payload(QString(25, QLatin1Char('m')))["ask"], std::string(20, 'm'));
    EXPECT_EQ(kf_compat::detail::ask_payload(QString())["ask"], "");
}

// The client tag is the same public value in every copy: it goes first in
// every message and is no secret to hide, but it must have the form the
// server expects, and the address must be the server's https one.
TEST_F(CompatServerTest, KeyAndAddressAreTheBuildSettingsPublicForms) {
    EXPECT_TRUE(QRegularExpression(L("^[0-9a-f]{32}$")).match(kf_compat::COMPAT_KEY).hasMatch());
    EXPECT_TRUE(kf_compat::COMPAT_URL.startsWith(L("https://")));
    EXPECT_TRUE(kf_compat::COMPAT_URL.endsWith(L("/api/kf/check.php")));
    // A key already in the message is kept, and it still comes first.
    Record p = Record::object();
    p["key"] = "replaced";
    p["ask"] = "x";
    EXPECT_EQ(kf_compat::detail::message_body(p), R"({"key": "replaced", "ask": "x"})");
}

TEST_F(CompatServerTest, ReplyMatrix) {
    // The replies are tried on both calls, because the two read them differently. An empty wanted
    // means no usable answer, which is not the same as false, where the server asks for no more
    // checks. The last two fields say whether the file that turns the check off exists after each
    // call.
    struct Case {
        const char* name;
        HttpReply reply;
        std::optional<bool> wanted;  // still_wanted
        bool sent;                   // send
        bool off_after_ask;
        bool off_after_send;
    };
    // Valid JSON that says ok, so its size is the only reason to turn it down.
    HttpReply big = ok_json("{\"ok\": true, \"pad\": \"" + std::string(5000, 'x') + "\"}");
    // The body says ok as well, so a caller that looked at the body and not at the status would
    // accept it.
    HttpReply redirect;
    redirect.status = 302;
    redirect.reason = "Found";
    redirect.headers = {{"Location", "/elsewhere"}};
    redirect.body = R"({"ok": true})";
    // ok is judged as true or false in the loose sense: 0 fails, while 1 and "yes" pass. A stop
    // without ok counts after send but not after the question. With status 500 even a stop is
    // ignored, and no file is written.
    const std::vector<Case> cases = {
        {"ok", ok_json(R"({"ok": true})"), true, true, false, false},
        {"ok and stop", ok_json(R"({"ok": true, "stop": true})"), false, true, true, true},
        {"stop without ok", ok_json(R"({"stop": true})"), std::nullopt, false, false, true},
        {"empty object", ok_json("{}"), std::nullopt, false, false, false},
        {"list", ok_json("[1]"), std::nullopt, false, false, false},
        {"null", ok_json("null"), std::nullopt, false, false, false},
        {"text", ok_json("\"ok\""), std::nullopt, false, false, false},
        {"ok 0", ok_json(R"({"ok": 0})"), std::nullopt, false, false, false},
        {"ok 1", ok_json(R"({"ok": 1})"), true, true, false, false},
        {"ok as text", ok_json(R"({"ok": "yes"})"), true, true, false, false},
        {"stop false", ok_json(R"({"ok": true, "stop": false})"), true, true, false, false},
        {"status 500", ok_json(R"({"ok": true, "stop": true})", 500), std::nullopt, false, false, false},
        {"empty body", ok_json(""), std::nullopt, false, false, false},
        {"byte-order mark", ok_json("\xEF\xBB\xBF{\"ok\": true}"), std::nullopt, false, false, false},
        {"invalid UTF-8", ok_json("{\"ok\": true, \"x\": \"\xFF\"}"), std::nullopt, false, false, false},
        {"5000 bytes", big, std::nullopt, false, false, false},
        // A redirect is not followed: the record never goes anywhere else.
        {"redirect", redirect, std::nullopt, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed before each of the two calls, so that a file written by one is not taken for the
        // work of the other.
        QFile::remove(data_file("no_compat_check"));
        serve(c.reply);
        // The target of the redirect would answer ok and stop. Following it would change the
        // results and write the file, so it could not go unnoticed.
        server_->route("/elsewhere", ok_json(R"({"ok": true, "stop": true})"));
        EXPECT_EQ(kf_compat::still_wanted(), c.wanted);
        EXPECT_EQ(off_file(), c.off_after_ask);
        QFile::remove(data_file("no_compat_check"));
        EXPECT_EQ(kf_compat::send(check_record()), c.sent);
        EXPECT_EQ(off_file(), c.off_after_send);
        for (const std::string& head : server_->requests())
            EXPECT_TRUE(head.starts_with(std::string("POST ") + PATH + " ")) << head;
        // One connection for each call: a reply that is turned down is not followed by a second
        // try.
        EXPECT_EQ(server_->connections(), 2);
    }
}

TEST_F(CompatServerTest, SilentServerIsNoAnswer) {
    HttpReply slow = ok_json(R"({"ok": true})");
    // The reply is held back for 5 s while the caller waits 1 s. The bound of 4 s below is shorter
    // than the delay, so the test passes only if the caller gave up by itself.
    slow.stall = std::chrono::seconds(5);
    TlsServer server(std::chrono::seconds(30), Transport::plain_http);
    server.route(PATH, slow);
    server.start();
    const auto began = std::chrono::steady_clock::now();
    kf_compat::detail::PostOptions options;
    options.timeout_s = 1;
    // Needed because this server speaks plain http, which post_to otherwise refuses.
    options.plain_loopback = true;
    EXPECT_FALSE(kf_compat::detail::post_to(QString::fromStdString(server.url(PATH)), check_record(), options));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(4));
}

// A reply that comes a byte a second never lets a wait run out; the
// exchange's whole limit ends it, and the child goes on as with no answer.
// That end was once silent: the update log now tells it, as it tells the
// update check's.
TEST_F(CompatServerTest, ATrickledReplyIsNoAnswerOnceTheLimitPasses) {
    // The body has 9 characters, so at a byte a second it takes about 8 s or more, well past the
    // limit of 2 s set below, although each single wait is short.
    HttpReply trickle = ok_json(R"({"ok": 1})");
    trickle.piece = 1;
    trickle.gap = std::chrono::milliseconds(1000);
    TlsServer server(std::chrono::seconds(60), Transport::plain_http);
    server.route(PATH, trickle);
    server.start();
    kf_compat::detail::PostOptions options;
    options.plain_loopback = true;
    options.limit = std::chrono::seconds(2);
    EXPECT_EQ(kf_compat::detail::post_to(QString::fromStdString(server.url(PATH)), check_record(), options),
              std::nullopt);
    // Exactly one line: the end of the exchange is logged once and nothing else is. Only the end
    // of the line is compared, so what stands before the message is left open.
    const QStringList lines = kf_test::read_lines(update::update_log_path());
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith(L("  compat check: stopped after 2 seconds - the check server at ") +
                                  QString::fromStdString(server.url(PATH)) + L(" had not finished its answer")))
        << lines[0].toStdString();
}

TEST_F(CompatServerTest, HttpsWithTheServersCertificateChecked) {
    TlsServer server;
    server.route(PATH, ok_json(R"({"ok": true})"));
    server.start();
    const QString url = QString::fromStdString(server.url(PATH));
    kf_compat::detail::PostOptions trusted;
    // The test server's own certificate is accepted only because its authority is named here. The
    // second call, with default options, has to fail against the same server.
    trusted.ca_file = server.ca_file();
    const auto reply = kf_compat::detail::post_to(url, check_record(), trusted);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["ok"], true);
    // A certificate nobody vouches for is no server of ours.
    EXPECT_FALSE(kf_compat::detail::post_to(url, check_record(), {}));
}

TEST_F(CompatServerTest, PlainHttpIsNeverSpokenOutsideTheLoopbackHook) {
    TlsServer server(std::chrono::seconds(30), Transport::plain_http);
    server.route(PATH, ok_json(R"({"ok": true})"));
    server.start();
    const QString url = QString::fromStdString(server.url(PATH));
    // Without the hook's allowance plain http is refused before any traffic.
    EXPECT_FALSE(kf_compat::detail::post_to(url, check_record(), {}));
    // The refusal must come before a connection is opened, not after an exchange that failed.
    EXPECT_EQ(server.connections(), 0);

    struct Case {
        const char* hook;
        bool hooked;
    };
    // The hook needs plain http and a host that is exactly the loopback address or localhost; a
    // port is optional. The two look-alike hosts only begin with those names, so a test for the
    // start of the text would let them in. Even https to the loopback address is refused.
    const std::vector<Case> cases = {
        {"http://127.0.0.1:8080/api", true},
        {"http://localhost/api", true},
        {"http://localhost.example.com/api", false},
        {"http://127.0.0.1.nip.io:1/", false},
        {"http://10.0.0.1:80/api", false},
        {"https://127.0.0.1:1/api", false},
        {"ftp://127.0.0.1/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hook);
        kf_test::EnvGuard hook("KRONOFRAME_COMPAT_URL_TEST", c.hook);
        // A hook that is not accepted is passed over without an error, and the built-in address is
        // used.
        EXPECT_EQ(kf_compat::_url(), c.hooked ? L(c.hook) : kf_compat::COMPAT_URL);
    }
    kf_test::EnvGuard none("KRONOFRAME_COMPAT_URL_TEST", std::nullopt);
    EXPECT_EQ(kf_compat::_url(), kf_compat::COMPAT_URL);
}

TEST_F(CompatServerTest, TheShippedProgramIgnoresTheLoopbackHook) {
    serve(ok_json(R"({"ok": true})"));
    // The setting lies outside this test object, so the address is read into a variable and the
    // setting put back before anything is compared.
    stamp_engine::detail::set_frozen_for_test(true);
    const QString url = kf_compat::_url();
    stamp_engine::detail::set_frozen_for_test(false);
    EXPECT_EQ(url, kf_compat::COMPAT_URL);
    // The hook works again once the setting is back, which shows that the setting, and not a
    // missing variable, caused the difference above.
    EXPECT_EQ(kf_compat::_url(), QString::fromStdString(server_->url(PATH)));
}

}  // namespace
