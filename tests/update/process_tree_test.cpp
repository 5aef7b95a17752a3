// test-labels: unit
// Job membership and the process-tree kill against a fake system: which
// processes a tree takes in (every level, whatever the snapshot's order;
// never this process; never a process that only carries a reused parent
// id; never one whose id was given to another program after the
// snapshot), the order of the kill, what ends nothing at all, and what the
// job answers mean.
#include "fake_platform.h"
#include "update/process_tree.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

using kf_test::FakePlatform;
using Proc = FakePlatform::Proc;

// Runs the tree kill and the job query against FakePlatform, which PlatformSwap puts in place of
// the real system for one case. A case fills in processes as id, parent id and creation time; the
// kill reads them through the fake, which records what was opened, ended and closed, and the test
// compares those records. The fake must be declared before the swap that refers to it, so that it
// outlives it.
TEST(KillTree, WhichProcessesEndAndInWhatOrder) {
    struct Case {
        const char* name;
        std::function<void(FakePlatform&)> system;
        std::int64_t pid;
        // The creation time the caller remembers for the root. Left empty, whatever process now
        // has the id is taken as the root.
        std::optional<std::uint64_t> root_created;
        std::vector<std::uint32_t> terminated;  // in this order
    };
    // A parent id alone proves nothing, since ids are reused; creation times settle it. In the
    // reused-id row, 150 was created at 20, before its supposed parent at 50, so it is no child,
    // and 151 below it stays as well.
    const std::vector<Case> cases = {
        {"a root without children",
         [](FakePlatform& s) { s.procs = {{100, {1, 50}}, {200, {1, 60}}}; }, 100, {}, {100}},
        {"a root already gone", [](FakePlatform& s) { s.procs = {{200, {1, 60}}}; }, 100, 50, {}},
        {"the root gone, its second stage still running",
         [](FakePlatform& s) {
             s.procs = {{300, {100, 60}}};
             s.gone_parents = {{100, 1}};
         },
         100, 50, {300}},
        {"grandchildren listed before their parents",
         [](FakePlatform& s) {
             // The order sets how the snapshot lists the processes. With 170 first, a single pass
             // that looks only for parents already found would miss it.
             s.procs = {{100, {1, 50}}, {150, {100, 51}}, {160, {150, 52}}, {170, {160, 53}}};
             s.order = {170, 160, 150, 100};
         },
         100, {}, {170, 160, 150, 100}},
        {"highest id first, whatever the depth",
         [](FakePlatform& s) { s.procs = {{100, {1, 50}}, {36, {100, 51}}, {2000, {36, 52}}}; }, 100, {},
         {2000, 100, 36}},
        {"this process and what descends only through it stay",
         [](FakePlatform& s) {
             // 130 can be reached only through 120, this process, so it is spared too. 140 hangs
             // directly under the root and ends.
             s.self = 120;
             s.procs = {{100, {1, 50}}, {120, {100, 51}}, {130, {120, 52}}, {140, {100, 53}}};
         },
         100, {}, {140, 100}},
        {"no snapshot: only the root",
         [](FakePlatform& s) {
             s.procs = {{100, {1, 50}}, {150, {100, 51}}};
             s.snapshot_fails = true;
         },
         100, {}, {100}},
        {"an older process under a reused parent id is not the root's child",
         [](FakePlatform& s) { s.procs = {{100, {1, 50}}, {150, {100, 20}}, {151, {150, 21}}}; }, 100, {}, {100}},
        {"an id given to another program before the kill is left alone",
         [](FakePlatform& s) {
             s.procs = {{100, {1, 50}}, {150, {100, 51}}};
             // The hook swaps the process behind id 150 when it is called with n at 2. Its
             // creation time is then 90 instead of the 51 seen earlier, and that difference must
             // stop the kill.
             s.before_open = [](FakePlatform& f, std::uint32_t id, int n) {
                 if (id == 150 && n == 2) f.procs[150] = {1, 90};
             };
         },
         100, {}, {100}},
        {"a root id that now names another program: neither it nor its children",
         [](FakePlatform& s) {
             // The caller remembers 50, but 100 now dates from 90. Process 150, created at 91,
             // belongs to the newcomer and stays; 300, created at 60, is older than the newcomer
             // and can only come from the old root, so it ends.
             s.procs = {{100, {1, 90}}, {150, {100, 91}}, {300, {100, 60}}};
         },
         100, 50, {300}},
        {"a failing end is not counted",
         [](FakePlatform& s) {
             // The third field makes ending this process fail. The kill goes on to the root all
             // the same.
             s.procs = {{100, {1, 50}}, {150, {100, 51, false}}};
         },
         100, {}, {100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlatform sys;
        c.system(sys);
        update::detail::PlatformSwap swap(sys);
        const int n = update::_kill_tree(c.pid, c.root_created);
        EXPECT_EQ(sys.terminated, c.terminated);
        // The return value counts processes really ended, not those tried.
        EXPECT_EQ(n, int(c.terminated.size()));
        // Every handle opened is closed again.
        EXPECT_EQ(sys.closed, sys.handles);
    }
}

TEST(KillTree, SystemIdsAndThisProcessEndNothing) {
    for (const std::int64_t pid : {std::int64_t(0), std::int64_t(4), std::int64_t(10), std::int64_t(-3)}) {
        SCOPED_TRACE(pid);
        FakePlatform sys;  // this process is 10
        // The ids 0, 4 and 10 all have entries, and 10 even has a child, so a result of 0 comes
        // from the refusal and not from an empty table.
        sys.procs = {{0, {0, 1}}, {4, {0, 2}}, {10, {4, 3}}, {11, {10, 4}}};
        update::detail::PlatformSwap swap(sys);
        EXPECT_EQ(update::_kill_tree(pid), 0);
        // The refusal comes before any look at the system: no snapshot, no open.
        EXPECT_EQ(sys.snapshots, 0);
        EXPECT_TRUE(sys.opened.empty());
    }
}

TEST(KillTree, UnboundSystemRaises) {
    FakePlatform sys;
    // An exception, not 0, so a caller can tell a system that can't be asked from a tree with
    // nothing to end.
    sys.unbound = true;
    update::detail::PlatformSwap swap(sys);
    EXPECT_THROW(update::_kill_tree(100), std::runtime_error);
}

TEST(KillOnCloseJob, Answers) {
    struct Case {
        const char* name;
        std::optional<bool> job;
        std::optional<std::uint32_t> flags;
        bool unbound;
        bool expected;
    };
    // Unknown answers do not all fall the same way. Limits that can't be read for a process known
    // to be in a job count as kill on close, while unknown membership or a missing library counts
    // as no. In the 0x2000 | 0x8 row the extra bit must not hide the first.
    const std::vector<Case> cases = {
        {"not in a job", false, 0x2000, false, false},
        {"membership cannot be asked", std::nullopt, 0x2000, false, false},
        {"kill on close", true, 0x2000 | 0x8, false, true},
        {"break-away allowed only", true, 0x800, false, false},
        {"silent break-away only", true, 0x1000, false, false},
        {"limits cannot be read", true, std::nullopt, false, true},
        {"no system library", true, 0x2000, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlatform sys;
        sys.job = c.job;
        sys.job_flags = c.flags;
        sys.unbound = c.unbound;
        update::detail::PlatformSwap swap(sys);
        EXPECT_EQ(update::_in_kill_on_close_job(), c.expected);
    }
    // Linux has no job objects.
    EXPECT_FALSE(update::_in_kill_on_close_job());
}

}  // namespace
