// test-labels: integration
// The photo self-test: both samples pass through the real probe, capture
// time and photo job (the HEIC one through the built FFmpeg); a build
// without the HEIC sample, a copy without its stamp and a sample the job
// refuses each fail with their own line; the generated JPEG carries
// exactly its two EXIF tags; nothing is left in the temporary folder.
#include "photo_engine/photo_selftest.h"

#include "photo_engine/image.h"
#include "photo_engine/photo_files.h"
#include "photo_engine/photo_job.h"
#include "photo_engine/photo_render.h"
#include "support/fake_tools.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <optional>

using namespace photo_engine;

namespace {

QString L(const char* s) { return QString::fromUtf8(s); }

class PhotoSelftest : public kf_test::BuiltToolsTest {
protected:
    void SetUp() override {
        kf_test::BuiltToolsTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(QDir().mkpath(tmp_.file(L("t"))));
        tmpdir_.emplace("TMPDIR", tmp_.file(L("t")).toStdString());
    }
    void TearDown() override {
        detail::photo_job_calls() = detail::default_photo_job_calls();
        EXPECT_TRUE(QDir(tmp_.file(L("t"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
        kf_test::BuiltToolsTest::TearDown();
    }
    bool run(const QString& heic) {
        lines_.clear();
        return detail::selftest_with([this](const QString& l) { lines_ << l; }, heic);
    }

    kf_test::TempDir tmp_;
    std::optional<kf_test::EnvGuard> tmpdir_;
    QStringList lines_;
};

TEST_F(PhotoSelftest, BothSamplesAreDatedAndStamped) {
    const QString sample = selftest_heic_path();
    if (!QFileInfo::exists(sample)) GTEST_SKIP() << "this build has no HEIC sample (heif-enc missing)";
    EXPECT_TRUE(run(sample)) << lines_.join(L("\n")).toStdString();
    // The second copy never replaces the first: it takes the next name.
    EXPECT_EQ(lines_, (QStringList{
                          L("PASS: photo selftest.jpg (800x600) EXIF time 2026-10-16T18:30:05+00:00, stamped -> "
                            "selftest_stamped.jpg"),
                          L("PASS: photo selftest.heic (800x600) EXIF time 2026-10-16T18:30:05+00:00, stamped -> "
                            "selftest_stamped (2).jpg"),
                      }));
}

TEST_F(PhotoSelftest, EndingsOtherThanAPass) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QStringList want;
    } cases[] = {
        {"no HEIC sample in this build", [] {},
         {L("FAIL: photo: assets/selftest.heic is missing from this build"),
          L("PASS: photo selftest.jpg (800x600) EXIF time 2026-10-16T18:30:05+00:00, stamped -> "
            "selftest_stamped.jpg")}},
        // A copy with the right time and size but no stamp in its corner.
        {"no stamp drawn",
         [] {
             detail::photo_job_calls().render = [](const stamp_engine::MediaInfo& info, const stamp_engine::StartInfo&,
                                                   const stamp_engine::StampSettings&) {
                 return _load_upright(info.path);
             };
         },
         {L("FAIL: photo: assets/selftest.heic is missing from this build"),
          L("FAIL: photo selftest.jpg (800x600) EXIF time 2026-10-16T18:30:05+00:00, stamped -> "
            "selftest_stamped.jpg")}},
        {"the job fails",
         [] {
             detail::photo_job_calls().render = [](const stamp_engine::MediaInfo&, const stamp_engine::StartInfo&,
                                                   const stamp_engine::StampSettings&) -> RenderedPhoto {
                 throw stamp_engine::RuntimeError(L("the disk is full"));
             };
         },
         {L("FAIL: photo: assets/selftest.heic is missing from this build"),
          L("FAIL: photo selftest.jpg: the disk is full")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        detail::photo_job_calls() = detail::default_photo_job_calls();
        c.arrange();
        EXPECT_FALSE(run(tmp_.file(L("no/selftest.heic"))));
        EXPECT_EQ(lines_, c.want);
    }
}

TEST_F(PhotoSelftest, TheGeneratedJpegCarriesExactlyItsTwoTags) {
    kf_test::TempDir dir;
    const QString jpeg = dir.file(L("made.jpg"));
    detail::write_selftest_jpeg(jpeg);
    Picture p = Picture::open(jpeg);
    EXPECT_EQ(p.format_name(), L("JPEG"));
    EXPECT_EQ(p.width(), 800);
    EXPECT_EQ(p.height(), 600);
    p.load();
    const Rgba centre = p.pixel(400, 300);
    EXPECT_NEAR(centre.r, 90, 2);
    EXPECT_NEAR(centre.g, 140, 2);
    EXPECT_NEAR(centre.b, 200, 2);
    const ExifDir sub = p.exif().sub_dir(detail::EXIF_IFD);
    EXPECT_EQ(sub, (ExifDir{{T_ORIGINAL, L("2026:10:16 14:30:05")}, {T_OFF_ORIGINAL, L("-04:00")}}));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(p.exif().get(T_DATETIME)));
    // A second write refuses the taken name.
    EXPECT_EQ(kf_test::raised([&] { detail::write_selftest_jpeg(jpeg); }).first, "FileExistsError");
}

TEST(UtcIso, WholeSecondsAndFractions) {
    using namespace std::chrono;
    const stamp_engine::SysTime t{date::sys_days{date::year{2026} / 10 / 16} + hours{18} + minutes{30} + seconds{5}};
    EXPECT_EQ(detail::utc_iso(t), L("2026-10-16T18:30:05+00:00"));
    EXPECT_EQ(detail::utc_iso(t + microseconds{250}), L("2026-10-16T18:30:05.000250+00:00"));
}

}  // namespace
