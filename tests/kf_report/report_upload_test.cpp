// test-labels: unit
// The problem report's wire format and upload: the multipart body byte for
// byte, and what send_report makes of each kind of answer from a loopback
// HTTPS server, of a redirect, of a plain-http address, of a server that is
// not there, not trusted or too slow.
#include "kf_report/report_upload.h"
#include "kf_report/selftest_server.h"
#include "stamp_engine/foundation/folders.h"

#include "support/test_support.h"
#include "support/tls_server.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::string_literals;

namespace {

using kf_report::FileParts;
using kf_report::Fields;
using kf_report::SendOptions;
using kf_report::SendResult;
using kf_test::EnvGuard;
using kf_test::HttpReply;
using kf_test::TlsServer;

QString L(const char* s) { return QString::fromUtf8(s); }

// The parts go out in this order. The description holds characters outside ASCII on purpose: in
// the body the u-umlaut must become the two bytes c3 bc and the emoji the four bytes f0 9f 98 80.
const Fields FIELDS = {{L("key"), L("0123")}, {L("app"), L("Krono Frame")}, {L("description"), L("Z\u00fcrich \U0001F600")}};
// The log's content has its own CRLF, which must pass through unchanged although CRLF also ends a
// part. The picture's length 6 is given explicitly because its fifth byte is NUL: built from the
// bare pointer, the array would stop after four bytes.
const FileParts FILES = {
    {L("log"), {L("diagnostic_log.txt"), QByteArray("a\r\nb"), L("text/plain")}},
    {L("screenshot"), {L("screenshot.png"), QByteArray("\x89PNG\0\xff", 6), L("image/png")}}};

TEST(Multipart, GoldenBody) {
    // The s suffix at the end applies to the whole joined literal and keeps the NUL inside the
    // picture part. Without it the string would be built from a char pointer and end there.
    const std::string expected =
        "------KronoFrameabc\r\n"
        "Content-Disposition: form-data; name=\"key\"\r\n"
        "\r\n"
        "0123\r\n"
        "------KronoFrameabc\r\n"
        "Content-Disposition: form-data; name=\"app\"\r\n"
        "\r\n"
        "Krono Frame\r\n"
        "------KronoFrameabc\r\n"
        "Content-Disposition: form-data; name=\"description\"\r\n"
        "\r\n"
        "Z\xc3\xbcrich \xf0\x9f\x98\x80\r\n"
        "------KronoFrameabc\r\n"
        "Content-Disposition: form-data; name=\"log\"; filename=\"diagnostic_log.txt\"\r\n"
        "Content-Type: text/plain\r\n"
        "\r\n"
        "a\r\nb\r\n"
        "------KronoFrameabc\r\n"
        "Content-Disposition: form-data; name=\"screenshot\"; filename=\"screenshot.png\"\r\n"
        "Content-Type: image/png\r\n"
        "\r\n"
        "\x89PNG\0\xff\r\n"
        "------KronoFrameabc--\r\n"s;
    // The boundary is passed without the delimiter's own two dashes: four dashes here become six
    // in front of each part, and the closing delimiter has two more after it.
    EXPECT_EQ(kf_report::detail::multipart_body(FIELDS, FILES, L("----KronoFrameabc")).toStdString(), expected);
    // Nothing included: the text parts, then the closing delimiter at once.
    EXPECT_EQ(kf_report::detail::multipart_body({{L("a"), L("")}}, {}, L("B")).toStdString(),
              "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n\r\n--B--\r\n"s);
}

// The boundary is cut out of the returned content type and given to multipart_body. Getting body1
// back shows that header and body name the same boundary, and that nothing but the boundary varies
// between two calls.
TEST(Multipart, EveryBodyHasItsOwnRandomBoundary) {
    const auto [body1, type1] = kf_report::_multipart(FIELDS, FILES);
    const auto [body2, type2] = kf_report::_multipart(FIELDS, FILES);
    const QRegularExpression form(L("^multipart/form-data; boundary=(----KronoFrame[0-9a-f]{32})$"));
    const auto m1 = form.match(type1);
    const auto m2 = form.match(type2);
    ASSERT_TRUE(m1.hasMatch()) << type1.toStdString();
    ASSERT_TRUE(m2.hasMatch()) << type2.toStdString();
    EXPECT_NE(m1.captured(1), m2.captured(1));
    EXPECT_EQ(body1, kf_report::detail::multipart_body(FIELDS, FILES, m1.captured(1)));
}

// Runs a TLS server per test and points KRONOFRAME_REPORT_CA at its CA file, so that send_report
// accepts its certificate. The guard is held by pointer so that a test can end the setting early,
// as UntrustedServerIsNoConnection does. It is declared after the server and therefore goes first
// at the end of a test.
class SendReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_.start();
        ca_ = std::make_unique<EnvGuard>("KRONOFRAME_REPORT_CA", server_.ca_file().toStdString());
    }
    // Sends the same fields and files each time, so a test differs only in what its route answers.
    // The timeout is in seconds.
    SendResult send(const std::string& path, double timeout = 10) {
        SendOptions o;
        o.url = QString::fromStdString(server_.url(path));
        o.timeout = timeout;
        return kf_report::send_report(FIELDS, FILES, o);
    }
    // From status 300 up the reason phrase is a nonsense word. A result such as "HTTP 500" can
    // then come only from the number, not from the server's wording.
    static HttpReply reply(int status, std::string body) {
        HttpReply r;
        r.status = status;
        r.reason = status < 300 ? "OK" : "Whatever";
        r.body = std::move(body);
        return r;
    }

    TlsServer server_;
    std::unique_ptr<EnvGuard> ca_;
};

// Below 300, success needs a JSON object whose ok is true or a number such as 1; a numeric id
// becomes text and a null files list an empty one. Otherwise the reason is the answer's error
// field, also turned into text (7 gives "7"), or a fallback. From 300 up ok does not count: the
// 429 case says true and still fails.
TEST_F(SendReportTest, AnswerToResult) {
    struct Case {
        int status;
        std::string body;
        SendResult want;
    };
    // Valid JSON that says yes, but with 9000 bytes of padding. The table expects "unreadable
    // answer", so an answer this long is not accepted even though nothing in it is malformed.
    const std::string long_ok = R"({"ok": true, "id": "KF-2", "pad": ")" + std::string(9000, 'x') + R"("})";
    const std::vector<Case> cases = {
        {200, R"({"ok": true, "id": "KF-1", "files": ["screenshot.png", "diagnostic_log.txt"]})",
         {true, L("KF-1"), {L("screenshot.png"), L("diagnostic_log.txt")}}},
        {201, R"({"ok": true})", {true, L(""), {}}},
        {200, R"({"ok": true, "id": 1234, "files": null})", {true, L("1234"), {}}},
        {200, R"({"ok": 1, "id": "n"})", {true, L("n"), {}}},
        {200, "", {false, L("the server did not accept it"), {}}},
        {200, R"({"ok": false, "error": "inbox_full"})", {false, L("inbox_full"), {}}},
        // A text is no yes, whatever it says.
        {200, R"({"ok": "false"})", {false, L("the server did not accept it"), {}}},
        {200, R"({"ok": "true", "id": "KF-3"})", {false, L("the server did not accept it"), {}}},
        // A 2xx answer that is no JSON object is the server's fault, not the
        // connection's.
        {200, "<html><body>Welcome</body></html>", {false, L("unreadable answer (HTTP 200)"), {}}},
        {200, "[1, 2]", {false, L("unreadable answer (HTTP 200)"), {}}},
        {200, long_ok, {false, L("unreadable answer (HTTP 200)"), {}}},
        {413, R"({"error": "too_large"})", {false, L("too_large"), {}}},
        {429, R"({"ok": true, "error": "too_many_reports"})", {false, L("too_many_reports"), {}}},
        {500, "<html>Internal error</html>", {false, L("HTTP 500"), {}}},
        {404, "", {false, L("HTTP 404"), {}}},
        {503, R"({"error": 7})", {false, L("7"), {}}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // Cuts the body to 60 characters so that a failure in the padded case does not print all
        // of its 9000 bytes.
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body.substr(0, 60));
        // A path per case, so a reply routed for an earlier case cannot answer a later one.
        const std::string path = "/case" + std::to_string(i);
        server_.route(path, reply(c.status, c.body));
        EXPECT_EQ(send(path), c.want);
    }
}

TEST_F(SendReportTest, RequestCarriesTheBodyAndItsHeaders) {
    server_.route("/r", reply(200, R"({"ok": true, "id": "A"})"));
    ASSERT_TRUE(send("/r").ok);
    // Must be an ASSERT: the next line reads element 0, which does not exist if no request
    // arrived.
    ASSERT_EQ(server_.requests().size(), 1u);
    const QString head = QString::fromStdString(server_.requests()[0]);
    EXPECT_TRUE(head.startsWith(L("POST /r HTTP/1.1\r\n"))) << head.toStdString();
    EXPECT_TRUE(head.contains(L("\r\nUser-Agent: KronoFrame-Report\r\n")));
    // With "Expect: 100-continue" a client holds the body back until the server sends an interim
    // answer. Header names ignore case, hence the case-insensitive search.
    EXPECT_FALSE(head.contains(L("Expect:"), Qt::CaseInsensitive));
    const QRegularExpression ctype(L("\r\nContent-Type: multipart/form-data; boundary=(----KronoFrame[0-9a-f]{32})\r\n"));
    const auto m = ctype.match(head);
    ASSERT_TRUE(m.hasMatch()) << head.toStdString();
    // The boundary is random, so the expected body is rebuilt with the one the header announced.
    // Equality then also proves that the body uses that boundary.
    const QByteArray body = kf_report::detail::multipart_body(FIELDS, FILES, m.captured(1));
    EXPECT_TRUE(head.contains(L("\r\nContent-Length: ") + QString::number(body.size())));
    EXPECT_EQ(server_.bodies()[0], body.toStdString());
}

// The target would answer with success and the id WRONG on the same trusted server. Following the
// redirect would therefore show both in the result and as a second request.
TEST_F(SendReportTest, RedirectIsNotFollowed) {
    HttpReply moved = reply(302, "");
    moved.headers = {{"Location", server_.url("/elsewhere")}};
    server_.route("/moved", moved);
    server_.route("/elsewhere", reply(200, R"({"ok": true, "id": "WRONG"})"));
    EXPECT_EQ(send("/moved"), (SendResult{false, L("HTTP 302"), {}}));
    ASSERT_EQ(server_.requests().size(), 1u);
}

TEST_F(SendReportTest, UntrustedServerIsNoConnection) {
    // Takes the CA setting away while the server keeps running with a good route, which leaves
    // trust as the one thing that can fail.
    ca_.reset();
    server_.route("/r", reply(200, R"({"ok": true, "id": "A"})"));
    EXPECT_EQ(send("/r"), (SendResult{false, L("no connection (SSLError)"), {}}));
}

TEST_F(SendReportTest, SlowServerTimesOut) {
    HttpReply slow = reply(200, R"({"ok": true, "id": "late"})");
    // Longer than the 1 second passed to send() below, but shorter than its default of 10, which
    // would outlast the stall.
    slow.stall = std::chrono::seconds(8);
    server_.route("/slow", slow);
    EXPECT_EQ(send("/slow", 1), (SendResult{false, L("no connection (TimeoutError)"), {}}));
}

// An answer that comes a byte a second never lets a wait run out; the
// upload's whole limit ends it.
TEST_F(SendReportTest, ATrickledAnswerEndsAtTheUploadsLimit) {
    HttpReply trickle = reply(200, R"({"ok": 1})");
    // One byte per piece and a second between pieces: the nine body bytes alone need about eight
    // seconds, well over the limit of 2.
    trickle.piece = 1;
    trickle.gap = std::chrono::milliseconds(1000);
    server_.route("/trickle", trickle);
    // Built by hand because send() has no parameter for the limit. The timeout keeps its default,
    // and the 2 set here is the number that appears in the message.
    SendOptions o;
    o.url = QString::fromStdString(server_.url("/trickle"));
    o.limit = std::chrono::seconds(2);
    EXPECT_EQ(kf_report::send_report(FIELDS, FILES, o),
              (SendResult{false, L("the upload did not finish within 2 seconds"), {}}));
}

TEST(SendReport, NothingListeningIsNoConnection) {
    // A port that was free a moment ago.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so bind() picks a free one and getsockname() reads it back. listen() is
    // not called, and after the close a connection to that port is refused.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    ::close(fd);
    SendOptions o;
    // The address is https so that the attempt reaches the connection and is not turned down
    // earlier as InsecureAddress. ntohs is needed because the socket address keeps the port in
    // network byte order.
    o.url = L("https://127.0.0.1:") + QString::number(ntohs(addr.sin_port)) + L("/r");
    EXPECT_EQ(kf_report::send_report(FIELDS, {}, o), (SendResult{false, L("no connection (ConnectionError)"), {}}));
}

// The report goes over https only; plain http is for the self-test's own
// server on this machine, or a development build's test address.
TEST(SendReport, PlainHttpOnlyToLoopbackWhenAllowed) {
    kf_report::detail::OneShotServer server;
    server.start();
    const QString port = QString::number(server.port());
    struct Case {
        QString url;
        bool loopback_http;
        QString reason;  // empty: goes through
    };
    const std::vector<Case> cases = {
        {L("http://127.0.0.1:") + port + L("/r"), false, L("no connection (InsecureAddress)")},
        {L("http://localhost:") + port + L("/r"), true, L("no connection (InsecureAddress)")},
        {L("ftp://127.0.0.1:") + port + L("/r"), true, L("no connection (BadAddress)")},
        {L("no address at all"), true, L("no connection (BadAddress)")},
        {L("http://127.0.0.1:") + port + L("/r"), true, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        SendOptions o;
        o.url = c.url;
        o.loopback_http = c.loopback_http;
        const SendResult r = kf_report::send_report(FIELDS, {}, o);
        if (c.reason.isEmpty()) {
            // The file name comes from the server's answer, not from the request, which carried no
            // files.
            EXPECT_EQ(r, (SendResult{true, L("KF-TEST-1"), {L("diagnostic_log.txt")}}));
        } else {
            EXPECT_EQ(r, (SendResult{false, c.reason, {}}));
            // Waits zero time: a refused address must have failed before any request reached the
            // server.
            EXPECT_FALSE(server.wait_served(0));
        }
    }
}

TEST(SendReport, TestAddressHookIsInertWhenFrozen) {
    kf_report::detail::OneShotServer server;
    server.start();
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/r";
    EnvGuard hook("KRONOFRAME_REPORT_URL_TEST", url);
    EXPECT_EQ(kf_report::detail::default_report_url(), QString::fromStdString(url));
    // Passes no options, so the address comes from the hook. That plain http gets through here
    // shows that the hook's address needs no loopback_http flag from the caller.
    EXPECT_TRUE(kf_report::send_report(FIELDS, {}).ok);
    // The variable is still set here, so the next check shows that it is ignored when frozen. Only
    // the address is compared and nothing is sent, which keeps the test off the real report
    // address.
    stamp_engine::detail::set_frozen_for_test(true);
    EXPECT_EQ(kf_report::detail::default_report_url(), kf_report::REPORT_URL);
    // The flag outlives this test, so it has to be put back. The check before it is an EXPECT,
    // which lets the test go on to this line even when it fails.
    stamp_engine::detail::set_frozen_for_test(false);
    EXPECT_TRUE(kf_report::REPORT_URL.startsWith(L("https://")));
    EXPECT_TRUE(kf_report::REPORT_URL.endsWith(L("/api/kf/report.php")));
    EXPECT_TRUE(QRegularExpression(L("^[0-9a-f]{48}$")).match(kf_report::REPORT_KEY).hasMatch());
}

}  // namespace
