// test-labels: unit
// The installer download against a loopback https server: what each server
// answer becomes (the exact signed bytes, one byte more or fewer, one byte
// changed, an HTTP error, nothing listening, a redirect to another host),
// the progress it reports, a refused manifest that makes no request, a stop
// during the transfer and before it, and the sweep of old attempt folders.
#include "stamp_engine/foundation/file_digest.h"
#include "stamp_engine/foundation/fs_text.h"
#include "support/dev_codec.h"
#include "support/spin.h"
#include "support/test_support.h"
#include "support/tls_server.h"
#include "update/installer_download.h"
#include "update/update_folder.h"
#include "update/update_log.h"
#include "update_test_util.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <utime.h>

namespace {

using kf_test::EnvGuard;
using kf_test::HttpReply;
using nlohmann::json;
using update::detail::UpdateDownloadThread;

QString L(const char* s) { return QString::fromUtf8(s); }
QString Q(const std::string& s) { return QString::fromStdString(s); }

// The digest as hex text, the form in which the manifest carries it and the log repeats it.
std::string sha256_of(const std::string& bytes) {
    stamp_engine::Sha256 d;
    d.update(bytes.data(), bytes.size());
    return d.hex().toStdString();
}

// Bytes that differ from piece to piece, so a changed byte shows.
std::string payload(std::size_t n) {
    std::string s(n, '\0');
    // The values run 7, 138, 18 (269 % 251) and so on, and the pattern repeats only after 251
    // bytes. Neighbouring bytes differ, so a lost or shifted byte changes the content.
    for (std::size_t i = 0; i < n; ++i) s[i] = char((i * 131 + 7) % 251);
    return s;
}

// Every signal of one thread, in order, as "progress:N", "verified_ok:V",
// "ok:PATH" or "failed:TEXT".
struct Events {
    // The direct connections run add in the emitting thread, so events are recorded in the order
    // they are emitted and without an event loop. Each slot holds a copy of add, which points back
    // to this object, so it must outlive the last signal.
    explicit Events(UpdateDownloadThread& t) {
        const auto add = [this](const QString& e) {
            std::lock_guard lock(mu);
            list.push_back(e);
        };
        QObject::connect(
            &t, &UpdateDownloadThread::progress, &t, [add](int p) { add(L("progress:") + QString::number(p)); },
            Qt::DirectConnection);
        QObject::connect(
            &t, &UpdateDownloadThread::verified_ok, &t, [add](const QString& v) { add(L("verified_ok:") + v); },
            Qt::DirectConnection);
        QObject::connect(
            &t, &UpdateDownloadThread::ok, &t, [add](const QString& p) { add(L("ok:") + p); }, Qt::DirectConnection);
        QObject::connect(
            &t, &UpdateDownloadThread::failed, &t, [add](const QString& f) { add(L("failed:") + f); },
            Qt::DirectConnection);
    }
    // Returns a copy made under the lock, so callers can go through it while the thread is still
    // adding events.
    std::vector<QString> all() {
        std::lock_guard lock(mu);
        return list;
    }
    std::vector<int> progress() {
        std::vector<int> out;
        // The prefix "progress:" has 9 characters, so mid(9) of "progress:33" leaves "33".
        for (const QString& e : all())
            if (e.startsWith(L("progress:"))) out.push_back(e.mid(9).toInt());
        return out;
    }
    // The outcome signals, without the progress.
    std::vector<QString> outcome() {
        std::vector<QString> out;
        for (const QString& e : all())
            if (!e.startsWith(L("progress:"))) out.push_back(e);
        return out;
    }
    std::mutex mu;
    std::vector<QString> list;
};

// The guards in env_ are declared last and so destroyed before the server and the folder their
// values point to.
class DownloadTest : public ::testing::Test {
protected:
    // The variables only name the two folders, so these are created first. With TMPDIR set, the
    // update folder lies inside the test's own directory and no attempt folder of a real user is
    // touched. A fatal failure here keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(dir_.file(L("home"))));
        ASSERT_TRUE(QDir().mkpath(dir_.file(L("tmp"))));
        env_.push_back(std::make_unique<EnvGuard>("HOME", dir_.file(L("home")).toStdString()));
        env_.push_back(std::make_unique<EnvGuard>("TMPDIR", dir_.file(L("tmp")).toStdString()));
        ASSERT_TRUE(kf_test::install_dev_codec());
        env_.push_back(std::make_unique<EnvGuard>("KRONOFRAME_UPDATE_CA_TEST", server_.ca_file().toStdString()));
        server_.start();
    }

    std::string manifest_url() const { return server_.url("/kronoframe/update_linux.json"); }
    // A signed offer of version 1.3.0 whose file is `bytes` at /setup.exe.
    json offer(const std::string& bytes, const std::string& path = "/setup.exe") const {
        // The size and digest describe `bytes`, not what the server will send. A test can
        // therefore sign one content and serve another.
        return signer_.sign({{"version", "1.3.0"},
                             {"url", server_.url(path)},
                             {"sha256", sha256_of(bytes)},
                             {"size", bytes.size()},
                             {"notes", "Faster."}});
    }
    // The thread is returned before it is started, so that Events can connect first and miss no
    // signal. The manifest address is passed separately from the file address inside info.
    std::unique_ptr<UpdateDownloadThread> thread(const json& info, const std::string& update_url = {}) const {
        return std::make_unique<UpdateDownloadThread>(info, nullptr, signer_.pub(),
                                                      Q(update_url.empty() ? manifest_url() : update_url));
    }
    // Runs a thread to its end.
    static void run(UpdateDownloadThread& t) {
        // A failed assertion here only leaves this helper; the calling test goes on with its own
        // checks.
        t.start();
        ASSERT_TRUE(t.wait(30000));
    }
    // The folder name ends in the numeric user id, for example KronoFrameUpdate-1000 for user
    // 1000.
    QString update_folder() const { return dir_.file(L("tmp/KronoFrameUpdate-") + QString::number(::getuid())); }
    QStringList attempt_folders() const {
        return QDir(update_folder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    }
    QStringList log_lines() const { return kf_test::read_lines(update::update_log_path()); }

    kf_test::TempDir dir_;
    kf_test::TlsServer server_;
    kf_test::Signer signer_;
    std::vector<std::unique_ptr<EnvGuard>> env_;
};

TEST_F(DownloadTest, WhatTheServerSendsDecides) {
    const std::string signed_bytes = payload(200000);
    std::string changed = signed_bytes;
    // Flips the lowest bit of one byte. The length stays the same, so only the digest can tell the
    // difference.
    changed[123456] = char(changed[123456] ^ 1);
    const QString integrity = L("The downloaded update failed its integrity check (");
    const QString deleted = L("). The file was deleted; nothing was installed.");
    struct Case {
        const char* name;
        HttpReply reply;
        QString failed;  // empty: success
        QString log;     // the update-log line after the time stamp
    };
    // The offer always promises the same 200000 bytes. The server sends 200001 for the first
    // failure and 199999 for the second, and both are reported as size errors; the changed byte
    // passes the size and fails on the digest. The redirect leads back to the same port under the
    // name localhost, so the host name alone makes it another host.
    const std::vector<Case> cases = {
        {"exact", kf_test::reply(200, "OK", signed_bytes), {}, {}},
        {"one byte more", kf_test::reply(200, "OK", signed_bytes + "x"),
         integrity + L(update::DOWNLOAD_TOO_LARGE) + deleted,
         L("download: REFUSED after downloading (file deleted): ") + L(update::DOWNLOAD_TOO_LARGE)},
        {"one byte fewer", kf_test::reply(200, "OK", signed_bytes.substr(1)),
         integrity + L(update::DOWNLOAD_WRONG_SIZE) + deleted,
         L("download: REFUSED after downloading (file deleted): ") + L(update::DOWNLOAD_WRONG_SIZE)},
        {"one byte changed", kf_test::reply(200, "OK", changed), integrity + L(update::DOWNLOAD_BAD_DIGEST) + deleted,
         L("download: REFUSED after downloading (file deleted): ") + L(update::DOWNLOAD_BAD_DIGEST)},
        {"http error", kf_test::reply(404, "Not Found", "no such file"), L("HTTP Error 404: Not Found"),
         L("download: failed: HTTPError (HTTP Error 404: Not Found)")},
        {"redirect to another host",
         kf_test::reply(302, "Found", {}, {{"Location", "https://localhost:" + std::to_string(server_.port()) + "/x"}}),
         L("HTTP Error 302: redirect to another host refused"),
         L("download: failed: HTTPError (HTTP Error 302: redirect to another host refused)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the previous case logged, so that exactly one line is expected for each
        // case.
        QFile::remove(update::update_log_path());
        server_.route("/setup.exe", c.reply);
        auto t = thread(offer(signed_bytes));
        Events got(*t);
        run(*t);

        // This flag is about the manifest, not the file: it is true even where the download fails
        // afterwards. The path in dest is set in those cases too, and the checks below rely on it.
        ASSERT_TRUE(t->verified);
        EXPECT_TRUE(t->requested());
        // One new attempt folder per download: u_ and 8 characters.
        const QString folder = QFileInfo(t->dest).path();
        EXPECT_TRUE(QRegularExpression(L("\\Au_[a-z0-9_]{8}\\z")).match(QFileInfo(folder).fileName()).hasMatch());
        EXPECT_EQ(QFileInfo(folder).path(), update_folder());
        EXPECT_EQ(QFileInfo(t->dest).fileName(), L("Krono_Frame_Setup_1.3.0.exe"));

        const std::vector<QString> outcome = got.outcome();
        const QStringList log = log_lines();
        ASSERT_EQ(log.size(), 1);
        if (c.failed.isEmpty()) {
            // The order is part of the check: the version is announced first, then the path. In
            // the failing cases neither signal appears, although the manifest was accepted.
            EXPECT_EQ(outcome, (std::vector<QString>{L("verified_ok:1.3.0"), L("ok:") + t->dest}));
            const std::vector<int> p = got.progress();
            ASSERT_FALSE(p.empty());
            // Each value once, rising to 100.
            for (std::size_t i = 1; i < p.size(); ++i) EXPECT_LT(p[i - 1], p[i]);
            EXPECT_EQ(p.back(), 100);
            QFile f(t->dest);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            // A plain truth check keeps a mismatch from printing 200000 bytes into the test
            // output.
            EXPECT_TRUE(f.readAll().toStdString() == signed_bytes);
            // The first 21 characters are the time stamp and the two spaces after it.
            EXPECT_EQ(log[0].mid(21), L("download: 1.3.0 verified (size 200000, sha256 ") + Q(sha256_of(signed_bytes)) +
                                          L(") -> ") + t->dest);
        } else {
            EXPECT_EQ(outcome, (std::vector<QString>{L("failed:") + c.failed}));
            EXPECT_FALSE(QFileInfo::exists(t->dest));
            // The attempt folder stays, empty, for a later sweep.
            EXPECT_TRUE(QDir(folder).isEmpty());
            EXPECT_EQ(log[0].mid(21), c.log);
        }
    }
}

TEST_F(DownloadTest, NothingListening) {
    // As long as the server lives it holds the port; leaving the braces frees it, so the address
    // is well formed but nobody answers.
    std::string url;
    {
        kf_test::RawServer gone;
        url = gone.url("/kronoframe/update_linux.json");
    }
    const std::string bytes = "abc";
    json m = offer(bytes);
    // The new address keeps everything up to the last slash of the manifest's, so both share host
    // and port. It breaks the signature that offer() made, so the manifest is signed again below;
    // otherwise the refusal would come before any connection.
    m["url"] = url.substr(0, url.rfind('/')) + "/setup.exe";
    auto t = thread(signer_.sign(m), url);
    Events got(*t);
    run(*t);
    const std::vector<QString> outcome = got.outcome();
    ASSERT_EQ(outcome.size(), 1u);
    EXPECT_TRUE(outcome[0].startsWith(L("failed:")));
    // "failed:" has 7 characters, so a longer entry proves that the error has some text of its
    // own.
    EXPECT_GT(outcome[0].size(), 7);
    EXPECT_FALSE(QFileInfo::exists(t->dest));
    EXPECT_TRUE(QDir(QFileInfo(t->dest).path()).isEmpty());
}

TEST_F(DownloadTest, ProgressOncePerWholePercent) {
    std::vector<int> every_percent;
    // The list holds 101 values, because 0 is reported too: the first of 250 bytes is 0.4 percent,
    // rounded down to 0. The file of 3 bytes starts at 33 and never shows 0.
    for (int p = 0; p <= 100; ++p) every_percent.push_back(p);
    struct Case {
        std::size_t size;
        std::vector<int> progress;
    };
    // One byte at a time: several pieces fall on one percent when the file
    // has more than 100 bytes, and each percent is still told once.
    for (const Case& c : {Case{3, {33, 66, 100}}, Case{250, every_percent}}) {
        SCOPED_TRACE(c.size);
        const std::string bytes = payload(c.size);
        HttpReply r = kf_test::reply(200, "OK", bytes);
        r.piece = 1;
        // The pause keeps the bytes apart on their way. If the first two of three bytes arrived
        // together, 33 would be skipped. The longer file gets a shorter pause, so its 250 pieces
        // take about half a second.
        r.gap = std::chrono::milliseconds(c.size > 10 ? 2 : 60);
        server_.route("/setup.exe", r);
        auto t = thread(offer(bytes));
        Events got(*t);
        run(*t);
        EXPECT_EQ(got.progress(), c.progress);
        // The two outcomes are verified_ok and ok, so the slow delivery still ends in success.
        EXPECT_EQ(got.outcome().size(), 2u);
    }
}

TEST_F(DownloadTest, RefusedManifestMakesNoRequest) {
    const std::string bytes = "abc";
    json m = offer(bytes);
    // The manifest is not signed again after this change, so its signature no longer fits its
    // content.
    m["notes"] = "Changed after signing.";
    auto t = thread(m);
    Events got(*t);
    run(*t);
    const std::vector<QString> outcome = got.outcome();
    ASSERT_EQ(outcome.size(), 1u);
    EXPECT_TRUE(outcome[0].startsWith(L("failed:Update refused: ")));
    EXPECT_TRUE(outcome[0].endsWith(L("\n\nNothing was downloaded or installed.")));
    EXPECT_FALSE(t->requested());
    EXPECT_FALSE(t->verified);
    EXPECT_TRUE(t->dest.isEmpty());
    // The refusal comes before any trace is left: no update folder, no path in dest and no
    // connection to the server. The log line is the only thing written.
    EXPECT_FALSE(QFileInfo::exists(update_folder()));
    EXPECT_EQ(server_.connections(), 0);
    const QStringList log = log_lines();
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].mid(21).startsWith(L("download: REFUSED before downloading: ")));
}

TEST_F(DownloadTest, StopDuringTheTransfer) {
    const std::string bytes = payload(300000);
    HttpReply r = kf_test::reply(200, "OK", bytes);
    // The first 100000 of 300000 bytes arrive, and then the server pauses for 20 seconds. The stop
    // falls into that pause, when no data would wake the transfer.
    r.piece = 100000;
    r.gap = std::chrono::seconds(20);
    server_.route("/setup.exe", r);
    // Freed while the transfer still runs: what the transfer uses must
    // not belong to the thread object.
    auto t = thread(offer(bytes));
    Events got(*t);
    t->start();
    // Progress proves that the transfer has begun, so the file exists and dest is set before
    // either is read.
    ASSERT_TRUE(kf_test::wait_until([&] { return !got.progress().empty(); }, 20000));
    // A copy is needed because the thread object is freed before the file is gone.
    const QString dest = t->dest;
    EXPECT_TRUE(QFileInfo::exists(dest));
    QElapsedTimer stopped;
    stopped.start();
    t->requestInterruption();
    ASSERT_TRUE(t->wait(5000));
    // The next piece is up to 20 seconds away, so an end within one second shows that the thread
    // does not wait for the network.
    EXPECT_LT(stopped.elapsed(), 1000);
    EXPECT_EQ(got.outcome(), (std::vector<QString>{L("failed:Cancelled.")}));
    // The count is taken before the thread object is freed and compared after the file has gone,
    // so a late signal from the transfer would show as an extra event.
    const std::size_t seen = got.all().size();
    t.reset();
    // The transfer notices the stop at its next turn and deletes its file;
    // it tells nobody.
    EXPECT_TRUE(kf_test::wait_until([&] { return !QFileInfo::exists(dest); }, 10000));
    EXPECT_EQ(got.all().size(), seen);
    // A stop asked for by the user is no failure, so unlike an HTTP error it leaves no line in the
    // log.
    EXPECT_TRUE(log_lines().isEmpty());
}

TEST_F(DownloadTest, StopBeforeTheTransfer) {
    const std::string bytes = payload(1000);
    HttpReply r = kf_test::reply(200, "OK", bytes);
    r.stall = std::chrono::seconds(20);
    server_.route("/setup.exe", r);
    auto t = thread(offer(bytes));
    Events got(*t);
    // Asked at once, before the transfer can have begun (the start clears an
    // earlier request).
    t->start();
    t->requestInterruption();
    ASSERT_TRUE(t->wait(5000));
    EXPECT_EQ(got.outcome(), (std::vector<QString>{L("failed:Cancelled.")}));
    const QString dest = t->dest;
    // The file may still be there when the thread has ended, so its removal is awaited. Should
    // dest be empty, exists() is false and the wait ends at once.
    EXPECT_TRUE(kf_test::wait_until([&] { return !QFileInfo::exists(dest); }, 10000));
    EXPECT_TRUE(log_lines().isEmpty());
}

// Sets the last change of path to `age` seconds ago.
void age(const QString& path, double seconds) {
    const auto then = std::chrono::system_clock::now() - std::chrono::duration<double>(seconds);
    const std::int64_t t = std::chrono::duration_cast<std::chrono::seconds>(then.time_since_epoch()).count();
    // The first entry is the access time and the second the modification time; both get the same
    // value. lutimes changes a link itself and not its target, which lets the sweep test age
    // u_link separately.
    struct timeval times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::lutimes(stamp_engine::fs_encode(path).c_str(), times), 0);
}

// With a limit of 3600 seconds only u_old may go: it is a real folder, its name starts with u_ and
// it is 3700 seconds old. Each of the others misses one condition: u_young is 3500 seconds old,
// u_file is no folder, other lacks the prefix and u_link is a link.
TEST_F(DownloadTest, SweepOfOldAttemptFolders) {
    const QString base = dir_.file(L("sweep"));
    const QString outside = dir_.file(L("outside"));
    kf_test::write_file(outside + L("/keep.txt"), "x");
    age(outside, 7200);
    kf_test::write_file(base + L("/u_old/Krono_Frame_Setup_1.3.0.exe"), "x");
    kf_test::write_file(base + L("/u_old/sub/kronoframe_iss.log"), "x");
    // The age is set after the files are written, because creating an entry in a folder renews
    // that folder's modification time.
    age(base + L("/u_old"), 3700);
    ASSERT_TRUE(QDir().mkpath(base + L("/u_young")));
    age(base + L("/u_young"), 3500);
    kf_test::write_file(base + L("/u_file"), "x");
    age(base + L("/u_file"), 7200);
    ASSERT_TRUE(QDir().mkpath(base + L("/other")));
    age(base + L("/other"), 7200);
    ASSERT_TRUE(QFile::link(outside, base + L("/u_link")));
    age(base + L("/u_link"), 7200);

    update::_clean_old_update_dirs(base, 3600);
    // System makes the listing include links whose target is gone, so u_link would be seen even if
    // the sweep had wrongly emptied and removed its target.
    QStringList left = QDir(base).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    left.sort();
    EXPECT_EQ(left, (QStringList{L("other"), L("u_file"), L("u_link"), L("u_young")}));
    // Checks the content behind the link, since a sweep that followed u_link could delete it and
    // still leave the link in place.
    EXPECT_TRUE(QFileInfo::exists(outside + L("/keep.txt")));

    update::_clean_old_update_dirs(dir_.file(L("no such folder")), 0);  // nothing to do, no error
}

}  // namespace
