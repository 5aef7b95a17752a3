// test-labels: unit
// The cancel event wakes what waits on it: its own waits and the watches
// through which the engine's other waits (a child, a line of output, an
// encode) end when it is set, also when it is cleared and set again.
#include "stamp_engine/foundation/cancel_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace stamp_engine {
namespace {

TEST(CancelEvent, EverySettingWakesEveryWatchAliveThen) {
    CancelEvent ev;
    int woken = 0;
    std::optional<CancelWatch> watch;
    watch.emplace(&ev, [&] { ++woken; });
    EXPECT_EQ(woken, 0) << "a watch of an event not set was woken";
    ev.set();
    EXPECT_EQ(woken, 1);
    ev.clear();
    EXPECT_FALSE(ev.is_set());
    EXPECT_EQ(woken, 1) << "a clear woke the watch";
    ev.set();
    EXPECT_EQ(woken, 2) << "the event set again after a clear did not wake the watch";
    watch.reset();
    ev.clear();
    ev.set();
    EXPECT_EQ(woken, 2) << "a watch that is gone was woken";

    // A watch of an event already set is woken at once: it would otherwise
    // wait for a setting that has come and gone.
    int late = 0;
    const CancelWatch after(&ev, [&] { ++late; });
    EXPECT_EQ(late, 1);

    // No event: never woken.
    int none = 0;
    const CancelWatch nothing(nullptr, [&] { ++none; });
    EXPECT_EQ(none, 0);
}

TEST(CancelEvent, WaitEndsWhenTheEventIsSet) {
    CancelEvent ev;
    EXPECT_FALSE(ev.wait_for(0));
    EXPECT_FALSE(ev.wait_for(-1));
    EXPECT_FALSE(ev.wait_for(0.001));
    ev.set();
    EXPECT_TRUE(ev.wait_for(0));
    ev.clear();

    // Without a limit the wait can only end by the setting.
    std::atomic<bool> waiting{false};
    std::thread setter([&] {
        while (!waiting) std::this_thread::yield();
        ev.set();
    });
    waiting = true;
    EXPECT_TRUE(ev.wait_for(1e12));
    setter.join();
}

// Settings, clears, waits and watches from many threads at once, for
// ThreadSanitizer: a watch woken after it is gone would touch a dead frame.
TEST(CancelEvent, ManyThreadsAtOnce) {
    CancelEvent ev;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([&] {
            while (!stop) {
                ev.set();
                ev.clear();
            }
        });
    }
    std::atomic<int> wakes{0};
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([&] {
            for (int k = 0; k < 2000; ++k) {
                const CancelWatch w(&ev, [&] { ++wakes; });
                (void)ev.wait_for(0.0001);
            }
        });
    }
    for (std::size_t i = 3; i < threads.size(); ++i) threads[i].join();
    stop = true;
    for (int i = 0; i < 3; ++i) threads[std::size_t(i)].join();
    ev.set();
    EXPECT_TRUE(ev.wait_for(1e12));
}

}  // namespace
}  // namespace stamp_engine
