// test-labels: unit
// The installer start on its own thread: one result for each way it ends
// (confirmed, refused, interrupted while the installer waits, an error
// that leaves the start), what it records for the window's close, and the
// cancel file's path for an installer given by a relative path.
#include "fake_platform.h"
#include "stamp_engine/foundation/file_digest.h"
#include "support/dev_codec.h"
#include "support/spin.h"
#include "support/test_support.h"
#include "update/installer_lock.h"
#include "update/start_thread.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

using kf_test::FakeStarter;
using update::detail::StartUpdateThread;

// Runs StartUpdateThread with a fake starter and a fake platform, so no installer is launched. The
// fixture writes a small installer file, takes its hash, and lets the starter's hook play the
// installer by writing the log line that confirms the start. Each test that looks at results
// connects a Results before start(), joins the thread with wait(), and only then reads what was
// emitted and recorded.
QString L(const char* s) { return QString::fromUtf8(s); }

// Collects what the result signal delivers. The direct connection runs the slot on the emitting
// thread, hence the lock. A queued one would need an event loop here, and these tests run none, so
// the list would stay empty.
struct Results {
    explicit Results(StartUpdateThread& t) {
        QObject::connect(
            &t, &StartUpdateThread::result, &t,
            [this](bool started, const QString& info) {
                std::lock_guard lock(mu);
                list.emplace_back(started, info);
            },
            Qt::DirectConnection);
    }
    std::vector<std::pair<bool, QString>> all() {
        std::lock_guard lock(mu);
        return list;
    }
    std::mutex mu;
    std::vector<std::pair<bool, QString>> list;
};

class StartThreadTest : public ::testing::Test {
public:  // the cases' set-ups reach in
    // Also called by hand between the cases of OneResultForEachEnd, so each step must bear
    // repeating: mkpath accepts a folder that exists, and the installer is written and hashed
    // afresh.
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(dir_.file(L("home"))));
        ASSERT_TRUE(kf_test::install_dev_codec());
        ASSERT_TRUE(QDir().mkpath(pending_));
        installer_ = kf_test::write_file(dir_.file(L("u_abcdefgh/Krono_Frame_Setup_1.3.0.exe")), "MZ bytes");
        sha_ = stamp_engine::sha256_file(installer_);
        starter_.on_start = [this](const update::SpawnRequest& r) {
            if (confirms_) {
                // Argument 6 carries the process id after an 11-character prefix: "/KFWAITPID=10"
                // gives "10". Moving that argument in the start's command line breaks this hook,
                // and the start would then miss its confirmation.
                const QString pid = r.args.value(6).mid(11);  // "/KFWAITPID=<id>"
                kf_test::write_file(log_path(), "Waiting for the application (process " + pid.toStdString() +
                                                    ") to close.\n");
            }
        };
    }
    update::StartOptions options(double wait = 5) {
        update::StartOptions o;
        o.wait = wait;
        o.popen = starter_.popen();
        o.pending_dir = pending_;
        o.hold_lock = false;
        return o;
    }
    QString log_path() const { return dir_.file(L("u_abcdefgh/kronoframe_iss.log")); }
    // The returned function locks because notes may arrive from the start's thread while the
    // test's own thread uses the list.
    update::Note note() {
        return [this](const QString& n) {
            std::lock_guard lock(mu_);
            notes_.push_back(n);
        };
    }

    // Members are initialised in the order they are declared: home_ and pending_ need dir_, and
    // swap_ needs sys_. Keep that order when adding fields.
    kf_test::TempDir dir_;
    kf_test::EnvGuard home_{"HOME", dir_.file(L("home")).toStdString()};
    QString pending_ = dir_.file(L("data"));
    QString installer_;
    QString sha_;
    bool confirms_ = true;
    FakeStarter starter_;
    kf_test::FakePlatform sys_;
    update::detail::PlatformSwap swap_{sys_};
    std::mutex mu_;
    std::vector<QString> notes_;
};

TEST_F(StartThreadTest, OneResultForEachEnd) {
    struct Case {
        const char* name;
        std::function<void(StartThreadTest&)> prepare;
        std::pair<bool, QString> result;  // an empty text: the installer log's path
    };
    const std::vector<Case> cases = {
        {"confirmed", {}, {true, {}}},
        {"refused", [](StartThreadTest& t) { kf_test::write_file(t.installer_, "changed"); },
         {false, L(update::INSTALLER_CHANGED)}},
        {"an error that leaves the start", [](StartThreadTest& t) { t.starter_.fails = true; },
         {false, L("Exception (the starter broke)")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Brings back the installer that the "refused" case overwrote. SetUp does not touch the
        // starter's failure flag, so that is reset separately.
        SetUp();
        starter_.fails = false;
        if (c.prepare) c.prepare(*this);
        StartUpdateThread t(installer_, sha_, L("1.3.0"), note(), nullptr, options());
        Results got(t);
        EXPECT_FALSE(t.confirmed());
        t.start();
        ASSERT_TRUE(t.wait(20000));
        const auto expected = std::pair{c.result.first, c.result.second.isEmpty() ? log_path() : c.result.second};
        // Compares the whole list, so a second result fails the test just as a missing one does.
        EXPECT_EQ(got.all(), (std::vector<std::pair<bool, QString>>{expected}));
        EXPECT_EQ(t.confirmed(), c.result.first);
        // The record has to agree with the thread's own answer, and it also carries the marker's
        // folder.
        EXPECT_EQ(t.record()->confirmed.load(), c.result.first);
        EXPECT_EQ(t.record()->pending_dir, pending_);
    }
}

TEST_F(StartThreadTest, InterruptedWhileTheInstallerWaits) {
    confirms_ = false;
    // Without a confirmation the start goes on waiting. The longer wait of 30 keeps it from giving
    // up by itself before the interruption arrives.
    StartUpdateThread t(installer_, sha_, L("1.3.0"), note(), nullptr, options(30));
    Results got(t);
    t.start();
    // Interrupts only once the starter has been called; an earlier interruption would end the
    // start before there was an installer to cancel.
    ASSERT_TRUE(kf_test::wait_until([&] { return !starter_.requests().empty(); }, 10000));
    ASSERT_EQ(starter_.requests().size(), 1u);
    t.requestInterruption();
    ASSERT_TRUE(t.wait(5000));
    EXPECT_EQ(got.all(), (std::vector<std::pair<bool, QString>>{{false, L("cancelled")}}));
    EXPECT_FALSE(t.confirmed());
    // Told to do nothing, once.
    EXPECT_TRUE(QFileInfo(t.cancel_file()).isFile());
    std::lock_guard lock(mu_);
    EXPECT_EQ(std::count_if(notes_.begin(), notes_.end(),
                            [](const QString& n) { return n.startsWith(L("update CANCELLED (")); }),
              1);
}

TEST_F(StartThreadTest, CancelFileOfARelativePath) {
    kf_test::ChdirGuard here(dir_.path());
    StartUpdateThread t(L("u_abcdefgh/Krono_Frame_Setup_1.3.0.exe"), sha_, L("1.3.0"), note(), nullptr, options());
    // The canonical path, since the temporary folder may itself be reached through a link, while
    // the working folder is reported with links resolved.
    const QString expected = QDir(dir_.path()).canonicalPath() + L("/u_abcdefgh/cancel");
    EXPECT_EQ(t.cancel_file(), expected);
    t.start();
    ASSERT_TRUE(t.wait(20000));
    // Asked again after the run: the path must be the same before the start and after it.
    EXPECT_EQ(t.cancel_file(), expected);
}

}  // namespace
