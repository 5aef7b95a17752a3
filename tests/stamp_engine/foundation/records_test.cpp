// test-labels: unit
#include "stamp_engine/foundation/records.h"

#include "stamp_engine/stamp/stamp_settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace stamp_engine;

namespace {
// Checks the plain records the engine passes around: their defaults, that copies are independent,
// and how time zones are named. Much of it covers the hints of a MediaInfo, a store of computed
// values by key that several threads may use at once and that can be filled even through a const
// record. The record built here sets none of the fields whose defaults are tested, so those tests
// see the type's own values.
MediaInfo minimal() {
    return MediaInfo{.path = QStringLiteral("/v.mp4"), .duration = 1.0, .width = 2, .height = 2,
                     .coded_width = 2, .coded_height = 2, .rotation = 0, .fps = 25.0,
                     .fps_str = QStringLiteral("25/1"), .vcodec = QStringLiteral("h264"), .v_index = 0,
                     .v_start = 0.0, .f_start = 0.0, .nb_frames = 25};
}
}  // namespace

TEST(Records, MediaInfoDefaults) {
    const MediaInfo m = minimal();
    EXPECT_TRUE(m.audio.empty());
    EXPECT_TRUE(m.tags.empty());
    EXPECT_TRUE(m.dropped.isEmpty());
    EXPECT_TRUE(m.probe_notes.isEmpty());
    EXPECT_TRUE(m.hints.empty());
    EXPECT_EQ(m.bit_depth, 8);
    EXPECT_EQ(m.duration_source, QStringLiteral("container"));
    EXPECT_FALSE(m.pts_missing);
    EXPECT_EQ(m.size, 0);
}

// Each record must own its containers, so filling those of one must leave a second record, built
// the same way, empty.
TEST(Records, DefaultContainersAreNotShared) {
    MediaInfo a = minimal();
    const MediaInfo b = minimal();
    a.audio.push_back({1, QStringLiteral("aac"), 2, 48000});
    a.tags[QStringLiteral("k")] = QStringLiteral("v");
    a.hints.set(QStringLiteral("gpmd"), 3);
    EXPECT_TRUE(b.audio.empty());
    EXPECT_TRUE(b.tags.empty());
    EXPECT_TRUE(b.hints.empty());
    EXPECT_NE(a, b);
    MediaInfo c = a;  // a copy carries the hints but no longer shares them
    EXPECT_EQ(c, a);
    c.hints.set(QStringLiteral("x"), 1);
    EXPECT_FALSE(a.hints.contains(QStringLiteral("x")));
}

TEST(Records, HintsComputeOncePerRecordAcrossThreads) {
    const MediaInfo m = minimal();
    std::atomic<int> computed{0};
    std::vector<std::thread> threads;
    // Eight threads ask 50 times each, 400 calls in all, yet the compute may run once. Setting k0
    // to k49 in between makes writes to other keys compete with the lookups.
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            for (int k = 0; k < 50; ++k) {
                const QVariant v = m.hints.get_or_compute(QStringLiteral("_srt"), [&] {
                    computed.fetch_add(1);
                    return QVariant(42);
                });
                EXPECT_EQ(v.toInt(), 42);
                m.hints.set(QStringLiteral("k%1").arg(k), k);
            }
        });
    }
    // The counter is final only after every thread has been joined.
    for (auto& t : threads) t.join();
    EXPECT_EQ(computed.load(), 1);
}

// A slow compute (the GoPro GPS read runs FFmpeg and FFprobe) holds up
// only the callers of its own key: meanwhile another key of the same record
// is set, read and computed.
TEST(Records, HintsSlowComputeBlocksOnlyItsOwnKey) {
    const MediaInfo m = minimal();
    // Two signals fix the order: "inside" reports that the slow compute has begun, and "release"
    // lets it finish.
    std::promise<void> inside;
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::thread slow([&] {
        const QVariant v = m.hints.get_or_compute(QStringLiteral("_gps"), [&] {
            inside.set_value();
            released.wait();
            return QVariant(7);
        });
        EXPECT_EQ(v.toInt(), 7);
    });
    // Without this wait the other keys could be done before the slow compute starts, and the test
    // would prove nothing.
    inside.get_future().wait();
    // On a thread of its own, so that a reader that is held up fails the
    // test instead of hanging it.
    auto others = std::async(std::launch::async, [&] {
        m.hints.set(QStringLiteral("k"), 1);
        const QVariant fast = m.hints.get_or_compute(QStringLiteral("_srt"), [] { return QVariant(3); });
        // A key whose compute is still under way is not yet reported as present.
        return m.hints.value(QStringLiteral("k")).toInt() == 1 && fast.toInt() == 3 &&
               !m.hints.contains(QStringLiteral("_gps"));
    });
    const bool not_held_up = others.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Release and join come before the checks, whatever the outcome. The slow thread would
    // otherwise wait for ever, and destroying a std::thread that is still joinable ends the whole
    // program.
    release.set_value();
    slow.join();
    EXPECT_TRUE(not_held_up) << "another key waited for the slow compute";
    EXPECT_TRUE(others.get());
    EXPECT_EQ(m.hints.value(QStringLiteral("_gps")).toInt(), 7);
}

TEST(Records, HintsComputeThatThrowsStoresNothing) {
    const MediaInfo m = minimal();
    // The exception must reach the caller and also clear the mark that this key is being computed,
    // so that a later call can try again.
    EXPECT_THROW(m.hints.get_or_compute(QStringLiteral("_x"), []() -> QVariant { throw std::runtime_error("no"); }),
                 std::runtime_error);
    // The retry runs on another thread because a key still marked as under way would block its
    // caller.
    auto again = std::async(std::launch::async,
                            [&] { return m.hints.get_or_compute(QStringLiteral("_x"), [] { return QVariant(5); }); });
    ASSERT_EQ(again.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the failed compute still counts as under way";
    EXPECT_EQ(again.get().toInt(), 5);
}

TEST(Records, StartInfoNeedsCheckOnlyWhenLow) {
    const ZonedTime t{SysTime{}, Zone{}};
    // The comparison is exact: an empty confidence or "LOW" in capitals does not ask for a check.
    for (const char* c : {"high", "normal", "", "LOW"})
        EXPECT_FALSE((StartInfo{t, QStringLiteral("s"), QStringLiteral("apple"), std::nullopt,
                                QString::fromUtf8(c)}.needs_check()))
            << c;
    const StartInfo low{t, QStringLiteral("s"), QStringLiteral("filename"), std::nullopt, QStringLiteral("low")};
    EXPECT_TRUE(low.needs_check());
    // A clock correction copies the record with a new start and source.
    StartInfo corrected = low;
    corrected.start.utc += std::chrono::hours(1);
    corrected.source += QStringLiteral(", corrected");
    EXPECT_EQ(corrected.key, low.key);
    EXPECT_TRUE(corrected.needs_check());
    // The hour was added to the copy alone.
    EXPECT_EQ(low.start.utc, SysTime{});
}

TEST(Records, StampSettingsDefaults) {
    const StampSettings s;
    EXPECT_EQ(s.font_family, QStringLiteral("Liberation Sans"));
    EXPECT_EQ(s.font_size, 0);
    EXPECT_TRUE(s.outline);
    EXPECT_FALSE(s.report);
    // That the defaults survive being stored is StampSettingsJson's
    // DefaultsAreWrittenByteForByteAndReadBack.
}

TEST(Records, ZoneNames) {
    using namespace std::chrono;
    // An offset of zero is named plain "UTC", without "+00:00".
    EXPECT_EQ(Zone::fixed(seconds(0)).name(), QStringLiteral("UTC"));
    EXPECT_EQ(Zone::fixed(hours(2)).name(), QStringLiteral("UTC+02:00"));
    // The sign covers the whole offset: minus three and a half hours is -03:30, so the minutes
    // must not carry a sign of their own.
    EXPECT_EQ(Zone::fixed(-(hours(3) + minutes(30))).name(), QStringLiteral("UTC-03:30"));
    // locate_zone throws if the time zone database has no such zone, so the test needs that data
    // on the machine.
    const Zone berlin = Zone::iana(date::locate_zone("Europe/Berlin"));
    EXPECT_EQ(berlin.name(), QStringLiteral("Europe/Berlin"));
    // 2026-07-01 12:00 UTC is summer time in Berlin.
    const SysTime summer = date::sys_days{date::year{2026} / 7 / 1} + hours(12);
    EXPECT_EQ(berlin.offset_at(summer), hours(2));
    const ZonedTime zt{summer, berlin};
    // Local and system times are different types and cannot be compared directly, so both are
    // reduced to durations since the epoch: 12:00 UTC plus two hours reads as 14:00 local.
    EXPECT_EQ(zt.local().time_since_epoch(), summer.time_since_epoch() + hours(2));
}
