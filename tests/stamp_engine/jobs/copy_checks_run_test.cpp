// test-labels: integration
// verify_output on real tiny clips made by the built FFmpeg: a genuinely
// stamped copy passes every check, a cut-short copy is caught and asks for
// the CPU encode, an original whose frame times FFprobe cannot read leaves
// only the length check, and a copy that is no video is an error; an
// MPEG-TS whose clock jumps or starts again is checked against the copy
// FFmpeg makes of it, without the jump.
#include "stamp_engine/jobs/copy_checks.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/jobs/encode_command.h"
#include "stamp_engine/probe/probe.h"
#include "stamp_engine/stamp/filter_chain.h"

#include "support/fake_tools.h"
#include "support/file_bytes.h"

#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

using namespace stamp_engine;
using kf_test::built_ffmpeg;
using kf_test::built_ffprobe;
using namespace std::chrono_literals;

namespace {

QString s(const char* text) { return QString::fromUtf8(text); }

class CopyCheckReal : public kf_test::BuiltToolsTest {
protected:
    void SetUp() override {
        BuiltToolsTest::SetUp();
        if (IsSkipped()) return;
        src_ = make(s("src.mp4"), {s("-f"), s("lavfi"), s("-i"), s("testsrc=size=160x90:rate=25:duration=1"),
                                   s("-c:v"), s("libopenh264")});
        info_ = probe(src_);
    }

    // The original stamped the way a job stamps it, into a ".part" file;
    // extra: more output options (a frame limit).
    QString stamp(const QStringList& extra = {}) {
        StartInfo start{ZonedTime{SysTime{std::chrono::seconds(1767225600)}, Zone::fixed(std::chrono::hours(1))},
                        s("test"), s("custom")};
        start.tz = Zone::fixed(std::chrono::hours(1));
        QString vf;
        try {
            vf = build_vf(info_, start, StampSettings{}, 0.0, dir_.path(), VfOptions{0, s("yuv420p")});
        } catch (const FileNotFoundError& e) {
            return {};  // no font on this machine
        }
        const QString part = dir_.file(s("src_stamped.mp4.part"));
        QStringList argv{built_ffmpeg(), s("-v"), s("error"), s("-nostdin"), s("-y"), s("-i"), src_,
                         s("-vf"), vf, s("-c:v"), s("libopenh264")};
        argv << extra << s("-f") << s("mp4") << part;
        const auto r = _run(argv, 60, dir_.path());
        EXPECT_EQ(r.returncode, 0) << r.stderr.toStdString();
        return part;
    }

    QString src_;
    MediaInfo info_{};
};

}  // namespace

TEST_F(CopyCheckReal, AStampedCopyPassesEveryCheck) {
    const QString part = stamp();
    if (part.isEmpty()) GTEST_SKIP() << "no stamp font";
    const VerifyResult r = verify_output(info_, part);
    EXPECT_TRUE(r.warnings.isEmpty()) << r.warnings.join(s(" | ")).toStdString();
    EXPECT_EQ(r.stats.src_frames, 25);
    EXPECT_EQ(r.stats.out_frames, 25);
    EXPECT_TRUE(r.stats.timing_measured);
    EXPECT_LE(r.stats.timing_drift, TIMING_TOL);
    EXPECT_NEAR(r.stats.src_video_seconds, 1.0, 0.05);
    EXPECT_NEAR(r.stats.out_video_seconds, 1.0, 0.05);
    EXPECT_FALSE(r.retry_with_cpu);
}

TEST_F(CopyCheckReal, ACutShortCopyIsACountFindingAndAsksForTheCpuEncode) {
    const QString part = stamp({s("-frames:v"), s("10")});
    if (part.isEmpty()) GTEST_SKIP() << "no stamp font";
    const VerifyResult r = verify_output(info_, part);
    EXPECT_EQ(r.warnings, QStringList{s("Frame count differs: original 25, stamped copy 10.")});
    EXPECT_FALSE(r.stats.timing_measured);
    EXPECT_EQ(r.stats.timing_drift, 0.0);
    EXPECT_TRUE(r.counts_differ);
    EXPECT_TRUE(r.retry_with_cpu);
}

TEST_F(CopyCheckReal, AnOriginalWhoseTimesCannotBeReadLeavesOnlyTheLengthCheck) {
    const QString part = stamp();
    if (part.isEmpty()) GTEST_SKIP() << "no stamp font";
    // The real FFprobe, except that it dies when asked for the original's
    // packets, as a crashing FFprobe on a damaged file would.
    const QString wrapper = kf_test::write_script(
        dir_.file(s("ffprobe")),
        "for a in \"$@\"; do case \"$a\" in */src.mp4) case \"$*\" in *packet*) kill -9 $$;; esac;; esac; done\n"
        "exec '" + built_ffprobe().toStdString() + "' \"$@\"\n");
    use_tools(built_ffmpeg(), wrapper);
    const VerifyResult r = verify_output(info_, part);
    EXPECT_TRUE(r.warnings.isEmpty()) << r.warnings.join(s(" | ")).toStdString();
    EXPECT_EQ(r.stats.src_frames, 0);
    EXPECT_EQ(r.stats.out_frames, 25);
    EXPECT_FALSE(r.stats.timing_measured);
    EXPECT_FALSE(r.counts_differ);
    EXPECT_FALSE(r.retry_with_cpu);
    EXPECT_NEAR(r.stats.out_video_seconds, 1.0, 0.05);
}

TEST_F(CopyCheckReal, ACopyThatIsNoVideoIsAnError) {
    const QString part = kf_test::write_file(dir_.file(s("x_stamped.mp4.part")), "not a video at all\n");
    const auto [kind, message] = kf_test::raised([&] { verify_output(info_, part); });
    EXPECT_EQ(kind, "NotAVideo") << message.toStdString();
}

TEST_F(CopyCheckReal, ASetCancelStopsTheCheck) {
    const QString part = stamp();
    if (part.isEmpty()) GTEST_SKIP() << "no stamp font";
    CancelEvent cancel;
    cancel.set();
    EXPECT_EQ(kf_test::raised([&] { verify_output(info_, part, &cancel); }).first, "Cancelled");
}

// Regression: the check's first look at the copy took no cancel event, so
// with that FFprobe stalled (a slow drive) a cancel waited 119 s for its
// time-out. Every FFprobe the check starts now ends at the cancel.
TEST_F(CopyCheckReal, ACancelEndsAStalledReadOfTheCopyAtOnce) {
    const QString part = stamp();
    if (part.isEmpty()) GTEST_SKIP() << "no stamp font";
    struct Case {
        const char* what;
        const char* asks;  // what the stalled FFprobe is asked about the copy
    };
    const Case cases[] = {
        {"the header", "-show_format"},
        {"the first packet times", "-read_intervals"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString stalled = dir_.file(s("stalled"));
        QFile::remove(stalled);
        // The real FFprobe, except that it stalls when asked this about the copy.
        use_tools(built_ffmpeg(), kf_test::stalling_ffprobe(dir_.file(s("ffprobe")),
                                                            std::string("*") + c.asks + "*_stamped.mp4.part", stalled));
        const auto run = kf_test::cancel_at_marker(stalled, [&](const CancelEvent* cancel) {
            verify_output(info_, part, cancel);
        });
        EXPECT_TRUE(run.marked) << "the check never asked this";
        EXPECT_EQ(run.kind, "Cancelled");
        EXPECT_LT(run.after_set, 10s);
    }
}

// Regression: the copy of an MPEG-TS whose clock jumps 1000 s forward after
// 1 s, or starts again, is stamped whole (all 50 frames, 2 s), yet its
// check warned "Frame timing differs from the original by up to 999000 ms"
// and "Length differs: original video 1001.00 s, stamped copy 2.00 s ...",
// or, for the clock that starts again, that its timing differed by up to
// 1000 ms: it compared the copy with the original's own times, which keep
// the jump that FFmpeg takes out of the copy. The copy is checked against
// the frames as FFmpeg times them for it; a copy that lost frames, or kept
// the jump, is still found.
TEST_F(CopyCheckReal, AnMpegTsWhoseClockJumpsOrStartsAgainIsCheckedAgainstItsCopysTimes) {
    // Two halves of one 2 s clip, joined byte by byte; the second half's
    // clock runs on 1000 s later, or from 0 again.
    const auto half = [&](const char* name, const char* frames, double offset) {
        return make(s(name), {s("-f"), s("lavfi"), s("-i"), s("testsrc=size=160x90:rate=25:duration=2,") + s(frames) +
                                                                 s(",setpts=PTS-STARTPTS"),
                              s("-c:v"), s("libopenh264"), s("-g"), s("5"), s("-f"), s("mpegts"),
                              s("-output_ts_offset"), QString::number(offset)});
    };
    const auto joined = [&](const char* name, const QString& a, const QString& b) {
        return kf_test::joined_bytes(dir_.file(s(name)), {a, b});
    };
    const QString first = half("first.ts", "trim=end_frame=25", 0);
    const QString jumps = joined("jumps.ts", first, half("later.ts", "trim=start_frame=25", 1000));
    const QString again = joined("again.ts", first, half("again_half.ts", "trim=start_frame=25", 0));

    StartInfo start{ZonedTime{SysTime{std::chrono::seconds(1767225600)}, Zone::fixed(std::chrono::hours(1))},
                    s("test"), s("custom")};
    // The job's own encode, with more options before the output's.
    const auto stamped = [&](const MediaInfo& info, const QStringList& extra) {
        const QString part = dir_.file(s("clip_stamped.mp4.part"));
        QFile::remove(part);
        QStringList argv;
        try {
            argv = build_encode_cmd(info, start, StampSettings{}, s("libopenh264"), part, dir_.path());
        } catch (const FileNotFoundError&) {
            return QString();  // no font on this machine
        }
        for (const QString& option : extra) argv.insert(argv.size() - 3, option);
        const auto r = _run(argv, 60, dir_.path());
        EXPECT_EQ(r.returncode, 0) << r.stderr.toStdString();
        return part;
    };
    struct Case {
        const char* what;
        QString clip;
        QStringList extra;  // what goes wrong in the copy
        QStringList warnings;
    };
    const Case cases[] = {
        {"a jump forward", jumps, {}, {}},
        {"times that start again", again, {}, {}},
        {"a jump forward, frames lost", jumps, {s("-frames:v"), s("40")},
         {s("Frame count differs: original 50, stamped copy 40.")}},
        {"times that start again, frames lost", again, {s("-frames:v"), s("40")},
         {s("Frame count differs: original 50, stamped copy 40.")}},
        // The copy keeps the source's times, jump and all.
        {"a jump kept", jumps, {s("-copyts")},
         {s("Frame timing differs from the original by up to 999000 ms."),
          s("Length differs: original video 2.00 s, stamped copy 1001.00 s.")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MediaInfo info = probe(c.clip);
        const QString part = stamped(info, c.extra);
        if (part.isEmpty()) GTEST_SKIP() << "no stamp font";
        const VerifyResult r = verify_output(info, part);
        EXPECT_EQ(r.warnings, c.warnings);
        EXPECT_EQ(r.stats.src_frames, 50);
        EXPECT_EQ(r.retry_with_cpu, !c.warnings.isEmpty());
    }
}
