// test-labels: integration
// The stamp OCR against a stand-in Tesseract that answers from a script:
// the variants are tried in their order and the first match stops, a line
// that never matches keeps its first read, each line of a two-line stamp
// picks its own variant, a read that hangs is an empty read, a program that
// cannot start raises, and no read leaves a folder behind. Then the real
// Tesseract reads a stamp FFmpeg burned into a small frame.
#include "stamp_verify/stamp_ocr.h"

#include "photo_engine/image.h"
#include "stamp_engine/probe/probe.h"
#include "stamp_engine/stamp/preview.h"
#include "stamp_engine/stamp/stamp_text.h"
#include "stamp_engine/start_time/corrections.h"
#include "stamp_verify/frame_pixels.h"
#include "stamp_verify/synth_test_util.h"
#include "support/fake_tools.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

using namespace stamp_verify;
using photo_engine::Picture;

namespace {

QString L(const char* s) { return QString::fromUtf8(s); }

// A Tesseract stand-in in dir: call n keeps a copy of its picture as
// picN.png, its arguments in argsN and its OMP_THREAD_LIMIT in threadsN,
// prints the file outN (nothing when there is none); when a file sleepN
// exists it only sleeps that long.
class ScriptedTesseract {
public:
    explicit ScriptedTesseract(const kf_test::TempDir& dir) : dir_(dir) {
        const std::string d = dir.path().toStdString();
        path_ = kf_test::write_script(dir.file(L("tesseract")),
                                      "d='" + d + "'\n"
                                      "n=$(( $(cat \"$d/count\" 2>/dev/null || echo 0) + 1 ))\n"
                                      "echo $n > \"$d/count\"\n"
                                      "cp \"$1\" \"$d/pic$n.png\"\n"
                                      "printf '%s\\n' \"$@\" > \"$d/args$n\"\n"
                                      "printf '%s\\n' \"${OMP_THREAD_LIMIT-unset}\" > \"$d/threads$n\"\n"
                                      "[ -f \"$d/sleep$n\" ] && exec sleep \"$(cat \"$d/sleep$n\")\"\n"
                                      "[ -f \"$d/out$n\" ] && cat \"$d/out$n\"\n"
                                      "exit 0\n");
    }
    const QString& path() const { return path_; }
    void answer(int call, const std::string& out) const {
        kf_test::write_file(dir_.file(L("out%1").arg(call)), out);
    }
    void hang(int call, double seconds) const {
        kf_test::write_file(dir_.file(L("sleep%1").arg(call)), std::to_string(seconds));
    }
    int calls() const { return kf_test::read_lines(dir_.file(L("count"))).value(0).toInt(); }
    QStringList args(int call) const { return kf_test::read_lines(dir_.file(L("args%1").arg(call))); }
    QString threads(int call) const { return kf_test::read_lines(dir_.file(L("threads%1").arg(call))).value(0); }
    QString picture(int call) const { return dir_.file(L("pic%1.png").arg(call)); }

private:
    const kf_test::TempDir& dir_;
    QString path_;
};

class StampOcr : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(tmp_.file(L("t"))));
        tmpdir_.emplace("TMPDIR", tmp_.file(L("t")).toStdString());
    }
    void TearDown() override {
        detail::set_ocr_timeout_for_test(0);
        // Every read removed its own folder.
        EXPECT_TRUE(QDir(tmp_.file(L("t"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    }

    // A 300 x 60 frame whose box (10, 10)-(266, 30) holds a left-to-right
    // grey ramp 0..255: the share of it a cut turns black tells the cut.
    QString ramp_frame() {
        QByteArray px(300 * 60 * 3, '\0');
        for (int y = 10; y < 30; ++y)
            for (int x = 10; x < 266; ++x) px[(y * 300 + x) * 3] = px[(y * 300 + x) * 3 + 1] = px[(y * 300 + x) * 3 + 2] = char(x - 10);
        const QString path = dir_.file(L("ramp.png"));
        Picture::from_pixels(300, 60, L("RGB"), px).write_png(path);
        return path;
    }
    const Box ramp_box{10, 10, 266, 30};

    kf_test::TempDir dir_;
    kf_test::TempDir tmp_;
    std::optional<kf_test::EnvGuard> tmpdir_;
};

// The share of black in the picture handed to Tesseract, its 20-pixel
// white frame left out.
double black_share(const QString& png) {
    const Picture p = Picture::open(png);
    const detail::Pixels g = detail::grey_crop(png, {20, 20, p.width() - 20, p.height() - 20});
    int black = 0;
    for (char v : g.data) black += static_cast<unsigned char>(v) < 128;
    return double(black) / g.data.size();
}

TEST_F(StampOcr, VariantsInOrderUntilTheFirstMatch) {
    ScriptedTesseract tess(dir_);
    tess.answer(1, "11:59:5B PM\n\f");
    tess.answer(2, "\n");
    tess.answer(3, "| 11:59:58 PM\n");
    tess.answer(4, "11:59:58 PM\n");  // never reached
    EXPECT_EQ(ocr_image(ramp_frame(), ramp_box, tess.path(), L("11:59:58 PM")), L("| 11:59:58 PM"));
    ASSERT_EQ(tess.calls(), 3);

    // Each run: program, picture, "stdout", "--psm", "7"; the picture at
    // the variant's scale (a 20-row crop is enlarged 5.12 times first) and
    // cut (pixels brighter than the cut turn black).
    for (int call = 1; call <= 3; ++call) {
        SCOPED_TRACE(call);
        const OcrVariant v = OCR_VARIANTS[call - 1];
        const QStringList args = tess.args(call);
        ASSERT_EQ(args.size(), 4);
        EXPECT_TRUE(args[0].endsWith(L("/o.png")));
        EXPECT_EQ(args.mid(1), (QStringList{L("stdout"), L("--psm"), L("7")}));
        const Picture pic = Picture::open(tess.picture(call));
        const double k = 5.12 * v.scale;
        EXPECT_EQ(pic.width(), int(256 * k) + 40);
        EXPECT_EQ(pic.height(), int(20 * k) + 40);
        EXPECT_NEAR(black_share(tess.picture(call)), (255.0 - v.cut) / 256.0, 0.02);
    }
}

TEST_F(StampOcr, NoMatchKeepsTheFirstReadAfterAllVariants) {
    ScriptedTesseract tess(dir_);
    tess.answer(1, "11:59:5B PM\n");
    for (int call = 2; call <= 8; ++call) tess.answer(call, "nonsense " + std::to_string(call) + "\n");
    EXPECT_EQ(ocr_image(ramp_frame(), ramp_box, tess.path(), L("11:59:58 PM")), L("11:59:5B PM"));
    EXPECT_EQ(tess.calls(), int(OCR_VARIANTS.size()));
}

TEST_F(StampOcr, WithoutAnExpectedTextOneReadOfTheWholeBox) {
    for (const std::optional<QString>& expect : {std::optional<QString>{}, std::optional<QString>{QString()}}) {
        kf_test::TempDir dir;
        ScriptedTesseract tess(dir);
        tess.answer(1, "12:00:00 AM Jan 1, 2027\n");
        EXPECT_EQ(ocr_image(ramp_frame(), ramp_box, tess.path(), expect), L("12:00:00 AM Jan 1, 2027"));
        EXPECT_EQ(tess.calls(), 1);
        EXPECT_EQ(Picture::open(tess.picture(1)).width(), int(256 * 5.12) + 40);
    }
}

TEST_F(StampOcr, EachLineOfTwoPicksItsOwnVariant) {
    // Two white lines in a box: rows 104-115 and 122-133 of a 300 x 150 frame.
    QByteArray px(300 * 150 * 3, '\0');
    for (int y : {104, 122})
        for (int r = y; r < y + 12; ++r) std::fill(px.begin() + (r * 300 + 40) * 3, px.begin() + (r * 300 + 200) * 3, char(255));
    const QString png = dir_.file(L("two.png"));
    Picture::from_pixels(300, 150, L("RGB"), px).write_png(png);

    ScriptedTesseract tess(dir_);
    tess.answer(1, "1Z:00:00 AM\n");
    tess.answer(2, "12:00:00 AM\n");  // line 1, variant 2
    tess.answer(3, "Jan 1, 2027\n");  // line 2, variant 1
    EXPECT_EQ(ocr_image(png, {20, 100, 260, 140}, tess.path(), L("12:00:00 AM\nJan 1, 2027")),
              L("12:00:00 AM\nJan 1, 2027"));
    EXPECT_EQ(tess.calls(), 3);
    // The bands were narrowed to the text (160 columns plus margins) and
    // cut between the lines.
    const Picture line1 = Picture::open(tess.picture(1));
    EXPECT_LT(line1.width(), int(240 * 5) + 40);
}

TEST_F(StampOcr, AReadThatHangsIsAnEmptyRead) {
    detail::set_ocr_timeout_for_test(0.5);
    ScriptedTesseract tess(dir_);
    tess.hang(1, 20);
    tess.answer(2, "11:59:58 PM\n");
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(ocr_image(ramp_frame(), ramp_box, tess.path(), L("11:59:58 PM")), L("11:59:58 PM"));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
    EXPECT_EQ(tess.calls(), 2);

    // Without an expected text the one read is the empty one.
    kf_test::TempDir other;
    ScriptedTesseract slow(other);
    slow.hang(1, 20);
    EXPECT_EQ(ocr_image(ramp_frame(), ramp_box, slow.path()), QString());
}

// Regression: Tesseract ran with as many OpenMP threads as the computer
// has; on a busy one they spun at their barriers and a read of 0.2 s took
// 15-21 s, so a self-test could run out of time and report a misread.
// Every read now runs it with one thread, whatever the user's setting.
TEST_F(StampOcr, EveryReadRunsTesseractWithOneThread) {
    const kf_test::EnvGuard many("OMP_THREAD_LIMIT", std::string("8"));
    ScriptedTesseract tess(dir_);
    tess.answer(3, "11:59:58 PM\n");
    EXPECT_EQ(ocr_image(ramp_frame(), ramp_box, tess.path(), L("11:59:58 PM")), L("11:59:58 PM"));
    ASSERT_EQ(tess.calls(), 3);
    for (int call = 1; call <= 3; ++call) EXPECT_EQ(tess.threads(call), L("1")) << "read " << call;
}

TEST_F(StampOcr, AProgramThatCannotStartRaises) {
    const QString png = ramp_frame();
    const auto [kind, message] = kf_test::raised([&] { ocr_image(png, ramp_box, dir_.file(L("no-tesseract"))); });
    EXPECT_EQ(kind, "FileNotFoundError");
    EXPECT_TRUE(message.contains(L("no-tesseract"))) << message.toStdString();
    EXPECT_THROW(ocr_image(dir_.file(L("gone.png")), ramp_box, L("/bin/true")), stamp_engine::Error);
}

// The real program on a real stamp.
class RealTesseract : public kf_test::BuiltToolsTest {
protected:
    void SetUp() override {
        kf_test::BuiltToolsTest::SetUp();
        if (IsSkipped()) return;
        if (!QFileInfo(L("/usr/bin/tesseract")).isExecutable()) GTEST_SKIP() << "Tesseract is missing";
    }
};

TEST_F(RealTesseract, ReadsASmallStampOnBothSidesOfMidnight) {
    // The self-test's stamp (bold 12-hour time over the short date on a
    // background box, bottom left) on the smallest frame it reads (the DVR
    // sample's 352 x 288, a 14-pixel font) over a busy test picture.
    const QString clip = make(L("busy.mp4"), {L("-f"), L("lavfi"), L("-i"), L("testsrc2=s=352x288:r=25:d=3"),
                                              L("-c:v"), L("mpeg4"), L("-q:v"), L("2")});
    const stamp_engine::MediaInfo info = stamp_engine::probe(clip);
    const auto start = stamp_engine::custom_start(synth_test::lt(2026, 12, 31, 23, 59, 59));
    stamp_engine::StampSettings st;
    st.box = true;
    st.font_family = L("Arial");
    for (double at : {0.5, 1.5}) {
        SCOPED_TRACE(at);
        const QString png = dir_.file(L("stamp%1.png").arg(at));
        stamp_engine::render_preview(info, start, st, at, png, {.max_width = 352});
        const QString expected = stamp_engine::expected_text(start, at, st);
        const QString read = ocr_image(png, stamp_box(st, 352, 288, expected), L("/usr/bin/tesseract"), expected);
        EXPECT_EQ(norm(read), norm(expected)) << read.toStdString();
    }
}

}  // namespace
