// test-labels: unit
#include "stamp_engine/foundation/folders.h"
#include "stamp_engine/foundation/state.h"
#include "stamp_engine/start_time/local_zone.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

using namespace stamp_engine;

TEST(State, CachesStartEmptyAndResetTogether) {
    EXPECT_FALSE(detail::FILTERS.get().has_value());
    EXPECT_FALSE(detail::ENC_CACHE.get().has_value());
    detail::TOOLS.set({QStringLiteral("/a/ffmpeg"), QStringLiteral("/a/ffprobe")});
    detail::ENC_CACHE.set(QStringLiteral("libopenh264"));
    detail::FFVER.set(QStringLiteral("ffmpeg version 7.1"));
    reset_tool_caches();
    EXPECT_FALSE(detail::TOOLS.get().has_value());
    EXPECT_FALSE(detail::ENC_CACHE.get().has_value());
    EXPECT_FALSE(detail::FFVER.get().has_value());
    EXPECT_EQ(detail::NOWIN, 0);
}

TEST(State, PrctlIsFoundAndAMissingEntryLeavesBothAbsent) {
    EXPECT_NE(detail::LIBC().prctl, nullptr);
    EXPECT_NE(detail::LIBC().libc, nullptr);
    const auto none = detail::load_libc(nullptr, "kf_no_such_entry_point");
    EXPECT_EQ(none.libc, nullptr);
    EXPECT_EQ(none.prctl, nullptr);
    const auto bad = detail::load_libc("libkf-no-such-library.so.1", "prctl");
    EXPECT_EQ(bad.libc, nullptr);
    EXPECT_EQ(bad.prctl, nullptr);
}

// The zone-change check resets the zone while it holds the zone lock, so
// the lock must let its holder take it again: a check that sees a change
// returns, and the next read gives the new zone.
TEST(State, ZoneCheckThatSeesAChangeResetsUnderItsOwnLock) {
    kf_test::EnvGuard hook("KRONOFRAME_TZ", std::string("Asia/Tokyo"));
    reset_local_zone();
    ASSERT_FALSE(zone_changed());  // the first look only records
    ASSERT_EQ(local_zone().key(), QStringLiteral("Asia/Tokyo"));
    kf_test::EnvGuard moved("KRONOFRAME_TZ", std::string("Europe/Rome"));
    // On a thread of its own, so that a check stuck on its own lock fails
    // the test instead of hanging it.
    auto seen = std::make_shared<std::promise<bool>>();
    std::future<bool> answer = seen->get_future();
    std::thread([seen] { seen->set_value(zone_changed()); }).detach();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the check never returned";
    EXPECT_TRUE(answer.get());
    EXPECT_EQ(local_zone().key(), QStringLiteral("Europe/Rome"));
    reset_local_zone();
}

TEST(State, CacheReadersSeeWholeValues) {
    Cache<std::pair<QString, QString>> cache;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            const QString n = QString::number(i);
            cache.set({n, n});
            if (i % 7 == 0) cache.reset();
        }
        stop = true;
    });
    while (!stop) {
        if (auto v = cache.get()) {
            ASSERT_EQ(v->first, v->second);
        }
    }
    writer.join();
}

TEST(State, ShippedFlagDefaultsOffInTestBuilds) { EXPECT_FALSE(frozen()); }
