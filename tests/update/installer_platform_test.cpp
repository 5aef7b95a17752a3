// test-labels: integration
// The Linux stand-in of the hand-over's system calls with real processes:
// an installer started in a session of its own and off the live set, a real
// process tree killed whole while an unrelated process lives on, the
// snapshot and start times read from /proc; and the command line that the
// Windows start builds, quoted by the C runtime's rules.
#include "stamp_engine/foundation/runner.h"
#include "support/spin.h"
#include "support/test_support.h"
#include "update/installer_platform.h"
#include "update/process_tree.h"

#include <gtest/gtest.h>


#include <algorithm>
#include <chrono>
#include <thread>

#include <unistd.h>

namespace {

QString L(const char* s) { return QString::fromUtf8(s); }

TEST(CommandLine, QuotedByTheRuntimeRules) {
    struct Case {
        QStringList args;
        QString line;
    };
    const std::vector<Case> cases = {
        {{L("a"), L("b")}, L("a b")},
        {{L("")}, L("\"\"")},
        {{L("a b")}, L("\"a b\"")},
        {{L("a\tb")}, L("\"a\tb\"")},
        {{L("C:\\Program Files\\Krono Frame\\setup.exe")}, L("\"C:\\Program Files\\Krono Frame\\setup.exe\"")},
        // Backslashes mean nothing special unless a quote follows them.
        {{L("C:\\dir\\")}, L("C:\\dir\\")},
        {{L("C:\\my dir\\")}, L("\"C:\\my dir\\\\\"")},
        {{L("say \"hi\"")}, L("\"say \\\"hi\\\"\"")},
        {{L("a\\\"b")}, L("a\\\\\\\"b")},
        {{L("a\\\\b")}, L("a\\\\b")},
        {{L("/LOG=C:\\Users\\Ann Lee\\AppData\\Local\\Temp\\u_ab\\kronoframe_iss.log"), L("/KFWAITPID=4242")},
         L("\"/LOG=C:\\Users\\Ann Lee\\AppData\\Local\\Temp\\u_ab\\kronoframe_iss.log\" /KFWAITPID=4242")},
    };
    for (const Case& c : cases) EXPECT_EQ(update::_cmdline(c.args), c.line) << c.args.join(L("|")).toStdString();
}

// Ended: gone, or a zombie that nobody has collected yet.
bool ended(std::uint32_t pid) {
    const QStringList stat = kf_test::read_lines(L("/proc/") + QString::number(pid) + L("/stat"));
    if (stat.isEmpty()) return true;
    const QString rest = stat[0].mid(stat[0].lastIndexOf(QLatin1Char(')')) + 1).trimmed();
    return rest.startsWith(QLatin1Char('Z')) || rest.startsWith(QLatin1Char('X'));
}

std::vector<std::uint32_t> children_of(std::uint32_t pid) {
    std::vector<std::uint32_t> out;
    if (const auto snap = update::linux_platform().snapshot())
        for (const update::ProcEntry& e : *snap)
            if (e.parent == pid) out.push_back(e.pid);
    return out;
}

TEST(LinuxStandIn, SnapshotAndStartTimes) {
    const auto snap = update::linux_platform().snapshot();
    ASSERT_TRUE(snap);
    const auto self = std::find_if(snap->begin(), snap->end(),
                                   [](const update::ProcEntry& e) { return e.pid == std::uint32_t(::getpid()); });
    ASSERT_NE(self, snap->end());
    EXPECT_EQ(self->parent, std::uint32_t(::getppid()));
    const auto mine = update::detail::proc_start_time(std::uint32_t(::getpid()));
    const auto parents = update::detail::proc_start_time(std::uint32_t(::getppid()));
    ASSERT_TRUE(mine && parents);
    EXPECT_GE(*mine, *parents);
    EXPECT_EQ(update::linux_platform().current_pid(), std::uint32_t(::getpid()));
    EXPECT_FALSE(update::linux_platform().open_process(0x7ffffffe));
}

TEST(LinuxStandIn, InstallerTreeIsKilledWholeAndNothingElse) {
    kf_test::TempDir dir;
    update::InstallerPlatform& sys = update::linux_platform();
    // An unrelated program that must live on.
    auto bystander = stamp_engine::_popen({L("/bin/sleep"), L("30")});

    update::SpawnRequest r;
    r.args = {L("/bin/sh"), L("-c"), L("pwd > where; sleep 30 & sleep 30 & wait")};
    r.command_line = update::_cmdline(r.args);
    r.cwd = dir.path();
    r.flags = update::CREATE_NEW_PROCESS_GROUP;
    const update::InstallerProcessPtr installer = sys.create_process(r);
    ASSERT_TRUE(installer->pid());
    const std::uint32_t pid = *installer->pid();
    ASSERT_TRUE(installer->created());
    EXPECT_FALSE(installer->exit_code());
    // A session of its own, in the folder asked for, and not among the
    // children the window kills when it closes.
    EXPECT_EQ(::getsid(pid_t(pid)), pid_t(pid));
    ASSERT_TRUE(kf_test::wait_until([&] { return kf_test::read_lines(dir.file(L("where"))) == QStringList{dir.path()}; }, 10000));
    for (const auto& p : stamp_engine::live_processes()) EXPECT_NE(p->pid(), pid_t(pid));
    ASSERT_TRUE(kf_test::wait_until([&] { return children_of(pid).size() == 2; }, 10000));
    const std::vector<std::uint32_t> sleeps = children_of(pid);

    EXPECT_EQ(update::_kill_tree(pid, installer->created()), 3);
    ASSERT_TRUE(kf_test::wait_until([&] { return installer->exit_code().has_value(); }, 10000));
    for (const std::uint32_t s : sleeps) EXPECT_TRUE(kf_test::wait_until([&] { return ended(s); }, 10000));
    EXPECT_FALSE(bystander->poll());
    bystander->kill();
    bystander->wait();
}

}  // namespace
