// test-labels: unit
// The parts of the single-file job that run no child: the texts it writes
// into results and errors, and the hand-over of a photo to the photo job.
#include "stamp_engine/jobs/video_job.h"

#include "stamp_engine/jobs/encoder_choice.h"
#include "stamp_engine/jobs/original_check.h"
#include "support/fake_tools.h"
#include "support/test_support.h"

#include <QFile>

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace stamp_engine;

QString L(const char* s) { return QString::fromUtf8(s); }

TEST(VideoJobTexts, RetryNotes) {
    // On this platform GPU_ENCODERS is empty: another encoder is named as it is.
    EXPECT_EQ(detail::note_encoder_failed(L("h264_nvenc")), L("h264_nvenc failed; re-encoded with CPU (OpenH264)."));
    struct Case {
        double drift;
        const char* ms;
    };
    // Whole milliseconds, rounded.
    for (const Case c : {Case{0.0021, "2"}, Case{0.0967, "97"}, Case{0.0964, "96"}, Case{1.25, "1250"}})
        EXPECT_EQ(detail::note_timing_changed(L("h264_qsv"), c.drift),
                  L("h264_qsv changed the frame timing (") + L(c.ms) + L(" ms); re-encoded with CPU (OpenH264)."))
            << c.drift;
    EXPECT_EQ(detail::note_count_changed(L("h264_amf"), 1000, 994),
              L("h264_amf changed the frame count (original 1000, copy 994); re-encoded with CPU (OpenH264)."));
}

// The warning of a copy made while FFmpeg complained says what the
// complaint means and what to do, never FFmpeg's words. Before, a damaged
// M2TS's row read "Done - CHECK: FFmpeg reported problems reading the
// original: error while decoding MB 52 38".
TEST(VideoJobTexts, FfmpegProblemWarningSaysWhatItMeansNotFFmpegsWords) {
    const QString picture = L("Parts of the original's picture could not be decoded, so the copy may show blocks or "
                              "smears there. Look it over where it matters.");
    const QString header = L("The original's header is damaged; the copy holds what could be read of it. Check that "
                             "nothing is missing.");
    const QString other = L("FFmpeg reported problems reading the original; the copy may show faults there. Look "
                            "it over where it matters.");
    const QString sound = L("Parts of the original's sound could not be decoded, so the copy may have gaps or "
                            "clicks there. Listen to it where it matters.");
    const QString both = L("Parts of the original's picture could not be decoded, so the copy may show blocks or "
                           "smears there. Parts of its sound could not be decoded either, so the copy may have gaps "
                           "or clicks there. Look it over and listen to it where it matters.");
    const QString see_report = L(" See the report for FFmpeg's own words.");
    struct Case {
        QString err;
        QString want;  // without a report; empty: no warning
        QString not_said;  // FFmpeg's words the warning leaves out
    };
    const Case cases[] = {
        {L(""), L(""), {}},
        {L(" \n\t\n"), L(""), {}},
        {L("[h264 @ 0x55d1c0a3e2c0] error while decoding MB 52 38, bytestream -5\n"), picture, L("MB 52")},
        {L("[vist#0:0/h264 @ 0x5603c1d2e4f0] Decoding error: Invalid data found when processing input\n"), picture,
         L("Invalid data")},
        {L("[mov,mp4,m4a,3gp,3g2,mj2 @ 0x5603] stream 0, missing mandatory atoms, broken header\n"), header,
         L("atoms")},
        {L("first\nsomething else went wrong\n"), other, L("something")},
        // The sound's complaints are no word about the picture.
        {L("[aist#0:1/mp2 @ 0x55c6] [dec:mp2 @ 0x55c7] Error submitting packet to decoder: Invalid data found when "
           "processing input\n"),
         sound, L("mp2")},
        {L("[h264 @ 0x55d1] error while decoding MB 52 38, bytestream -5\n[aac @ 0x55d2] Error while decoding frame\n"),
         both, L("aac")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err.toStdString());
        const QString without = detail::ffmpeg_problem_warning(c.err, false);
        const QString with = detail::ffmpeg_problem_warning(c.err, true);
        EXPECT_EQ(without, c.want);
        // Only with a report written does the warning send the user there.
        EXPECT_EQ(with, c.want.isEmpty() ? QString() : c.want + see_report);
        if (!c.not_said.isEmpty()) EXPECT_FALSE(with.contains(c.not_said)) << with.toStdString();
    }
}

TEST(VideoJobTexts, TrackNoteAndKeptCopyAndTails) {
    EXPECT_EQ(detail::track_note({}), QString());
    EXPECT_EQ(detail::track_note({L("subtitle #2 (mov_text)"), L("data #3 (tmcd)")}),
              L("2 extra track(s) not copied: subtitle #2 (mov_text); data #3 (tmcd)"));

    const QString rename_error = L("Could not rename the finished copy: [Errno 13] Permission denied: '/v/a'");
    const QString msg = detail::kept_copy_message(rename_error, L("/v/clip_stamped.mp4.part"));
    EXPECT_EQ(msg.split(QLatin1Char('\n')),
              (QStringList{rename_error, L("The finished, stamped copy was kept as:"), L("/v/clip_stamped.mp4.part"),
                           L("Rename it to .mp4 when the file is no longer locked.")}));

    EXPECT_EQ(detail::tail_chars(L("  abcdef \n"), 3), L("def"));
    EXPECT_EQ(detail::tail_chars(L(" ab "), 300), L("ab"));
}

class PhotoJobTest : public ::testing::Test {
protected:
    void SetUp() override { photo_ = kf_test::write_file(dir_.file(L("pic.jpg")), "photo"); }
    void TearDown() override { set_photo_job({}); }

    kf_test::TempDir dir_;
    QString photo_;
};

TEST_F(PhotoJobTest, PhotoGoesToTheRegisteredJobUnchanged) {
    struct Seen {
        int calls = 0;
        QString path;
        bool had_progress = false;
        const CancelEvent* cancel = nullptr;
        std::optional<QString> out_path;
    } seen;
    set_photo_job([&](const MediaInfo& info, const StartInfo&, const StampSettings& st, const PhotoJobOptions& opt) {
        ++seen.calls;
        seen.path = info.path;
        seen.had_progress = bool(opt.progress);
        seen.cancel = opt.cancel;
        seen.out_path = opt.out_path;
        JobResult r{.ok = true};
        r.output = L("/p/pic_stamped.jpg");
        r.message = L("Saved pic_stamped.jpg");
        r.encoder = L("photo");
        r.seconds = 0.25;
        r.notes = {st.quality};
        return r;
    });
    MediaInfo info{};
    info.path = photo_;
    info.fmt_name = L("photo");
    StampSettings st;
    st.quality = L("small");
    CancelEvent cancel;
    const JobResult r =
        run_job(info, StartInfo{}, st,
                {.progress = [](double, double, const QString&) {}, .cancel = &cancel, .encoder = L("h264_nvenc"),
                 .out_path = L("/out/x.jpg")});
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.path, photo_);
    EXPECT_TRUE(seen.had_progress);
    EXPECT_EQ(seen.cancel, &cancel);  // the caller's event itself, not a private one
    EXPECT_EQ(seen.out_path, std::optional<QString>(L("/out/x.jpg")));
    JobResult want{.ok = true};
    want.output = L("/p/pic_stamped.jpg");
    want.message = L("Saved pic_stamped.jpg");
    want.encoder = L("photo");
    want.seconds = 0.25;
    want.notes = {L("small")};
    EXPECT_EQ(r, want);
}

TEST_F(PhotoJobTest, PhotoWithoutPhotoJobIsRefusedAndItsErrorsPass) {
    MediaInfo info{};
    info.path = photo_;
    info.fmt_name = L("photo");
    EXPECT_EQ(kf_test::raised([&] { run_job(info, StartInfo{}, StampSettings{}); }),
              std::make_pair(std::string("RuntimeError"), PHOTO_JOB_MISSING));

    set_photo_job([](const MediaInfo&, const StartInfo&, const StampSettings&, const PhotoJobOptions&) -> JobResult {
        throw Cancelled();
    });
    EXPECT_EQ(kf_test::raised([&] { run_job(info, StartInfo{}, StampSettings{}); }).first, "Cancelled");
}

// A photo deleted after it was added: told as gone before the photo job
// runs. Before, the photo decoder's failure to open it was the message.
TEST_F(PhotoJobTest, APhotoThatIsGoneIsToldAsGoneBeforeThePhotoJobRuns) {
    int calls = 0;
    set_photo_job([&](const MediaInfo&, const StartInfo&, const StampSettings&, const PhotoJobOptions&) -> JobResult {
        ++calls;
        throw RuntimeError(L("This HEIC photo could not be decoded"));
    });
    MediaInfo info{};
    info.path = photo_;
    info.fmt_name = L("photo");
    ASSERT_TRUE(QFile::remove(photo_));
    EXPECT_EQ(kf_test::raised([&] { run_job(info, StartInfo{}, StampSettings{}); }),
              std::make_pair(std::string("FileNotFoundError"), detail::gone_sentence(true)));
    EXPECT_EQ(calls, 0);
}

}  // namespace
