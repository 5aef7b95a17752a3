// test-labels: integration
// The process-tree job is inert on Linux: one shared record that takes no
// child and counts no failure, however many children start.
#include "stamp_engine/foundation/job.h"
#include "stamp_engine/foundation/runner.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace stamp_engine {
namespace {

TEST(Job, ManyThreadsGetTheSameRecord) {
    constexpr int threads = 16;
    std::vector<detail::Job*> seen(threads, nullptr);
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i) pool.emplace_back([&seen, i] { seen[std::size_t(i)] = &_job(); });
    for (auto& t : pool) t.join();
    EXPECT_EQ(std::set<detail::Job*>(seen.begin(), seen.end()).size(), 1u);
    EXPECT_EQ(seen[0], &_job());
}

TEST(Job, TakesNoChildAndCountsNoFailure) {
    const detail::Job& job = _job();
    EXPECT_FALSE(job.handle);
    for (int i = 0; i < 3; ++i) {
        const auto p = _popen({QStringLiteral("/bin/true")});
        EXPECT_FALSE(_job().add(p));
        EXPECT_FALSE(_job().contains(p));
        EXPECT_EQ(p->wait(10.0), 0);
        _forget(p);
    }
    EXPECT_EQ(job_failures(), 0);
    EXPECT_EQ(job.last_error.load(), 0);
}

TEST(Job, FixedAnswersOnThisPlatform) {
    EXPECT_TRUE(job_active());
    EXPECT_EQ(job_covers_children(), std::make_pair(true, QStringLiteral("not Windows")));
}

}  // namespace
}  // namespace stamp_engine
