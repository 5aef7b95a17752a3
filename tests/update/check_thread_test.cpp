// test-labels: unit
// One update check end to end against a loopback https server: each outcome
// (nothing newer, newer, mandatory, refused, failed) with what it writes to
// the update log, and the check thread's signal and its stop against a
// server that never answers.
#include "stamp_engine/foundation/folders.h"
#include "support/test_support.h"
#include "support/tls_server.h"
#include "update/check_thread.h"
#include "update/update_log.h"
#include "update_test_util.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using kf_test::EnvGuard;
using kf_test::HttpReply;
using nlohmann::json;
using update::UpdateCheckResult;

QString L(const char* s) { return QString::fromUtf8(s); }

// The two environment guards are declared last, so they are destroyed first, while the folder and
// the server whose paths they carry still exist. A new member that reads either path while it is
// torn down belongs after them.
class CheckTest : public ::testing::Test {
protected:
    // The guards are made here and not as plain members because their values come from dir_ and
    // server_. HOME has to be in place before a test asks for the log path, and the certificate
    // variable before the first check connects.
    void SetUp() override {
        home_ = std::make_unique<EnvGuard>("HOME", dir_.path().toStdString());
        ca_ = std::make_unique<EnvGuard>("KRONOFRAME_UPDATE_CA_TEST", server_.ca_file().toStdString());
        server_.start();
    }
    std::string manifest_url() const { return server_.url("/kronoframe/update_linux.json"); }
    // The manifest comes back unsigned, so a test can add or change fields and sign last, or serve
    // it without a signature. The digest (64 times 'b') and the size describe no real file; these
    // tests read the offer and never fetch the package.
    json offer(const char* version) const {
        return {{"version", version},
                {"url", server_.url("/kronoframe/KronoFrame.deb")},
                {"sha256", std::string(64, 'b')},
                {"size", 4096},
                {"notes", "Sharper stamps."}};
    }
    // The reason text is "Not Found" for every status but 200, so this helper fits 200 and 404
    // only. Each call sets the same route again, and the table loop relies on the newest reply
    // being the one served.
    void serve(const std::string& text, int status = 200) {
        server_.route("/kronoframe/update_linux.json", kf_test::reply(status, status == 200 ? "OK" : "Not Found", text));
    }
    // Runs the check in the calling thread, so no signal or event loop is involved. An empty url
    // means the fixture's manifest, and the running version is fixed at 1.2.8, which the expected
    // texts repeat. The result is optional, so callers assert it before they read it.
    std::optional<UpdateCheckResult> check(const QString& floor = {}, const std::string& url = {}) {
        return update::run_update_check(QThread::currentThread(), QString::fromStdString(url.empty() ? manifest_url() : url),
                                        L("1.2.8"), signer_.pub(), floor);
    }
    QStringList log_lines() const { return kf_test::read_lines(update::update_log_path()); }

    kf_test::TempDir dir_;
    kf_test::TlsServer server_;
    kf_test::Signer signer_;
    std::unique_ptr<EnvGuard> home_;
    std::unique_ptr<EnvGuard> ca_;
};

TEST_F(CheckTest, Outcomes) {
    // Each variant is a copy of the one before with one more field changed, and signing waits
    // until the table is built. Changing a field after signing would turn the case into a
    // signature refusal.
    json floor_same = offer("1.3.0");
    floor_same["released"] = "2026-03-01";
    floor_same["required"] = "1.2.8";
    json floor_above = floor_same;
    floor_above["required"] = "1.2.9";
    // The notes alone are 300000 characters, so the reader cuts the body short. What is left is
    // broken JSON, which is why a correctly signed manifest is expected to fail as "not valid
    // JSON".
    json huge = offer("1.3.0");
    huge["notes"] = std::string(300000, 'n');
    const std::string refused_from = "check: manifest REFUSED from " + manifest_url() + ": ";

    struct Case {
        const char* name;
        std::string body;
        QString floor;
        const char* error;     // "" when none
        bool rejected;
        const char* version;   // of the offered record, "" for none
        const char* required;  // "" for none
        std::string log;       // the line the check adds, "" for none
    };
    // The running version is 1.2.8 throughout. A required version of 1.2.8 is met and stays empty
    // in the result, while 1.2.9 is not met and is reported. With a mark of 1.4, the offer 1.3.0
    // is newer than 1.2.8 but below the mark, so it is refused; the offer 1.2.8 is not newer, so
    // the mark raises no error. The unsigned 1.0 is refused although it is older, so a missing
    // signature counts before the version does.
    const std::vector<Case> cases = {
        {"same version", signer_.sign(offer("1.2.8")).dump(), {}, "", false, "", "", ""},
        {"older version", signer_.sign(offer("1.2")).dump(), {}, "", false, "", "", ""},
        {"newer", signer_.sign(offer("1.3.0")).dump(), {}, "", false, "1.3.0", "",
         "check: signed manifest OK, 1.3.0 available (have 1.2.8)"},
        {"floor at the running version", signer_.sign(floor_same).dump(), {}, "", false, "1.3.0", "",
         "check: signed manifest OK, 1.3.0 available (have 1.2.8)"},
        {"floor above the running version", signer_.sign(floor_above).dump(), {}, "", false, "1.3.0", "1.2.9",
         "check: MANDATORY update - running 1.2.8 is below required 1.2.9"},
        {"newer but below the high-water mark", signer_.sign(offer("1.3.0")).dump(), L("1.4"),
         "Update refused: this is OLDER than an update this PC already started downloading (possible rollback "
         "attack)",
         true, "", "",
         refused_from + "this is OLDER than an update this PC already started downloading (possible rollback attack)"},
        {"not newer and below the mark", signer_.sign(offer("1.2.8")).dump(), L("1.4"), "", false, "", "", ""},
        {"unsigned older", offer("1.0").dump(), {}, "Update refused: the manifest is not signed", true, "", "",
         refused_from + "the manifest is not signed"},
        {"a login page", "<html><body>Please sign in</body></html>", {},
         "Update refused: the update manifest is not valid JSON", true, "", "",
         refused_from + "the update manifest is not valid JSON"},
        {"longer than the read limit", signer_.sign(huge).dump(), {},
         "Update refused: the update manifest is not valid JSON", true, "", "",
         refused_from + "the update manifest is not valid JSON"},
    };
    for (const Case& c : cases) {
        serve(c.body);
        // The log keeps growing from case to case, so each case is judged by the lines it adds and
        // not by the total.
        const qsizetype before = log_lines().size();
        const std::optional<UpdateCheckResult> r = check(c.floor);
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->error.toStdString(), c.error) << c.name;
        EXPECT_EQ(r->rejected, c.rejected) << c.name;
        EXPECT_EQ(r->manifest ? r->manifest->version.toStdString() : std::string(), c.version) << c.name;
        EXPECT_EQ(r->required.toStdString(), c.required) << c.name;
        const QStringList lines = log_lines();
        if (c.log.empty()) {
            EXPECT_EQ(lines.size(), before) << c.name;
        } else {
            // This stops the test on a mismatch, because last() below needs a list that is not
            // empty.
            ASSERT_EQ(lines.size(), before + 1) << c.name;
            // Only the end is compared, since the line starts with a time stamp that changes on
            // each run. The two spaces separate the stamp from the text, so the text must match
            // from its first character.
            EXPECT_TRUE(lines.last().endsWith(QStringLiteral("  ") + QString::fromStdString(c.log)))
                << c.name << ": " << lines.last().toStdString();
        }
    }
}

TEST_F(CheckTest, FailuresAreErrorsOnly) {
    int closed_port = 0;
    {
        // The server lives only inside these braces. It takes a port that was really free and
        // gives it up again, so the later connection finds nobody listening there.
        kf_test::RawServer gone;
        closed_port = gone.port();
    }
    // The redirect has to be refused for its host name alone. Were it followed, the connection to
    // port 1 would give some other error than the exact text expected below.
    server_.route("/away", kf_test::reply(302, "Found", {}, {{"Location", "https://localhost:1/m.json"}}));
    serve("", 404);
    struct Case {
        const char* name;
        std::string url;
        const char* error;  // exact, or "" for the transport's own words
    };
    const std::vector<Case> cases = {
        {"not found", manifest_url(), "HTTP Error 404: Not Found"},
        {"redirect to another host", server_.url("/away"), "HTTP Error 302: redirect to another host refused"},
        {"nobody listening", "https://127.0.0.1:" + std::to_string(closed_port) + "/m.json", ""},
    };
    for (const Case& c : cases) {
        const std::optional<UpdateCheckResult> r = check({}, c.url);
        ASSERT_TRUE(r) << c.name;
        EXPECT_FALSE(r->error.isEmpty()) << c.name;
        // The wording of a refused connection belongs to the network library, so that case only
        // has to give some text, which the check for a non-empty error already covers.
        if (*c.error) {
            EXPECT_EQ(r->error.toStdString(), c.error) << c.name;
        }
        // The flag separates a manifest that arrived and was turned down from one that never
        // arrived. Failures of the second kind also leave the log empty, as the last line of the
        // test confirms for all three cases.
        EXPECT_FALSE(r->rejected) << c.name;
        EXPECT_FALSE(r->manifest) << c.name;
    }
    EXPECT_TRUE(log_lines().isEmpty());
}

// A server that sends its manifest a byte a second keeps every wait short;
// only the check's whole limit ends it, with the sentence the window shows
// and a line in the update log.
TEST_F(CheckTest, ASlowServerStopsTheCheckAtItsLimit) {
    // The body is 10 bytes long, so at one byte a second it needs far longer than the 2 seconds
    // allowed. It carries no signature, which does not matter because it never arrives whole.
    HttpReply trickle = kf_test::reply(200, "OK", R"({"v": 1.3})");
    trickle.piece = 1;
    trickle.gap = std::chrono::milliseconds(1000);
    server_.route("/kronoframe/update_linux.json", trickle);
    // This calls the function directly because check() does not pass on a time limit. The 2
    // seconds given here reappear in both the error text and the log line.
    const std::optional<UpdateCheckResult> r = update::run_update_check(
        QThread::currentThread(), QString::fromStdString(manifest_url()), L("1.2.8"), signer_.pub(), {},
        std::chrono::seconds(2));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->error, L("The update server did not finish its answer within 2 seconds, so the update check was "
                          "stopped."));
    // Running out of time has its own flag and is not a rejection, since no complete manifest was
    // there to judge.
    EXPECT_TRUE(r->out_of_time);
    EXPECT_FALSE(r->rejected);
    EXPECT_FALSE(r->manifest);
    const QStringList lines = log_lines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith(L("  check: stopped after 2 seconds - the update server at ") +
                                  QString::fromStdString(manifest_url()) + L(" had not finished its answer")))
        << lines[0].toStdString();
}

// Collects a check thread's signals as they are emitted.
struct Received {
    // The direct connection runs the slot in the thread that emits. The tests block in wait()
    // without an event loop, so a queued result would not be delivered. The slot keeps a pointer
    // to this object, so the thread must have ended before the object goes out of scope.
    explicit Received(update::detail::UpdateCheckThread& t) {
        QObject::connect(
            &t, &update::detail::UpdateCheckThread::done, &t,
            [this](const UpdateCheckResult& r) {
                std::lock_guard lock(mu);
                results.push_back(r);
            },
            Qt::DirectConnection);
    }
    std::size_t count() {
        std::lock_guard lock(mu);
        return results.size();
    }
    // Guards results, which the check thread fills while the test thread may be asking for the
    // count.
    std::mutex mu;
    std::vector<UpdateCheckResult> results;
};

TEST_F(CheckTest, ThreadEmitsOnce) {
    serve(signer_.sign(offer("1.3.0")).dump());
    update::detail::UpdateCheckThread t(QString::fromStdString(manifest_url()), L("1.2.8"), nullptr, signer_.pub());
    Received got(t);
    t.start();
    // The 20 seconds are only a ceiling. Once wait() succeeds the thread has ended, so results can
    // be read below without the lock.
    ASSERT_TRUE(t.wait(20000));
    ASSERT_EQ(got.count(), 1u);
    ASSERT_TRUE(got.results[0].manifest);
    EXPECT_EQ(got.results[0].manifest->notes, L("Sharper stamps."));
}

TEST_F(CheckTest, StopAgainstASilentServerEndsWithoutAnswer) {
    kf_test::RawServer silent;
    update::detail::UpdateCheckThread t(QString::fromStdString(silent.url("/kronoframe/update_linux.json")),
                                        L("1.2.8"), nullptr, signer_.pub());
    Received got(t);
    t.start();
    // The stop must reach a check that is already connected and waiting for its answer. Without
    // this wait the interruption could come before the connection, and the test would pass without
    // trying the hard case.
    QElapsedTimer waited;
    waited.start();
    while (silent.connections() == 0 && waited.elapsed() < 5000) QThread::msleep(5);
    ASSERT_EQ(silent.connections(), 1);
    t.requestInterruption();
    // Well inside the 8 s network time-out: the window never waits on the
    // socket. (How fast it stops is measured by the update benchmark.)
    EXPECT_TRUE(t.wait(4000));
    t.wait();  // never destroy a running thread, even when the stop failed
    // An interrupted check emits nothing at all, not even an error, and writes no log line.
    EXPECT_EQ(got.count(), 0u);
    EXPECT_TRUE(log_lines().isEmpty());
}

}  // namespace
