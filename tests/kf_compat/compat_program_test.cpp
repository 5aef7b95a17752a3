// test-labels: integration
// `kronoframe --compat-check` as the window starts it, against a loopback
// check server on a port the system picks: a second child while the first
// holds the lock, and one whole real check with the FFmpeg the set-up
// builds, whose stamp runs across midnight into the new year. The program
// runs with a private home and temporary folder, under a 4 GiB
// address-space limit that its children inherit.
#include "kf_compat/compat_json.h"
#include "support/dev_codec.h"
#include "support/spin.h"
#include "support/test_support.h"
#include "support/tls_server.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <utility>
#include <vector>

namespace {

using kf_test::HttpReply;
using kf_test::TlsServer;
using kf_test::Transport;

constexpr const char* PATH = "/api/kf/check.php";

QString L(const char* s) { return QString::fromUtf8(s); }
QString program() { return QStringLiteral(KF_APP_DIR "/kronoframe"); }

HttpReply json_reply(std::string body, std::chrono::milliseconds stall = {}) {
    HttpReply r;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = std::move(body);
    r.stall = stall;
    return r;
}

class CompatProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QFileInfo(program()).isExecutable()) << "kronoframe is not built";
        for (const char* d : {"home", "tmp"}) ASSERT_TRUE(QDir().mkpath(dir_.file(L(d))));
        // The child runs as the shipped program does once its codec is
        // downloaded: the development library lies in the private home.
        kf_test::EnvGuard home("HOME", dir_.file(L("home")).toStdString());
        ASSERT_TRUE(kf_test::install_dev_codec()) << "the set-up builds the development codec";
    }

    // A check child with its test hooks set: quiet at once, this server,
    // no settings file.
    std::unique_ptr<QProcess> child(const TlsServer& server, const std::vector<std::pair<const char*, const char*>>& extra = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(L("HOME"), dir_.file(L("home")));
        env.insert(L("TMPDIR"), dir_.file(L("tmp")));
        env.insert(L("KRONOFRAME_COMPAT_URL_TEST"), QString::fromStdString(server.url(PATH)));
        env.insert(L("KRONOFRAME_COMPAT_IGNORE_LOAD"), L("1"));
        env.insert(L("KRONOFRAME_SETTINGS_INI"), dir_.file(L("settings.ini")));
        env.insert(L("KRONOFRAME_TZ"), L("Europe/Berlin"));
        for (const char* hook : {"KRONOFRAME_NO_COMPAT_CHECK", "KRONOFRAME_NO_UPDATE_CHECK", "KRONOFRAME_FIXTURE_FFMPEG",
                                 "XDG_CONFIG_HOME"})
            env.remove(L(hook));
        env.insert(L("KRONOFRAME_NEED_OPENH264"), L("1"));
        env.insert(L("KRONOFRAME_OPENH264_SHA256"), QString::fromStdString(kf_test::dev_codec_sha256()));
        for (const auto& [name, value] : extra) env.insert(L(name), L(value));
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->setChildProcessModifier([] {
            const rlim_t cap = rlim_t(4) << 30;
            const rlimit limit{cap, cap};
            ::setrlimit(RLIMIT_AS, &limit);
        });
        p->start(program(), {L("--compat-check")});
        return p;
    }
    static int finish(QProcess& p, int ms) {
        if (!p.waitForFinished(ms)) {
            p.kill();
            p.waitForFinished();
            ADD_FAILURE() << "the check child did not end";
            return -1;
        }
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    QString data_file(const char* name) const { return dir_.file(L("home/.local/share/KronoFrame/")) + L(name); }
    std::string marker() const {
        QFile f(data_file("compat_check.json"));
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
    }

    kf_test::TempDir dir_;
};

TEST_F(CompatProgramTest, SecondChildWhileTheFirstHoldsTheLockSkipsAtOnce) {
    TlsServer server(std::chrono::seconds(60), Transport::plain_http);
    // The first child waits on its question long enough for a second start.
    server.route(PATH, json_reply(R"({"ok": true, "stop": true})", std::chrono::seconds(4)));
    server.start();
    auto first = child(server);
    ASSERT_TRUE(kf_test::spin_until([&] { return server.requests().size() == 1; }, 30000));
    const std::string counted = marker();
    EXPECT_EQ(counted, R"({"version": "1.2.8", "sent": false, "tries": 1})");

    QElapsedTimer t;
    t.start();
    auto second = child(server);
    EXPECT_EQ(finish(*second, 30000), 3);
    EXPECT_LT(t.elapsed(), 3000) << "the second child waited for the lock";
    EXPECT_EQ(marker(), counted);

    // The first one's answer: results are no longer wanted.
    EXPECT_EQ(finish(*first, 30000), 0);
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(QFileInfo::exists(data_file("no_compat_check")));
    EXPECT_EQ(marker(), counted);
    EXPECT_TRUE(QFileInfo::exists(data_file("compat_check.json.lock")));
}

TEST_F(CompatProgramTest, RealCheckWithTheBuiltFfmpegAcrossMidnight) {
    if (!QFileInfo(kf_test::built_ffmpeg()).isExecutable()) GTEST_SKIP() << "the built FFmpeg is missing";
    TlsServer server(std::chrono::seconds(600), Transport::plain_http);
    server.route(PATH, json_reply(R"({"ok": true})"));
    server.start();
    auto p = child(server);
    const int rc = finish(*p, 540000);
    const QString err = QString::fromUtf8(p->readAllStandardError());
    EXPECT_EQ(rc, 0) << err.toStdString();

    const auto bodies = server.bodies();
    ASSERT_EQ(bodies.size(), 2u);
    const auto check = kf_compat::parse_object(bodies[1]);
    ASSERT_TRUE(check) << bodies[1];
    const kf_compat::Value& r = (*check)["check"];
    EXPECT_EQ(r["stage"], "done") << bodies[1];
    EXPECT_EQ(r["ok"], true) << bodies[1];
    EXPECT_EQ(r["error"], "") << bodies[1];
    EXPECT_TRUE(r["ffmpeg"].get<std::string>().starts_with("ffmpeg version")) << bodies[1];
    EXPECT_FALSE(r["used_encoder"].get<std::string>().empty());
    EXPECT_GT(r["stamp_s"].get<double>(), 0);
    EXPECT_GT(r["speed_x_realtime"].get<double>(), 0);
    EXPECT_TRUE(r["warnings"].is_array());
    EXPECT_LE(r["warnings"].size(), 5u);
    // Nothing in the record names this test's folders.
    EXPECT_EQ(bodies[1].find(dir_.path().toStdString()), std::string::npos);

    const auto m = kf_compat::parse_object(marker());
    ASSERT_TRUE(m) << marker();
    EXPECT_EQ((*m)["sent"], true);
    EXPECT_EQ((*m)["ok"], true);
    EXPECT_EQ((*m)["tries"], 1);
    EXPECT_TRUE(QDir(dir_.file(L("tmp"))).entryList({L("kronoframe_check_*")}, QDir::AllEntries).isEmpty());
}

// The wall clock may jump while a check runs (a time server's correction,
// a suspend, a change of zone settings): the check's timings must come from
// the monotonic clock. Here the wall clock of the check child runs ten times
// too fast (libfaketime, monotonic time left alone), so a timing taken from
// it would be ten times too long.
TEST_F(CompatProgramTest, TimingsFollowTheMonotonicClockNotTheWallClock) {
    const char* faketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
    if (!QFileInfo::exists(L(faketime))) GTEST_SKIP() << "libfaketime is not installed";
    if (!QFileInfo(kf_test::built_ffmpeg()).isExecutable()) GTEST_SKIP() << "the built FFmpeg is missing";
    TlsServer server(std::chrono::seconds(600), Transport::plain_http);
    server.route(PATH, json_reply(R"({"ok": true})"));
    server.start();
    QElapsedTimer t;
    t.start();
    auto p = child(server, {{"LD_PRELOAD", faketime},
                            {"FAKETIME", "+0 x10"},
                            {"FAKETIME_DONT_FAKE_MONOTONIC", "1"},
                            {"FAKETIME_ONLY_CMDS", "kronoframe"}});
    ASSERT_EQ(finish(*p, 540000), 0) << p->readAllStandardError().toStdString();
    const double elapsed = double(t.elapsed()) / 1000;

    // The child's own wall clock did run fast: its "when" lies well ahead.
    const auto m = kf_compat::parse_object(marker());
    ASSERT_TRUE(m) << marker();
    const QDateTime when = QDateTime::fromString(QString::fromStdString((*m)["when"].get<std::string>()), Qt::ISODate);
    ASSERT_TRUE(when.isValid());
    if (QDateTime::currentDateTime().secsTo(when) < 2 * elapsed) GTEST_SKIP() << "the wall clock was not sped up";

    const auto bodies = server.bodies();
    ASSERT_EQ(bodies.size(), 2u);
    const kf_compat::Value r = (*kf_compat::parse_object(bodies[1]))["check"];
    ASSERT_EQ(r["stage"], "done") << bodies[1];
    const double timed = r["make_clip_s"].get<double>() + r["stamp_s"].get<double>();
    EXPECT_LE(timed, elapsed + 0.02) << bodies[1];
    EXPECT_GT(r["speed_x_realtime"].get<double>() * r["stamp_s"].get<double>(), 9.0) << bodies[1];
}

}  // namespace
