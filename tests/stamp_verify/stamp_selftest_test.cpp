// test-labels: integration
// The stamp self-test and the camera format self-test on the ways they end
// other than a full pass (the full pass runs in the program's own test):
// without Tesseract the stamp is measured, not read, and the run is
// incomplete; a test clip or a sample that FFmpeg cannot make; an error
// that stops the run. The working folder never outlives the run.
#include "stamp_verify/stamp_selftest.h"

#include "stamp_engine/foundation/state.h"
#include "stamp_verify/format_selftest.h"
#include "support/fake_tools.h"

#include <QDir>

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <list>
#include <optional>

using namespace stamp_verify;

namespace {

QString L(const char* s) { return QString::fromUtf8(s); }

class StampSelftest : public kf_test::BuiltToolsTest {
protected:
    void SetUp() override {
        kf_test::BuiltToolsTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(QDir().mkpath(tmp_.file(L("t"))));
        guards_.emplace_back("TMPDIR", tmp_.file(L("t")).toStdString());
        guards_.emplace_back("HOME", tmp_.file(L("home")).toStdString());
        // The new home's codec folder holds the codec, as a download leaves it.
        ASSERT_TRUE(kf_test::install_dev_codec());
    }
    void TearDown() override {
        EXPECT_TRUE(QDir(tmp_.file(L("t"))).entryList({L("kronoframe_selftest_*")}, QDir::AllEntries).isEmpty());
        kf_test::BuiltToolsTest::TearDown();
    }

    int run() {
        lines_.clear();
        return selftest([this](const QString& line) { lines_ << line; });
    }
    QStringList starting(const char* prefix) const { return lines_.filter(QRegularExpression(L("^") + L(prefix))); }

    kf_test::TempDir tmp_;
    std::list<kf_test::EnvGuard> guards_;
    QStringList lines_;
};

TEST_F(StampSelftest, WithoutTesseractTheStampIsMeasuredAndTheRunIncomplete) {
    guards_.emplace_back("KRONOFRAME_NO_OCR", "1");
    EXPECT_EQ(run(), SELFTEST_INCOMPLETE) << lines_.join(L("\n")).toStdString();
    // The verdict is the caller's, told once the program's other parts
    // have run too.
    EXPECT_TRUE(starting("SELFTEST").isEmpty()) << starting("SELFTEST").join(L("\n")).toStdString();
    const QStringList measured = starting("NOT VERIFIED: frame ");
    ASSERT_EQ(measured.size(), 2);
    EXPECT_TRUE(measured[0].startsWith(L("NOT VERIFIED: frame 15 - a stamp was drawn (pixel change ")));
    EXPECT_TRUE(measured[0].endsWith(L("expected '11:59:58 PM\nDec 31, 2026'"))) << measured[0].toStdString();
    EXPECT_TRUE(measured[1].endsWith(L("expected '12:00:00 AM\nJan 1, 2027'"))) << measured[1].toStdString();
    EXPECT_TRUE(starting("FAIL").isEmpty()) << starting("FAIL").join(L("\n")).toStdString();
    // No OCR of the CPU copy or the samples, and no join.
    EXPECT_TRUE(starting("PASS: CPU encode frame").isEmpty());
    EXPECT_TRUE(lines_.filter(L(" OCR '")).isEmpty());
    EXPECT_TRUE(lines_.filter(L("join")).isEmpty());
    EXPECT_EQ(starting("PASS: CPU encode with ").size(), 1);
    EXPECT_EQ(lines_.filter(L("] stamped, ")).size(), 5);
}

TEST_F(StampSelftest, AClipFfmpegCannotMakeEndsAtOnce) {
    kf_test::TempDir fake;
    const QString ff = kf_test::write_script(fake.file(L("ffmpeg")), "echo 'Unknown encoder libopenh264' >&2\nexit 1");
    guards_.emplace_back("KRONOFRAME_FIXTURE_FFMPEG", ff.toStdString());
    EXPECT_EQ(run(), SELFTEST_FAILED);
    EXPECT_EQ(lines_.last(), L("FAIL: could not create the test clip: Unknown encoder libopenh264\n"));
    EXPECT_TRUE(lines_.filter(L("SELFTEST")).isEmpty());
}

TEST_F(StampSelftest, AnErrorStopsTheRunWithItsKindAndText) {
    use_tools(tmp_.file(L("gone/ffmpeg")), tmp_.file(L("gone/ffprobe")));
    EXPECT_EQ(run(), SELFTEST_FAILED);
    ASSERT_FALSE(lines_.isEmpty());
    EXPECT_TRUE(lines_.last().startsWith(L("FAIL: the stamp self-test stopped on an error: FileNotFoundError('")))
        << lines_.last().toStdString();
    EXPECT_TRUE(starting("SELFTEST").isEmpty()) << starting("SELFTEST").join(L("\n")).toStdString();
    EXPECT_EQ(lines_.first(), L("ffmpeg:  ") + tmp_.file(L("gone/ffmpeg")));
}

TEST_F(StampSelftest, FormatSamplesThatCannotBeBuiltStopTheFormatTest) {
    kf_test::TempDir fake;
    const QString ff = kf_test::write_script(fake.file(L("ffmpeg")), "echo 'no lavfi here' >&2\nexit 1");
    guards_.emplace_back("KRONOFRAME_FIXTURE_FFMPEG", ff.toStdString());
    kf_test::TempDir work;
    QStringList lines;
    const FormatOutcome got =
        format_selftest(work.path(), selftest_settings(), std::nullopt, [&](const QString& l) { lines << l; });
    EXPECT_EQ(got, (FormatOutcome{false, 0, 1}));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(L("FAIL: could not build the format samples: RuntimeError('could not make the "
                                      "H.264 stream: ")))
        << lines[0].toStdString();
}

}  // namespace
