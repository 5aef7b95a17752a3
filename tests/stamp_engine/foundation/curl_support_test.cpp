// test-labels: unit
// The whole-exchange limits every transfer gets: how a download's limit
// follows from its size, and how a limit is named in the sentences that
// report it (never longer than the limit really was).
#include "stamp_engine/foundation/curl_support.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;
using stamp_engine::download_allowance;
using stamp_engine::limit_words;

TEST(CurlLimits, WordsNeverOverstateTheLimit) {
    struct Case {
        std::chrono::milliseconds limit;
        const char* words;
    };
    for (const Case c : {Case{2s, "2 seconds"}, Case{1s, "1 second"}, Case{1999ms, "1 second"},
                         Case{30s, "30 seconds"}, Case{119999ms, "119 seconds"}, Case{120s, "2 minutes"},
                         Case{542s, "9 minutes"}, Case{600s, "10 minutes"}}) {
        EXPECT_EQ(limit_words(c.limit).toStdString(), c.words) << c.limit.count();
    }
}

TEST(CurlLimits, ADownloadsLimitIsItsSizeAtASlowSpeed) {
    struct Case {
        std::int64_t bytes;
        std::chrono::milliseconds limit;
    };
    for (const Case c : {Case{0, 30s}, Case{-5, 30s}, Case{1, 31s}, Case{16 * 1024, 31s}, Case{16 * 1024 + 1, 32s},
                         Case{8388608, 542s}}) {
        EXPECT_EQ(download_allowance(c.bytes), c.limit) << c.bytes;
    }
}

}  // namespace
