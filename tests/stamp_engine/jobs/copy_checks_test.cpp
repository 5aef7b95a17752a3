// test-labels: unit
// The comparison of a stamped copy with its original on lists of frame
// times already read: every outcome of the three checks, and what the
// result tells the job (was the timing measured, must another encoder's
// copy be made again on the CPU).
#include "stamp_engine/jobs/copy_checks.h"


#include "support/fake_tools.h"

#include <gtest/gtest.h>

#include <vector>

using namespace stamp_engine;

namespace {

// Frame i sits at first + i / fps, so frames(30, 25, 1.5) runs from 1.5 s to 2.66 s. The rate must
// not be 0, since it divides; the row for an unknown rate therefore builds its lists at 25 and
// puts the 0 in Case::fps alone.
std::vector<double> frames(int n, double fps, double first = 0.0) {
    std::vector<double> t;
    for (int i = 0; i < n; ++i) t.push_back(first + i / fps);
    return t;
}

// The copy's frames, with frame `at` moved by `by` seconds.
std::vector<double> nudged(std::vector<double> t, std::size_t at, double by) {
    // The list is taken by value, so the caller's times stay as they were. The index is not
    // checked and must lie inside the list. Frame 17 at 25 fps moves from 0.68 s to 0.72 s with a
    // nudge of 0.04.
    t[at] += by;
    return t;
}

// The rows fill this struct by position, so a new or moved field must be matched in every row.
// Several neighbours share a type, and a swap of those would still compile.
struct Case {
    const char* name;
    // Goes only into MediaInfo, where it sets the length tolerance; 0 means the rate is unknown.
    // At 0.5 fps three frames last 6 s, so a copy 5.5 s longer passes, while at rate 0 a
    // difference of 1.05 s is already reported.
    double fps;
    // The video stream's own length; with 0 here the container length in the next field is used
    // instead.
    double src_v_duration;
    double src_duration;
    double out_v_duration;
    double out_duration;
    // Times are compared relative to each list's first frame, which is why a source starting at
    // 1.5 s shows no drift against a copy starting at 0. An empty list stands for times that could
    // not be read.
    std::vector<double> src;
    std::vector<double> out;
    QStringList warnings;
    bool measured;
    // In seconds, and 0 whenever the timing was not measured.
    double drift;
    bool timing_differs;
    // True for any difference between two readable counts, even one too small for a warning: 600
    // against 598 sets it with no warning. It stays false when the original's list is empty.
    bool counts_differ;
    // In these rows it is true exactly when the timing or the counts differ; a length finding
    // alone does not ask for another encode.
    bool retry;
    double src_seconds;
    double out_seconds;
};

// Starts with the unit because it is appended straight after the copy's length, as in "8.50" + " s
// - ...". Only a copy shorter than its original gets this ending; a longer one ends in a plain "
// s.".
const QString TRUNCATED = QStringLiteral(
    " s - the original looks truncated or damaged (its header promises more than can be read); everything "
    "that could be read was stamped.");

}  // namespace

TEST(CompareCopy, OutcomesOfTheThreeChecks) {
    const auto s = [](const char* t) { return QString::fromUtf8(t); };
    // The two tolerance rows for drift use times of 0.0 so that the subtraction leaves exactly the
    // value given, with no rounding from i / fps to push it across the limit.
    const std::vector<Case> cases = {
        {"same frames, the original starting 1.5 s later: no drift", 25, 1.2, 1.2, 1.2, 1.2,
         frames(30, 25, 1.5), frames(30, 25), {}, true, 0.0, false, false, false, 1.2, 1.2},
        {"drift exactly at the tolerance is no finding", 25, 1.0, 1.0, 1.0, 1.0,
         {0.0, 0.0}, {0.0, TIMING_TOL}, {}, true, TIMING_TOL, false, false, false, 1.0, 1.0},
        {"drift just over the tolerance, rounded to whole ms", 25, 1.0, 1.0, 1.0, 1.0,
         {0.0, 0.0}, {0.0, 0.0021}, {s("Frame timing differs from the original by up to 2 ms.")},
         true, 0.0021, true, false, true, 1.0, 1.0},
        {"one frame 40 ms late", 25, 1.2, 1.2, 1.2, 1.2, frames(30, 25), nudged(frames(30, 25), 17, 0.04),
         {s("Frame timing differs from the original by up to 40 ms.")}, true, 0.04, true, false, true, 1.2, 1.2},
        {"600 against 598 frames: within the count tolerance, but times not compared", 30, 20, 20, 19.93, 19.93,
         frames(600, 30), frames(598, 30), {}, false, 0.0, false, true, true, 20, 19.93},
        {"1000 against 994 frames: beyond the tolerance of 5", 25, 40, 40, 39.76, 39.76,
         frames(1000, 25), frames(994, 25), {s("Frame count differs: original 1000, stamped copy 994.")},
         false, 0.0, false, true, true, 40, 39.76},
        {"1000 against 995 frames: exactly the tolerance", 25, 40, 40, 39.8, 39.8,
         frames(1000, 25), frames(995, 25), {}, false, 0.0, false, true, true, 40, 39.8},
        {"a copy without readable packets", 25, 1.2, 1.2, 1.2, 1.2, frames(30, 25), {},
         {s("Frame count differs: original 30, stamped copy 0.")}, false, 0.0, false, true, true, 1.2, 1.2},
        {"the original's times unreadable: only the length is checked, no retry", 25, 1.2, 1.2, 1.2, 1.2,
         {}, frames(30, 25), {}, false, 0.0, false, false, false, 1.2, 1.2},
        {"unreadable original and a short copy: the length finding alone", 25, 10, 10, 8.5, 8.5,
         {}, frames(212, 25), {s("Length differs: original video 10.00 s, stamped copy 8.50") + TRUNCATED},
         false, 0.0, false, false, false, 10, 8.5},
        {"copy 1.5 s shorter: truncated original", 25, 10, 10, 8.5, 8.5, frames(250, 25), frames(250, 25),
         {s("Length differs: original video 10.00 s, stamped copy 8.50") + TRUNCATED},
         true, 0.0, false, false, false, 10, 8.5},
        {"copy 1.5 s longer: the plain length warning", 25, 10, 10, 11.5, 11.5, frames(250, 25), frames(250, 25),
         {s("Length differs: original video 10.00 s, stamped copy 11.50 s.")}, true, 0.0, false, false, false,
         10, 11.5},
        {"copy 0.9 s longer: within 1 s", 25, 10, 10, 10.9, 10.9, frames(250, 25), frames(250, 25), {},
         true, 0.0, false, false, false, 10, 10.9},
        {"unknown frame rate: 1 s tolerance", 0, 10, 10, 11.05, 11.05, frames(250, 25), frames(250, 25),
         {s("Length differs: original video 10.00 s, stamped copy 11.05 s.")}, true, 0.0, false, false, false,
         10, 11.05},
        {"0.5 frames per second: three frames (6 s) of tolerance", 0.5, 10, 10, 15.5, 15.5, frames(5, 0.5),
         frames(5, 0.5), {}, true, 0.0, false, false, false, 10, 15.5},
        {"no stream lengths: the container lengths are used and reported", 25, 0, 10, 0, 8.5,
         frames(250, 25), frames(250, 25), {s("Length differs: original video 10.00 s, stamped copy 8.50") + TRUNCATED},
         true, 0.0, false, false, false, 10, 8.5},
        {"every check finds: warnings in the order timing, count, length", 25, 1.2, 1.2, 3.0, 3.0,
         frames(4, 25), nudged(frames(4, 25), 3, 0.1), {s("Frame timing differs from the original by up to 100 ms."),
          s("Length differs: original video 1.20 s, stamped copy 3.00 s.")}, true, 0.1, true, false, true, 1.2, 3.0},
        {"a count and a length finding together", 25, 10, 10, 5, 5, frames(250, 25), frames(125, 25),
         {s("Frame count differs: original 250, stamped copy 125."),
          s("Length differs: original video 10.00 s, stamped copy 5.00") + TRUNCATED},
         false, 0.0, false, true, true, 10, 5},
    };
    for (const Case& c : cases) {
        // The EXPECT checks do not stop the loop, so a failure needs the row's name to be traced
        // back to its case.
        SCOPED_TRACE(c.name);
        MediaInfo info{};
        info.fps = c.fps;
        info.v_duration = c.src_v_duration;
        info.duration = c.src_duration;
        const VerifyResult r = detail::compare_copy(info, c.out_v_duration, c.out_duration, c.src, c.out);
        // Compares the whole list, so the wording, the number and the order of the warnings all
        // count.
        EXPECT_EQ(r.warnings, c.warnings);
        EXPECT_EQ(r.stats.src_frames, std::int64_t(c.src.size()));
        EXPECT_EQ(r.stats.out_frames, std::int64_t(c.out.size()));
        EXPECT_EQ(r.stats.timing_measured, c.measured);
        // Times such as 17 / 25 + 0.04 are not exact in binary, hence the small margin.
        EXPECT_NEAR(r.stats.timing_drift, c.drift, 1e-9);
        // Without a measurement the drift must be exactly 0, not merely within the margin above.
        if (!c.measured) {
            EXPECT_EQ(r.stats.timing_drift, 0.0);
        }
        EXPECT_EQ(r.timing_differs, c.timing_differs);
        EXPECT_EQ(r.counts_differ, c.counts_differ);
        EXPECT_EQ(r.retry_with_cpu, c.retry);
        EXPECT_DOUBLE_EQ(r.stats.src_video_seconds, c.src_seconds);
        EXPECT_DOUBLE_EQ(r.stats.out_video_seconds, c.out_seconds);
    }
}

// Both source lengths stay 0 here. The 50 s copy would be far outside the tolerance if 0 were
// taken as a real length, and the equal frame lists keep the other two checks quiet. The copy's
// length is still reported.
TEST(CompareCopy, NoOriginalLengthMeansNoLengthCheck) {
    MediaInfo info{};
    info.fps = 25;
    const VerifyResult r = detail::compare_copy(info, 50, 50, frames(25, 25), frames(25, 25));
    EXPECT_TRUE(r.warnings.isEmpty());
    EXPECT_EQ(r.stats.src_video_seconds, 0.0);
    EXPECT_EQ(r.stats.out_video_seconds, 50.0);
}
