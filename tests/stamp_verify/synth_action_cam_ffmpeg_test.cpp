// test-labels: integration
// make_gopro_mp4 with the built FFmpeg: the GoPro marks (handler names,
// firmware tag, "gpmd" track) and the camera clock as FFprobe reports them,
// the GPS payload copied back out of the metadata track, and what is left
// on disk after success and failure.
#include "stamp_verify/synth_action_cam.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_verify/synth_files.h"
#include "stamp_verify/synth_test_util.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>

using namespace stamp_verify;
using synth_test::lt;
using synth_test::utc;

namespace {

// Builds small GoPro-style clips with make_gopro_mp4 and inspects them from outside: FFprobe's
// JSON for tags and stream order, a separate FFmpeg call for the raw metadata bytes, and a folder
// listing for leftovers. Each test points KRONOFRAME_FIXTURE_FFMPEG at the program the writer is
// to run, so the guard must be in place before the call. Each has its own TempDir, so the listing,
// hidden entries included, can be compared with one exact name.
QStringList entries(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

// A missing "tags" object or name gives an empty string, because Qt's JSON lookups do not fail; a
// lost tag then shows as a failed comparison, not a crash.
QString tag(const QJsonObject& o, const char* name) {
    return o[QStringLiteral("tags")].toObject()[QString::fromLatin1(name)].toString();
}

TEST(MakeGoproMp4, CarriesTheGoproMarksAndTheGpsPayload) {
    SYNTH_NEED_TOOLS();
    kf_test::EnvGuard hook("KRONOFRAME_FIXTURE_FFMPEG", kf_test::built_ffmpeg().toStdString());
    kf_test::TempDir dir;
    const QString out = dir.file(QStringLiteral("GX010001.MP4"));
    // Two hours and 450 ms away from the camera clock below, so a mix-up of the two times shows.
    const auto gps = utc(2026, 10, 16, 12, 30, 58, 250000);
    EXPECT_EQ(make_gopro_mp4(out, lt(2026, 10, 16, 14, 30, 58, 700000), gps, 1), out);
    // Must come before gpmf.bin is written to this same folder further down.
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("GX010001.MP4")});

    const QJsonObject probe = synth_test::probe_json(out);
    const QJsonObject format = probe[QStringLiteral("format")].toObject();
    EXPECT_TRUE(format[QStringLiteral("format_name")].toString().startsWith(QStringLiteral("mov,")));
    // Tracks end on whole frames, so the length is rarely exact: 30 frames at 30000/1001 last
    // 1.001 s. The margin is about four frames either way.
    EXPECT_NEAR(format[QStringLiteral("duration")].toString().toDouble(), 1.0, 0.15);
    EXPECT_EQ(tag(format, "firmware"), QStringLiteral("HD9.01.01.72.00"));
    // Whole seconds only, labelled UTC as the camera does.
    EXPECT_EQ(tag(format, "creation_time"), QStringLiteral("2026-10-16T14:30:58.000000Z"));

    const QJsonArray streams = probe[QStringLiteral("streams")].toArray();
    // Stops here on a wrong count, since the three indexes below and the 0:2 mapping rely on it.
    ASSERT_EQ(streams.size(), 3);
    const QJsonObject v = streams[0].toObject(), a = streams[1].toObject(), d = streams[2].toObject();
    EXPECT_EQ(v[QStringLiteral("codec_name")].toString(), QStringLiteral("h264"));
    EXPECT_EQ(v[QStringLiteral("width")].toInt(), 1920);
    EXPECT_EQ(v[QStringLiteral("r_frame_rate")].toString(), QStringLiteral("30000/1001"));
    EXPECT_EQ(tag(v, "handler_name"), QStringLiteral("GoPro AVC"));
    EXPECT_EQ(a[QStringLiteral("codec_name")].toString(), QStringLiteral("aac"));
    EXPECT_EQ(tag(a, "handler_name"), QStringLiteral("GoPro AAC"));
    EXPECT_EQ(d[QStringLiteral("codec_type")].toString(), QStringLiteral("data"));
    EXPECT_EQ(d[QStringLiteral("codec_tag_string")].toString(), QStringLiteral("gpmd"));
    EXPECT_EQ(tag(d, "handler_name"), QStringLiteral("GoPro MET"));

    // The first metadata packet is the payload, GPS time and all.
    const QString bin = dir.file(QStringLiteral("gpmf.bin"));
    // Stream copy and the "data" format write the packet's bare bytes, with no container around
    // them; "-frames:d 1" ends after one packet.
    const auto r = stamp_engine::_run({kf_test::built_ffmpeg(), QStringLiteral("-v"), QStringLiteral("error"),
                                       QStringLiteral("-i"), out, QStringLiteral("-map"), QStringLiteral("0:2"),
                                       QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-frames:d"),
                                       QStringLiteral("1"), QStringLiteral("-f"), QStringLiteral("data"), bin},
                                      60);
    ASSERT_EQ(r.returncode, 0) << r.stderr.toStdString();
    const QByteArray payload = detail::read_whole_file(bin);
    // The call above passed no fix, so this also pins the writer's default to 3.
    EXPECT_EQ(payload, gpmf_with_gps(gps, 3));
    // The explicit length 8 keeps the zero byte, which would otherwise end the C string.
    EXPECT_TRUE(payload.contains(QByteArray("GPSUU\x10\x00\x01", 8) + "261016123058.250"));
}

TEST(MakeGoproMp4, WithoutGpsTimeNoMetadataTrack) {
    SYNTH_NEED_TOOLS();
    kf_test::EnvGuard hook("KRONOFRAME_FIXTURE_FFMPEG", kf_test::built_ffmpeg().toStdString());
    kf_test::TempDir dir;
    const QString out = dir.file(QStringLiteral("GOPR0001.MP4"));
    make_gopro_mp4(out, lt(2026, 10, 16, 14, 30, 58), std::nullopt, 0.5);
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("GOPR0001.MP4")});
    const QJsonObject probe = synth_test::probe_json(out);
    const QJsonArray streams = probe[QStringLiteral("streams")].toArray();
    ASSERT_EQ(streams.size(), 2);
    EXPECT_EQ(streams[0].toObject()[QStringLiteral("codec_type")].toString(), QStringLiteral("video"));
    EXPECT_EQ(streams[1].toObject()[QStringLiteral("codec_type")].toString(), QStringLiteral("audio"));
    // The firmware tag belongs to the file, not to the metadata track, so it stays without GPS.
    EXPECT_EQ(tag(probe[QStringLiteral("format")].toObject(), "firmware"), QStringLiteral("HD9.01.01.72.00"));
}

TEST(MakeGoproMp4, FfmpegFailureLeavesNothing) {
    kf_test::TempDir dir;
    // Fails only the real run, after the payload file has been written.
    const QString ff = kf_test::write_script(dir.file(QStringLiteral("ffmpeg")),
                                             "case \"$*\" in *gpmf*) echo 'mov: broken' >&2; exit 1;; esac\nexit 0");
    // The script joins its arguments and fails just for a call that mentions gpmf; other calls
    // succeed silently.
    kf_test::EnvGuard hook("KRONOFRAME_FIXTURE_FFMPEG", ff.toStdString());
    try {
        make_gopro_mp4(dir.file(QStringLiteral("x.MP4")), lt(2026, 10, 16), utc(2026, 10, 16), 1);
        // FAIL() returns rather than throws, so the catch below cannot swallow it.
        FAIL() << "no error";
    } catch (const stamp_engine::RuntimeError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("could not make the GoPro file: mov: broken\n"));
    }
    // Just the script is left: neither the payload nor a partial MP4.
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("ffmpeg")});
}

}  // namespace
