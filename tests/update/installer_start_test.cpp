// test-labels: unit
// The installer start against a fake process starter: the nine arguments
// and the start with and without job break-away; the log line that
// confirms a wait (12345 never confirms 2345); and each way a hand-over
// ends, with its notes, its result, whether the installer is cancelled,
// the pending marker and the lock.
#include "fake_platform.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/file_digest.h"
#include "support/dev_codec.h"
#include "support/test_support.h"
#include "update/installer_lock.h"
#include "update/installer_start.h"
#include "update/pending_marker.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

namespace {

using kf_test::FakeInstaller;
using kf_test::FakePlatform;

QString L(const char* s) { return QString::fromUtf8(s); }

TEST(InstallerArgs, TheNineSwitches) {
    EXPECT_EQ(update::installer_args(L("C:\\T\\u_a\\setup.exe"), L("C:\\T\\u_a\\kronoframe_iss.log"), 4242,
                                     L("C:\\T\\u_a\\cancel")),
              (QStringList{L("C:\\T\\u_a\\setup.exe"), L("/SILENT"), L("/SUPPRESSMSGBOXES"), L("/NORESTART"),
                           L("/NOCANCEL"), L("/LOG=C:\\T\\u_a\\kronoframe_iss.log"), L("/KFWAITPID=4242"),
                           L("/KFRELAUNCH=1"), L("/KFCANCEL=C:\\T\\u_a\\cancel")}));
}

TEST(InstallerWaiting, OnlyTheIdItself) {
    kf_test::TempDir dir;
    const std::string line = "2025-03-01 10:00:00.123   Waiting for the application (process 12345) to close.\r\n";
    const QString log = kf_test::write_file(dir.file(L("kronoframe_iss.log")), "\xff\xfe garbage\n" + line);
    struct Case {
        std::int64_t pid;
        bool waiting;
    };
    for (const Case c : {Case{12345, true}, Case{2345, false}, Case{1234, false}, Case{123456, false}})
        EXPECT_EQ(update::_installer_waiting(log, c.pid), c.waiting) << c.pid;
    EXPECT_FALSE(update::_installer_waiting(dir.file(L("missing.log")), 12345));
}

TEST(SpawnInstaller, BreakAwayOnlyInsideAKillOnCloseJob) {
    const QString inst = L("/t/u_a/setup.exe");
    const QString log = L("/t/u_a/kronoframe_iss.log");
    const QString cancel = L("/t/u_a/cancel");
    const QString first = L("running inside a kill-on-close job: starting the installer with job break-away");
    struct Case {
        const char* name;
        std::optional<bool> need_breakaway;
        std::optional<std::uint32_t> job_flags;  // the platform's job, asked when need_breakaway is absent
        bool refuse_breakaway;
        std::vector<std::uint32_t> flags;
        std::vector<QString> notes;  // prefixes
    };
    const std::uint32_t both = update::CREATE_NEW_PROCESS_GROUP | update::CREATE_BREAKAWAY_FROM_JOB;
    const std::vector<Case> cases = {
        {"an ordinary start", false, {}, false, {0x200}, {}},
        {"break-away asked", true, {}, false, {both}, {first}},
        {"break-away refused", true, {}, true, {both, 0x200},
         {first, L("start with job break-away refused (PermissionError: [Errno 13] ")}},
        {"the job kills on close", std::nullopt, 0x2000, false, {both}, {first}},
        {"the job does not", std::nullopt, 0x800, false, {0x200}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlatform sys;
        sys.job = c.job_flags.has_value();
        sys.job_flags = c.job_flags;
        update::detail::PlatformSwap swap(sys);
        kf_test::FakeStarter starter;
        if (c.refuse_breakaway) starter.refuse_flags = both;
        std::vector<QString> notes;
        const auto p = update::spawn_installer(inst, log, 4242, cancel, [&](const QString& n) { notes.push_back(n); },
                                               starter.popen(), c.need_breakaway);
        ASSERT_TRUE(p);
        ASSERT_EQ(starter.requests().size(), c.flags.size());
        for (std::size_t i = 0; i < c.flags.size(); ++i) {
            const update::SpawnRequest r = starter.requests()[i];
            EXPECT_EQ(r.flags, c.flags[i]);
            EXPECT_EQ(r.args, update::installer_args(inst, log, 4242, cancel));
            EXPECT_EQ(r.command_line, update::_cmdline(r.args));
            EXPECT_EQ(r.cwd, L("/t/u_a"));
            EXPECT_FALSE(r.inherit_handles);
        }
        ASSERT_EQ(notes.size(), c.notes.size());
        for (std::size_t i = 0; i < notes.size(); ++i) EXPECT_TRUE(notes[i].startsWith(c.notes[i])) << notes[i].toStdString();
    }
}

// One hand-over's surroundings: an attempt folder with a checked installer
// and a folder for the pending marker.
class StartTest : public ::testing::Test {
public:  // the cases' set-ups reach in
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(dir_.file(L("home"))));
        home_ = std::make_unique<kf_test::EnvGuard>("HOME", dir_.file(L("home")).toStdString());
        ASSERT_TRUE(kf_test::install_dev_codec());
        fresh();
    }
    // A new attempt folder with the checked installer, and an empty marker
    // folder.
    void fresh() {
        QDir(folder_).removeRecursively();
        QDir(pending_).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(pending_));
        installer_ = kf_test::write_file(folder_ + L("/Krono_Frame_Setup_1.3.0.exe"), "MZ installer bytes");
        sha_ = stamp_engine::sha256_file(installer_);
    }
    QString log_path() const { return folder_ + L("/kronoframe_iss.log"); }
    QString cancel_path() const { return folder_ + L("/cancel"); }
    QString marker() const { return pending_ + L("/pending_update.json"); }

    kf_test::TempDir dir_;
    QString folder_ = dir_.file(L("u_abcdefgh"));
    QString pending_ = dir_.file(L("data"));
    QString installer_;
    QString sha_;
    std::unique_ptr<kf_test::EnvGuard> home_;
};

// What the installer does once started.
enum class Does { confirm, stay_silent, exit_at_once, confirm_then_exit, fail_query, log_another_id };

TEST_F(StartTest, EachWayAHandOverEnds) {
    const QString locked = L("installer locked and SHA-256 re-checked OK");
    const QString started = L("installer started (pid 777), waiting for its log");
    const QString cancelled = L("update CANCELLED (the update was not confirmed / the window was closed) - cancel "
                                "file written for the installer");
    const QString confirmed = L("installer confirmed running");
    struct Case {
        const char* name;
        Does does;
        int interrupt_from = 0;  // the is_interrupted call from which on it says yes; 0: never
        double wait = 5;
        std::function<void(StartTest&)> prepare = {};
        bool ok = false;
        QString text;                // the result's text; empty: the installer log's path
        std::vector<QString> notes;  // in order; a trailing "*" matches a prefix
        bool started = true;         // the starter was called
        bool cancel_file = false;    // the installer was told to do nothing
        bool marker = false;
        int held = 0;  // locks kept after the call
        bool hold_lock = true;
    };
    const std::vector<Case> cases = {
        {"confirmed", Does::confirm, 0, 5, {}, true, {}, {locked, started, confirmed}, true, false, true, 1},
        {"confirmed, lock not kept", Does::confirm, 0, 5, {}, true, {}, {locked, started, confirmed}, true, false,
         true, 0, false},
        {"an exit after the confirmation changes nothing", Does::confirm_then_exit, 0, 5, {}, true, {},
         {locked, started, confirmed}, true, false, true, 1},
        {"exits at once, even with code 0", Does::exit_at_once, 0, 5, {}, false,
         L("the installer stopped at once (exit code 0)"),
         {locked, started, L("the installer exited during start-up (exit code 0) - nothing installed")}},
        {"alive but silent is not handed over", Does::stay_silent, 0, 0, {}, false,
         L("the installer did not confirm that it started"),
         {locked, started, L("no installer log after 0s - the installer did not confirm that it waits; stopping it"),
          cancelled},
         true, true},
        {"interrupted before the start", Does::confirm, 1, 5, {}, false, L("cancelled"),
         {locked, L("interrupted before the installer was started - nothing started")}, false},
        {"interrupted while waiting", Does::stay_silent, 2, 5, {}, false, L("cancelled"), {locked, started, cancelled},
         true, true},
        {"interrupted after the marker", Does::confirm, 3, 5, {}, false, L("cancelled"), {locked, started, cancelled},
         true, true},
        {"the installer changed", Does::confirm, 0, 5,
         [](StartTest& t) { kf_test::write_file(t.installer_, "MZ other bytes"); }, false,
         L(update::INSTALLER_CHANGED), {L("REFUSED: ") + L(update::INSTALLER_CHANGED)}, false},
        {"the installer is gone", Does::confirm, 0, 5, [](StartTest& t) { QFile::remove(t.installer_); }, false,
         L("the downloaded installer could not be opened"),
         {L("could not lock the installer: OSError: [Errno 2] could not open the installer exclusively*")},
         false},
        {"a line for another id does not confirm", Does::log_another_id, 0, 0, {}, false,
         L("the installer did not confirm that it started"),
         {locked, started, L("no installer log after 0s*"), cancelled}, true, true},
        {"an old log line cannot confirm the new installer", Does::stay_silent, 0, 0,
         [](StartTest& t) {
             kf_test::write_file(t.log_path(), "Waiting for the application (process 4242) to close.\n");
         },
         false, L("the installer did not confirm that it started"),
         {locked, started, L("no installer log after 0s*"), cancelled}, true, true},
        {"an old cancel file cannot be removed", Does::confirm, 0, 5,
         [](StartTest& t) { kf_test::write_file(t.cancel_path() + L("/inside"), "x"); }, false,
         L("Windows would not start the installer"), {locked, L("could not start the installer: *")}, false},
        {"the marker cannot be written", Does::confirm, 0, 5, [](StartTest& t) { QDir(t.pending_).removeRecursively(); },
         true, {},
         {locked, started,
          L("WARNING: the pending-update marker could not be written - a failed install would not be reported on "
            "the next start"),
          confirmed},
         true, false, false, 1},
        {"the exit code cannot be asked", Does::fail_query, 0, 5, {}, false,
         L("an error occurred while starting the installer (Exception)"),
         {locked, started, L("error while starting the installer: Exception: exit code query failed"),
          cancelled},
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        FakePlatform sys;  // not in a job
        update::detail::PlatformSwap swap(sys);
        if (c.prepare) c.prepare(*this);

        kf_test::FakeStarter starter;
        starter.on_start = [&](const update::SpawnRequest&) {
            // The stale files are gone by the time the installer starts.
            EXPECT_FALSE(QFileInfo::exists(log_path()));
            EXPECT_FALSE(QFileInfo::exists(cancel_path()));
            if (c.does == Does::confirm || c.does == Does::confirm_then_exit)
                kf_test::write_file(log_path(), "Waiting for the application (process 4242) to close.\n");
            if (c.does == Does::log_another_id)
                kf_test::write_file(log_path(), "Waiting for the application (process 14242) to close.\n");
        };
        starter.configure = [&c](FakeInstaller& p) {
            if (c.does == Does::exit_at_once) p.exit_with(0);
            if (c.does == Does::fail_query) p.query_fails = true;
            if (c.does == Does::confirm_then_exit)
                p.on_poll = [&p](int n) {
                    if (n >= 2) p.exit_with(0);
                };
        };
        std::vector<QString> notes;
        int asked = 0;
        update::StartOptions options;
        options.wait = c.wait;
        options.popen = starter.popen();
        options.pending_dir = pending_;
        options.hold_lock = c.hold_lock;
        const std::size_t held_before = update::detail::held_locks();
        const update::StartResult result = update::start_update(
            installer_, sha_, L("1.3.0"), 4242, [&](const QString& n) { notes.push_back(n); },
            [&] { return c.interrupt_from > 0 && ++asked >= c.interrupt_from; }, options);

        EXPECT_EQ(result.first, c.ok);
        EXPECT_EQ(result.second, c.text.isEmpty() ? log_path() : c.text);
        ASSERT_EQ(notes.size(), c.notes.size()) << notes.back().toStdString();
        for (std::size_t i = 0; i < notes.size(); ++i) {
            if (c.notes[i].endsWith(QLatin1Char('*')))
                EXPECT_TRUE(notes[i].startsWith(c.notes[i].chopped(1))) << notes[i].toStdString();
            else
                EXPECT_EQ(notes[i], c.notes[i]);
        }
        EXPECT_EQ(!starter.requests().empty(), c.started);
        EXPECT_EQ(QFileInfo::exists(cancel_path()) && QFileInfo(cancel_path()).isFile(), c.cancel_file);
        EXPECT_EQ(QFileInfo::exists(marker()), c.marker);
        EXPECT_EQ(update::detail::held_locks() - held_before, std::size_t(c.held));
        // The installer is never killed while its cancel file can be written,
        // and a handed-over one is not asked again once confirmed.
        for (const auto& p : starter.installers()) {
            EXPECT_EQ(p->terminated(), 0);
            if (c.does == Does::confirm_then_exit) {
                EXPECT_EQ(p->polls(), 1);
            }
        }
        if (c.marker) {
            QFile f(marker());
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(f.readAll());
            EXPECT_TRUE(text.contains(L("\"version\": \"1.3.0\""))) << text.toStdString();
            EXPECT_TRUE(text.contains(L("\"attempt\": \"u_abcdefgh\""))) << text.toStdString();
        }
    }
}

}  // namespace
