// test-labels: unit
// The test-clip helpers that run nothing: the encoder options for each
// encoder, the access-unit split and the IDR offsets of Annex-B bytes, and
// which FFmpeg makes the clips.
#include "stamp_verify/synthetic.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/state.h"
#include "stamp_verify/synth_test_util.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <optional>

using namespace stamp_verify;
using synth_test::hex;

namespace {

QStringList words(const char* text) { return QString::fromLatin1(text).split(QLatin1Char(' ')); }

TEST(H264Args, EachEncoderGivesItsOptions) {
    struct Case {
        bool x264, mac, aud;
        int gop;
        const char* extra;
        const char* want;
    } cases[] = {
        {true, false, false, 0, "", "-c:v libx264 -preset veryfast -bf 0"},
        {true, false, true, 25, "", "-c:v libx264 -preset veryfast -bf 0 -g 25 -x264-params aud=1"},
        {true, false, true, 0, "tff=1", "-c:v libx264 -preset veryfast -bf 0 -x264-params aud=1:tff=1"},
        {true, false, false, 0, "tff=1", "-c:v libx264 -preset veryfast -bf 0 -x264-params tff=1"},
        // x264 wins on macOS too.
        {true, true, false, 30, "", "-c:v libx264 -preset veryfast -bf 0 -g 30"},
        {false, false, true, 25, "",
         "-c:v libopenh264 -rc_mode quality -b:v 8M -allow_skip_frames 0 -g 25 -bsf:v h264_metadata=aud=insert"},
        {false, false, false, 0, "", "-c:v libopenh264 -rc_mode quality -b:v 8M -allow_skip_frames 0"},
        {false, true, true, 25, "",
         "-c:v h264_videotoolbox -allow_sw 1 -realtime 0 -bf 0 -b:v 8M -g 25 -bsf:v h264_metadata=aud=insert"},
        {false, true, false, 0, "", "-c:v h264_videotoolbox -allow_sw 1 -realtime 0 -bf 0 -b:v 8M"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(detail::h264_args_for(c.x264, c.mac, c.aud, c.gop, QString::fromLatin1(c.extra)), words(c.want));
    }
}

TEST(H264Args, ExtraX264ParametersWithoutX264Fail) {
    for (const bool mac : {false, true}) {
        for (const bool aud : {false, true}) {
            try {
                detail::h264_args_for(false, mac, aud, 25, QStringLiteral("tff=1"));
                ADD_FAILURE() << "no error for mac=" << mac << " aud=" << aud;
            } catch (const stamp_engine::RuntimeError& e) {
                EXPECT_EQ(e.message(), QStringLiteral("this fixture needs libx264 (tff=1)"));
            }
        }
    }
}

TEST(IdrStarts, ReportsIdrPicturesAtTheirStartCodes) {
    struct Case {
        const char* data;
        QList<qsizetype> want;
    } cases[] = {
        {"00 00 00 01 65 88 84", {0}},
        {"AA 00 00 01 25 88", {1}},
        // Every reference indicator counts.
        {"00 00 01 05 11 00 00 01 45 22", {0, 5}},
        // Parameter sets are passed over; the IDR slice is reported at its
        // start code, a 4-byte one from its leading zero.
        {"00 00 00 01 67 42 00 00 00 01 68 CE 00 00 00 01 65 B8", {12}},
        {"00 00 00 01 67 42 00 00 00 01 68 CE 00 00 01 65 B8", {12}},
        {"00 00 00 01 67 42 00 00 00 01 68 CE 11 00 00 01 65 B8", {13}},
        // Non-IDR slices never count.
        {"00 00 00 01 41 9A 00 00 01 01 9B", {}},
        // A start code with no header byte after it ends the scan.
        {"00 00 00 01 41 9A 00 00 01", {}},
        {"00 00 01", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        EXPECT_EQ(_idr_starts(hex(c.data)), c.want);
    }
}

TEST(AnnexbAccessUnits, CutsAtDelimitersAndJoinsBack) {
    const QByteArray au1 = hex("00 00 00 01 09 10 00 00 00 01 67 42 00 00 01 65 B8");
    const QByteArray au2 = hex("00 00 00 01 09 30 00 00 01 41 9A");
    const QByteArray au3 = hex("00 00 00 01 09 30 00 00 01 41 9B 00");
    const QByteArray stream = au1 + au2 + au3;
    const QList<QByteArray> units = annexb_access_units(stream);
    EXPECT_EQ(units, (QList<QByteArray>{au1, au2, au3}));
    EXPECT_EQ(units.join(), stream);
}

TEST(AnnexbAccessUnits, BytesOutsideDelimitedUnits) {
    const QByteArray aud = hex("00 00 00 01 09");
    // Bytes before the first delimiter become a unit of their own.
    EXPECT_EQ(annexb_access_units(hex("00 00 01 41") + aud + hex("10")),
              (QList<QByteArray>{aud + hex("00 00 01 41"), aud + hex("10")}));
    // No delimiter at all: one unit, the delimiter put in front.
    EXPECT_EQ(annexb_access_units(hex("00 00 01 65")), (QList<QByteArray>{aud + hex("00 00 01 65")}));
    // Back-to-back delimiters leave no empty unit.
    EXPECT_EQ(annexb_access_units(aud + aud + hex("10")), (QList<QByteArray>{aud + hex("10")}));
    EXPECT_TRUE(annexb_access_units({}).isEmpty());
}

TEST(FixtureFfmpeg, HookOnlyWhenItNamesARegularFile) {
    kf_test::TempDir dir;
    const QString fake = kf_test::write_file(dir.file(QStringLiteral("my-ffmpeg")), "");
    stamp_engine::detail::TOOLS.set({QStringLiteral("/found/ffmpeg"), QStringLiteral("/found/ffprobe")});
    struct Case {
        std::optional<QString> hook;
        QString want;
    } cases[] = {
        {fake, fake},
        {std::nullopt, QStringLiteral("/found/ffmpeg")},
        {dir.file(QStringLiteral("missing")), QStringLiteral("/found/ffmpeg")},
        {dir.path(), QStringLiteral("/found/ffmpeg")},  // a folder is not a program
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hook.value_or(QStringLiteral("(unset)")).toStdString());
        kf_test::EnvGuard env("KRONOFRAME_FIXTURE_FFMPEG",
                              c.hook ? std::optional<std::string>(c.hook->toStdString()) : std::nullopt);
        EXPECT_EQ(fixture_ffmpeg(), c.want);
    }
    stamp_engine::detail::TOOLS.reset();
}

}  // namespace
