// test-labels: integration
// The encoder choice against a fake FFmpeg whose listing and test encodes
// are scripted per call (pass, fail with a given error, hang past the time
// limit), with short limits so that a time-out costs a second, not half a
// minute; the Windows candidate order through the same choice; and the real
// test encode of the built FFmpeg.
#include "stamp_engine/jobs/encoder_choice.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/foundation/state.h"
#include "stamp_engine/jobs/encode_command.h"
#include "support/fake_tools.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

using namespace stamp_engine;

namespace {

QString L(const char* s) { return QString::fromUtf8(s); }

const char* const LISTING =
    "Encoders:\n"
    " V..... = Video\n"
    " ------\n"
    " V....D libopenh264          OpenH264 H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10 (codec h264)\n"
    " A....D aac                  AAC (Advanced Audio Coding)\n";

const char* const WINDOWS_LISTING =
    " V....D h264_nvenc           NVIDIA NVENC H.264 encoder (codec h264)\n"
    " V....D h264_amf             AMD AMF H.264 Encoder (codec h264)\n"
    " V....D h264_mf              H264 via MediaFoundation (codec h264)\n";

const std::vector<QString> WINDOWS_ORDER = {L("h264_nvenc"), L("h264_qsv"), L("h264_amf"), L("h264_mf")};

// Limits short enough for a test; a hanging test encode sleeps past them.
const detail::ChoiceTimeouts SHORT{1, 1, 2};

// What one test encode of the fake does.
struct Answer {
    enum Kind { pass, fail, hang } kind = pass;
    std::string err{};
};

// A fake FFmpeg: "-encoders" prints the listing file (or hangs when the
// file "listing_hangs" exists); test encode n writes its arguments to argsN
// and does what answerN says.
class ChoiceTest : public kf_test::ToolsTest {
protected:
    void SetUp() override {
        const std::string d = dir_.path().toStdString();
        ff_ = kf_test::write_script(
            dir_.file(L("ffmpeg")),
            "d='" + d + "'\n"
            "case \"$*\" in *-encoders*)\n"
            "  l=$(cat \"$d/lcount\" 2>/dev/null || echo 0); echo $((l+1)) > \"$d/lcount\"\n"
            "  [ -f \"$d/listing_hangs\" ] && exec sleep 10\n"
            "  [ -f \"$d/unrunnable_after_listing\" ] && chmod a-x \"$0\"\n"
            "  [ -f \"$d/gone_after_listing\" ] && rm -f \"$0\"\n"
            "  cat \"$d/listing\" 2>/dev/null; exit 0;;\n"
            "esac\n"
            "n=$(cat \"$d/count\" 2>/dev/null || echo 0); n=$((n+1)); echo $n > \"$d/count\"\n"
            "printf '%s\\n' \"$@\" > \"$d/args$n\"\n"
            "[ -f \"$d/err$n\" ] && cat \"$d/err$n\" >&2\n"
            "case $(cat \"$d/kind$n\" 2>/dev/null) in\n"
            "  hang) exec sleep 10;;\n"
            "  fail) exit 1;;\n"
            "esac\n"
            "exit 0\n");
        use_tools(ff_, dir_.file(L("ffprobe")));
    }

    void listing(const char* text) const { kf_test::write_file(dir_.file(L("listing")), text); }
    void answers(const std::vector<Answer>& list) const {
        for (std::size_t i = 0; i < list.size(); ++i) {
            const QString n = QString::number(i + 1);
            const char* kind = list[i].kind == Answer::pass ? "pass" : list[i].kind == Answer::fail ? "fail" : "hang";
            kf_test::write_file(dir_.file(L("kind") + n), kind);
            kf_test::write_file(dir_.file(L("err") + n), list[i].err);
        }
    }
    int tests() const { return kf_test::read_lines(dir_.file(L("count"))).value(0).toInt(); }
    int listings() const { return kf_test::read_lines(dir_.file(L("lcount"))).value(0).toInt(); }
    // The encoder named by test encode n.
    QString tested(int n) const {
        const QStringList a = kf_test::read_lines(dir_.file(QStringLiteral("args%1").arg(n)));
        return a.value(a.indexOf(L("-c:v")) + 1);
    }
    QString choose(const std::vector<QString>& order = {L("libopenh264")}, const QString& cpu = L("libopenh264")) {
        return detail::choose_encoder(ff_, order, cpu, SHORT);
    }

    QString ff_;
};

QString no_encoder(const QString& detail) { return NoEncoder(detail).message(); }

}  // namespace

TEST(EncoderLabel, Table) {
    const std::pair<const char*, const char*> cases[] = {
        {"libopenh264", "CPU (OpenH264)"},
        {"h264_nvenc", "h264_nvenc"},  // no graphics-card encoders on this platform
        {"h264_custom", "h264_custom"},
        {"", "none"},
    };
    for (const auto& [enc, label] : cases) EXPECT_EQ(encoder_label(L(enc)), L(label)) << enc;
}

TEST(ListingHas, OnlyAWordOfItsOwn) {
    struct Case {
        const char* listing;
        bool has;
    };
    const Case cases[] = {
        {" V....D libopenh264   OpenH264\n", true},
        {"\tlibopenh264\t", true},
        {"\nlibopenh264\n", true},
        {" V....D libopenh264_rtc  x\n", false},
        {" V....D xlibopenh264 x\n", false},
        {"libopenh264 at the start\n", false},
        {" at the very end libopenh264", false},
        {" LIBOPENH264 \n", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(detail::listing_has(L(c.listing), L("libopenh264")), c.has) << c.listing;
}

// The test encode's command: the 10-bit pattern brought to the encoder's own
// input format, the stamped copy's options at "standard", no output file.
TEST_F(ChoiceTest, TestEncodeCommand) {
    for (const char* enc : {"libopenh264", "h264_qsv"}) {
        answers({{Answer::pass}, {Answer::pass}});
        EXPECT_EQ(_test_encode(ff_, L(enc)), (EncoderTest{true, QString()}));
    }
    const auto expected = [&](const char* enc, const char* pix) {
        QStringList a{L("-hide_banner"), L("-loglevel"), L("error"), L("-f"), L("lavfi"), L("-i"),
                      L("testsrc2=s=640x360:r=30:d=0.5,format=yuv420p10le"), L("-vf"),
                      L("format=yuv420p,format=") + L(pix)};
        a << video_codec_args(L(enc), L("standard")) << L("-f") << L("null") << L("-");
        return a;
    };
    EXPECT_EQ(kf_test::read_lines(dir_.file(L("args1"))), expected("libopenh264", "yuv420p"));
    EXPECT_EQ(kf_test::read_lines(dir_.file(L("args2"))), expected("h264_qsv", "nv12"));
}

TEST_F(ChoiceTest, TestEncodeOutcomes) {
    const std::string long_err = "  " + std::string(200, 'a') + std::string(200, 'b') + "\n\n";
    struct Case {
        const char* name;
        Answer answer;
        EncoderTest expected;
        double timeout = 1;
    };
    const Case cases[] = {
        {"a pass keeps its text", {Answer::pass, "a warning\n"}, {true, L("a warning")}},
        {"a failure: trimmed, its last 300 characters", {Answer::fail, long_err},
         {false, L(std::string(100, 'a').c_str()) + L(std::string(200, 'b').c_str())}},
        {"a failure without a word", {Answer::fail}, {false, QString()}},
        {"out of time", {Answer::hang}, {false, L("TIMED OUT after 1 s")}},
        {"out of time, whole seconds", {Answer::hang}, {false, L("TIMED OUT after 2 s")}, 1.6},
    };
    for (const auto& c : cases) {
        kf_test::write_file(dir_.file(L("count")), "0");
        answers({c.answer});
        EXPECT_EQ(_test_encode(ff_, L("libopenh264"), c.timeout), c.expected) << c.name;
    }
    EXPECT_TRUE(live_processes().empty());
}

TEST_F(ChoiceTest, TestEncodeErrorsBecomeItsText) {
    const EncoderTest unknown = _test_encode(ff_, L("libx264"));
    EXPECT_EQ(unknown.passed, false);
    EXPECT_EQ(unknown.text, L("ValueError: unknown encoder 'libx264'"));
    const EncoderTest missing = _test_encode(dir_.file(L("no-ffmpeg")), L("libopenh264"));
    EXPECT_FALSE(missing.passed);
    EXPECT_TRUE(missing.text.startsWith(L("FileNotFoundError: [Errno 2]"))) << missing.text.toStdString();
    // What the user reads of it says what happened, in words.
    EXPECT_EQ(missing.why, L("FFmpeg could not be run for the encoder test. ") +
                               os_sentence(ENOENT, dir_.file(L("no-ffmpeg"))));
    EXPECT_EQ(tests(), 0);
}

// An FFmpeg that could not be run for the test used to reach the user as
// "(FFmpeg said: PermissionError: [Errno 13] Permission denied: '...')":
// the error's kind and the system's text, quoted as FFmpeg's own words.
TEST_F(ChoiceTest, AnFfmpegThatCannotBeRunIsNeverQuotedAsFfmpegsWords) {
    struct Case {
        const char* name;
        const char* flag;  // what the fake does to itself once it has listed
        const char* raw;   // the start of the raw text the log keeps
        int errno_value;
    };
    const Case cases[] = {
        {"no longer executable", "unrunnable_after_listing", "PermissionError: [Errno 13]", EACCES},
        {"gone", "gone_after_listing", "FileNotFoundError: [Errno 2]", ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();  // a fresh fake, executable again
        for (const char* f : {"unrunnable_after_listing", "gone_after_listing"})
            std::remove(dir_.file(L(f)).toStdString().c_str());
        kf_test::write_file(dir_.file(L(c.flag)), "");
        listing(LISTING);
        detail::ENC_CACHE.reset();
        try {
            (void)choose();
            ADD_FAILURE() << "an encoder was chosen";
        } catch (const NoEncoder& e) {
            EXPECT_EQ(e.message(), NO_ENCODER_MESSAGE + L("\n\nFFmpeg could not be run for the encoder test. ") +
                                       os_sentence(c.errno_value, ff_));
            for (const char* raw : {"FFmpeg said", "Errno", "Error:"})
                EXPECT_FALSE(e.message().contains(L(raw))) << e.message().toStdString();
            EXPECT_TRUE(e.detail().startsWith(L(c.raw))) << e.detail().toStdString();
        }
        EXPECT_FALSE(detail::ENC_CACHE.get());
    }
}

// FFmpeg that cannot be run even for the listing is told the same way,
// not as an encoder missing from the build.
TEST_F(ChoiceTest, AnFfmpegThatCannotBeRunForTheListingIsToldSo) {
    const QString gone = dir_.file(L("no-ffmpeg"));
    try {
        (void)detail::choose_encoder(gone, {L("libopenh264")}, L("libopenh264"), SHORT);
        ADD_FAILURE() << "an encoder was chosen";
    } catch (const NoEncoder& e) {
        EXPECT_EQ(e.message(), NO_ENCODER_MESSAGE + L("\n\nFFmpeg could not be run for the encoder test. ") +
                                   os_sentence(ENOENT, gone));
        EXPECT_TRUE(e.detail().startsWith(L("FileNotFoundError: [Errno 2]"))) << e.detail().toStdString();
    }
}

TEST_F(ChoiceTest, ACachedNameIsReturnedWithoutFfmpeg) {
    detail::ENC_CACHE.set(L("libopenh264"));
    EXPECT_EQ(detect_encoder(), L("libopenh264"));
    EXPECT_EQ(listings() + tests(), 0);
}

TEST_F(ChoiceTest, APassingCpuEncoderIsCachedAndRefreshTestsAgain) {
    listing(LISTING);
    answers({{Answer::pass}, {Answer::pass}});
    EXPECT_EQ(detect_encoder(), L("libopenh264"));
    EXPECT_EQ(detail::ENC_CACHE.get(), L("libopenh264"));
    EXPECT_EQ(detect_encoder(), L("libopenh264"));
    EXPECT_EQ(tests(), 1);
    EXPECT_EQ(detect_encoder(true), L("libopenh264"));
    EXPECT_EQ(tests(), 2);
    EXPECT_EQ(listings(), 2);
}

// Each way the one Linux candidate can fail, and what the user is told.
TEST_F(ChoiceTest, NoEncoderTellsWhatTheCpuEncoderSaid) {
    const std::string tail = std::string(300, 'z');
    struct Case {
        const char* name;
        const char* listing;  // nullptr: the listing hangs
        std::vector<Answer> answers;
        QString message;      // what the user is told
        int tests;
    };
    // Where the build lacks the encoder, that is our finding, not a quote of
    // FFmpeg.
    const QString missing = NoEncoder(L("libopenh264 is not in this FFmpeg build"),
                                      L("(libopenh264 is not in this FFmpeg build.)"))
                                .message();
    const Case cases[] = {
        {"not in the build", " V....D libx264  x264\n", {}, missing, 0},
        {"only inside a longer name", " V....D libopenh264_rtc  x\n", {}, missing, 0},
        {"a listing that times out", nullptr, {}, missing, 0},
        {"an empty listing", "", {}, missing, 0},
        {"the test fails", LISTING, {{Answer::fail, "Error initializing output stream\n"}},
         no_encoder(L("Error initializing output stream")), 1},
        {"the test fails silently", LISTING, {{Answer::fail}}, no_encoder(QString()), 1},
        {"out of time, then an error", LISTING, {{Answer::hang}, {Answer::fail, "x" + tail + "\n"}},
         no_encoder(L(tail.c_str())), 2},
    };
    for (const auto& c : cases) {
        for (const char* f : {"count", "lcount"}) kf_test::write_file(dir_.file(L(f)), "0");
        for (int i = 1; i <= 2; ++i) kf_test::write_file(dir_.file(L("kind") + QString::number(i)), "pass");
        std::remove(dir_.file(L("listing_hangs")).toStdString().c_str());
        if (c.listing) listing(c.listing);
        else kf_test::write_file(dir_.file(L("listing_hangs")), "");
        answers(c.answers);
        detail::ENC_CACHE.reset();
        EXPECT_EQ(kf_test::raised([&] { choose(); }), std::make_pair(std::string("NoEncoder"), c.message)) << c.name;
        EXPECT_EQ(tests(), c.tests) << c.name;
        EXPECT_FALSE(detail::ENC_CACHE.get()) << c.name;
    }
    // A failure leaves a name found earlier where it was.
    detail::ENC_CACHE.set(L("earlier"));
    listing("");
    EXPECT_THROW(choose(), NoEncoder);
    EXPECT_EQ(detail::ENC_CACHE.get(), L("earlier"));
}

// A busy PC is no proof that the encoder is missing: twice out of time still
// gives the CPU encoder, uncached, so the next detection tests again.
TEST_F(ChoiceTest, CpuTimingOutTwiceIsUsedButNotCached) {
    listing(LISTING);
    answers({{Answer::hang}, {Answer::hang}, {Answer::pass}});
    detail::ENC_CACHE.set(L("stale"));
    EXPECT_EQ(choose(), L("libopenh264"));
    EXPECT_EQ(tests(), 2);
    EXPECT_FALSE(detail::ENC_CACHE.get());
    EXPECT_EQ(choose(), L("libopenh264"));
    EXPECT_EQ(tests(), 3);
    EXPECT_EQ(detail::ENC_CACHE.get(), L("libopenh264"));
}

TEST_F(ChoiceTest, CpuTimingOutOnceThenPassingIsCached) {
    listing(LISTING);
    answers({{Answer::hang}, {Answer::pass}});
    EXPECT_EQ(choose(), L("libopenh264"));
    EXPECT_EQ(tests(), 2);
    EXPECT_EQ(detail::ENC_CACHE.get(), L("libopenh264"));
}

// The Windows order: unlisted names are never tested, a graphics-card
// encoder that fails or runs out of time is skipped without a second try,
// and only the CPU encoder's own failure reaches the message.
TEST_F(ChoiceTest, GraphicsCardEncodersAreTriedInOrderAndNeverReported) {
    struct Case {
        const char* name;
        std::vector<Answer> answers;
        QString chosen;  // empty: NoEncoder with detail
        QString detail;
        std::vector<const char*> tested;
    };
    const Case cases[] = {
        {"the first that passes wins", {{Answer::pass}}, L("h264_nvenc"), {}, {"h264_nvenc"}},
        {"GPU time-out and failure, then the CPU encoder",
         {{Answer::hang}, {Answer::fail, "AMF failed\n"}, {Answer::pass}}, L("h264_mf"), {},
         {"h264_nvenc", "h264_amf", "h264_mf"}},
        {"all fail: only the CPU encoder's words",
         {{Answer::fail, "NVENC failed\n"}, {Answer::fail, "AMF failed\n"}, {Answer::fail, "MF failed\n"}}, {},
         L("MF failed"), {"h264_nvenc", "h264_amf", "h264_mf"}},
    };
    for (const auto& c : cases) {
        kf_test::write_file(dir_.file(L("count")), "0");
        listing(WINDOWS_LISTING);
        answers(c.answers);
        detail::ENC_CACHE.reset();
        QString got;
        const auto r = kf_test::raised([&] { got = choose(WINDOWS_ORDER, L("h264_mf")); });
        if (c.chosen.isEmpty()) {
            EXPECT_EQ(r, std::make_pair(std::string("NoEncoder"), no_encoder(c.detail))) << c.name;
        } else {
            EXPECT_EQ(got, c.chosen) << c.name;
            EXPECT_EQ(detail::ENC_CACHE.get(), c.chosen) << c.name;
        }
        ASSERT_EQ(tests(), int(c.tested.size())) << c.name;
        for (std::size_t i = 0; i < c.tested.size(); ++i) EXPECT_EQ(tested(int(i) + 1), L(c.tested[i])) << c.name;
    }
}

TEST_F(ChoiceTest, CpuEncoderWorksSkipsListingAndCache) {
    detail::ENC_CACHE.set(L("cached"));
    answers({{Answer::fail, "no codec library\n"}});
    EXPECT_EQ(cpu_encoder_works(), (EncoderTest{false, L("no codec library")}));
    EXPECT_EQ(listings(), 0);
    EXPECT_EQ(tests(), 1);
    EXPECT_EQ(detail::ENC_CACHE.get(), L("cached"));
}

class RealChoice : public kf_test::BuiltToolsTest {};

TEST_F(RealChoice, TheBuiltFfmpegPassesWithOpenH264) {
    EXPECT_EQ(_test_encode(kf_test::built_ffmpeg(), L("libopenh264")), (EncoderTest{true, QString()}));
    EXPECT_TRUE(detail::listing_has(_listed_encoders(kf_test::built_ffmpeg()), L("libopenh264")));
    EXPECT_EQ(detect_encoder(true), L("libopenh264"));
    EXPECT_EQ(detail::ENC_CACHE.get(), L("libopenh264"));
    EXPECT_TRUE(cpu_encoder_works().passed);
}

// The sizes OpenH264 refuses, at the edges measured with the built
// encoder: each side counts in whole 16-pixel macroblocks.
TEST(OpenH264Size, RefusalTable) {
    const QString too_large = L(" pixels, larger than the H.264 encoder can take.");
    struct Case {
        std::int64_t w, h;
        QString want;
    };
    const Case cases[] = {
        {4096, 2304, {}},
        {4112, 2288, {}},  // 9,408,256 pixels
        {4000, 2352, {}},
        {16384, 576, {}},
        {576, 16384, {}},
        {16, 16, {}},
        {0, 0, {}},  // size unknown: nothing to say
        {4097, 2304, L("This video is 4097 x 2304") + too_large},
        // 9,412,000 pixels, but 4000 x 2368 in macroblocks.
        {4000, 2353, L("This video is 4000 x 2353") + too_large},
        {5472, 3078, L("This video is 5472 x 3078") + too_large},
        {7680, 4320, L("This video is 7680 x 4320") + too_large},
        {589840, 16, L("This video is 589840 x 16") + too_large},
        {8, 8, L("This video is 8 x 8 pixels, too small for the H.264 encoder, which needs at least 16 x 16.")},
        {15, 4000, L("This video is 15 x 4000 pixels, too small for the H.264 encoder, which needs at least 16 x 16.")},
    };
    for (const Case& c : cases) EXPECT_EQ(openh264_size_refusal(c.w, c.h), c.want) << c.w << "x" << c.h;

    MediaInfo photo{.path = L("/p.jpg"), .duration = 0, .width = 8000, .height = 6000, .coded_width = 8000,
                    .coded_height = 6000, .rotation = 0, .fps = 0, .fps_str = L("0/1"), .vcodec = L("mjpeg"),
                    .v_index = 0, .v_start = 0, .f_start = 0, .nb_frames = 1, .fmt_name = L("photo")};
    EXPECT_EQ(size_refusal(photo), QString());
    MediaInfo video = photo;
    video.fmt_name = L("mov,mp4,m4a,3gp,3g2,mj2");
    EXPECT_EQ(size_refusal(video), L("This video is 8000 x 6000") + too_large);
}

// The table's edges are the built encoder's own: one frame at each size.
TEST_F(RealChoice, OpenH264RefusesExactlyTheSizesTheTableRefuses) {
    for (const auto& [w, h] : {std::pair{4096, 2304}, std::pair{4000, 2352}, std::pair{4000, 2353},
                               std::pair{4097, 2304}, std::pair{16, 16}, std::pair{15, 16}}) {
        const QString size = QString::number(w) + L("x") + QString::number(h);
        const auto r = _run({kf_test::built_ffmpeg(), L("-hide_banner"), L("-nostdin"), L("-loglevel"), L("error"),
                             L("-f"), L("lavfi"), L("-i"), L("color=c=red:r=1:size=") + size, L("-frames:v"), L("1"),
                             L("-c:v"), L("libopenh264"), L("-f"), L("null"), L("-")},
                            120);
        EXPECT_EQ(r.returncode != 0, !openh264_size_refusal(w, h).isEmpty()) << size.toStdString() << ": " << r.stderr.toStdString();
    }
}
