// test-labels: unit
#include "stamp_engine/foundation/folders.h"
#include "stamp_engine/foundation/state.h"

#include <gtest/gtest.h>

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

TEST(State, ZoneLockIsReentrant) {
    std::lock_guard outer(detail::ZONE_LOCK());
    std::lock_guard inner(detail::ZONE_LOCK());
    SUCCEED();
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
