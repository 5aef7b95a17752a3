// test-labels: integration
// make_avchd_mts with the built FFmpeg: an M2TS file FFprobe reads as H.264
// 1080 with AC-3 sound, in 192-byte packets, whose video stream carries the
// date record once, right before its first IDR picture.
#include "stamp_verify/synth_avchd.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_verify/synth_files.h"
#include "stamp_verify/synth_test_util.h"
#include "stamp_verify/synthetic.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>

using namespace stamp_verify;
using synth_test::lt;

namespace {

// Makes a recording with the built FFmpeg and checks it from the outside in: the probe's view, the
// raw packets, then the video stream copied back out. The other tests take the failing paths, with
// an FFmpeg that lacks libx264 and with shell scripts in its place. KRONOFRAME_FIXTURE_FFMPEG
// decides which program make_avchd_mts runs, so a guard sets it before the call. The tests list
// their temporary folder, hidden entries included, to catch leftovers.
QStringList entries(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

TEST(MakeAvchdMts, ProgressiveFileCarriesTheDateBeforeTheFirstPicture) {
    SYNTH_NEED_TOOLS();
    kf_test::EnvGuard hook("KRONOFRAME_FIXTURE_FFMPEG", kf_test::built_ffmpeg().toStdString());
    kf_test::TempDir dir;
    const QString out = dir.file(QStringLiteral("selftest.MTS"));
    const auto when = lt(2026, 10, 16, 9, 15, 58);
    EXPECT_EQ(make_avchd_mts(out, when, 1, false), out);
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("selftest.MTS")});

    const QJsonObject probe = synth_test::probe_json(out);
    const QJsonObject format = probe[QStringLiteral("format")].toObject();
    EXPECT_EQ(format[QStringLiteral("format_name")].toString(), QStringLiteral("mpegts"));
    // FFprobe gives the duration as text. One second is not a whole number of frames: 30 pictures
    // at 30000/1001 last 1.001 s, and an AC-3 frame lasts 32 ms, hence the tolerance.
    EXPECT_NEAR(format[QStringLiteral("duration")].toString().toDouble(), 1.0, 0.15);
    const QJsonArray streams = probe[QStringLiteral("streams")].toArray();
    // Must stop the test on failure, because both streams are indexed below; video is expected
    // first.
    ASSERT_EQ(streams.size(), 2);
    const QJsonObject v = streams[0].toObject();
    const QJsonObject a = streams[1].toObject();
    EXPECT_EQ(v[QStringLiteral("codec_name")].toString(), QStringLiteral("h264"));
    EXPECT_EQ(v[QStringLiteral("width")].toInt(), 1920);
    EXPECT_EQ(v[QStringLiteral("height")].toInt(), 1080);
    EXPECT_EQ(v[QStringLiteral("r_frame_rate")].toString(), QStringLiteral("30000/1001"));
    EXPECT_EQ(a[QStringLiteral("codec_name")].toString(), QStringLiteral("ac3"));
    EXPECT_EQ(a[QStringLiteral("sample_rate")].toString(), QStringLiteral("48000"));

    // 192-byte packets: a 4-byte prefix, then the sync byte.
    const QByteArray mts = detail::read_whole_file(out);
    // An empty file would pass both checks below: 0 % 192 is 0 and the loop would not run.
    ASSERT_GT(mts.size(), 0);
    EXPECT_EQ(mts.size() % 192, 0);
    // Sync bytes are expected at 4, 196, 388 and so on; the message subtracts the prefix to give
    // the packet's own start.
    for (qsizetype p = 4; p < mts.size(); p += 192) ASSERT_EQ(mts[p], '\x47') << "packet at " << p - 4;

    // The video copied back out bit for bit holds the record once, in front
    // of the first IDR picture.
    const QString es = dir.file(QStringLiteral("video.h264"));
    // Stream copy does not encode again, so the record's bytes can be searched for directly. In
    // the .MTS itself, packet headers may split them.
    const auto r = stamp_engine::_run({kf_test::built_ffmpeg(), QStringLiteral("-v"), QStringLiteral("error"),
                                       QStringLiteral("-i"), out, QStringLiteral("-map"), QStringLiteral("0:v"),
                                       QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-f"),
                                       QStringLiteral("h264"), es},
                                      60);
    ASSERT_EQ(r.returncode, 0) << r.stderr.toStdString();
    const QByteArray video = detail::read_whole_file(es);
    const QByteArray sei = mdpm_sei(when);
    const qsizetype at = video.indexOf(sei);
    ASSERT_GE(at, 0);
    // Starting one byte further on finds a second identical record.
    EXPECT_EQ(video.indexOf(sei, at + 1), -1);
    // The tag fills bytes 23 to 26 of the record, so a search from 28 skips the first one and
    // would also find a record with another date.
    EXPECT_EQ(video.indexOf(QByteArray("MDPM"), at + 28), -1);
    const QList<qsizetype> idr = _idr_starts(video);
    ASSERT_FALSE(idr.isEmpty());
    // _idr_starts gives the offset of the start code, not of the picture's header byte. The record
    // for 09:15:58 is 39 bytes long, so the picture has to start at exactly at + 39.
    EXPECT_EQ(idr.front(), at + sei.size());
}

TEST(MakeAvchdMts, InterlacedNeedsX264) {
    SYNTH_NEED_TOOLS();
    // This test needs an FFmpeg without libx264; with it, the expected error has no reason to
    // occur.
    if (has_x264(kf_test::built_ffmpeg())) GTEST_SKIP() << "this FFmpeg has libx264";
    kf_test::EnvGuard hook("KRONOFRAME_FIXTURE_FFMPEG", kf_test::built_ffmpeg().toStdString());
    kf_test::TempDir dir;
    try {
        make_avchd_mts(dir.file(QStringLiteral("i.MTS")), lt(2026, 10, 16), 1, true);
        FAIL() << "no error";
    } catch (const stamp_engine::RuntimeError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("this fixture needs libx264 (tff=1)"));
    }
    // The refusal must not leave a work folder behind either.
    EXPECT_TRUE(entries(dir.path()).isEmpty());
}

TEST(MakeAvchdMts, FailuresNameTheRunAndLeaveNothing) {
    // A fake FFmpeg that can encode (it writes an IDR picture where asked)
    // but not mux, or neither.
    struct Case {
        // Shell script that plays FFmpeg for this case.
        const char* body;
        // Whole error text: the failed stage, then the script's stderr with the newline from echo.
        const char* want;
    } cases[] = {
        {"echo 'no lavfi here' >&2\nexit 1", "could not make the H.264 stream: no lavfi here\n"},
        {"for a; do last=$a; done\n"
         "case \"$*\" in *mpegts*) echo 'muxer broke' >&2; exit 1;; esac\n"
         "case \"$*\" in *-encoders*) exit 0;; esac\n"
         "printf '\\000\\000\\000\\001\\145\\210' > \"$last\"",
         "could not mux the .MTS: muxer broke\n"},
    };
    // The second script fails when its arguments mention mpegts and answers an -encoders query
    // with success and no output. Otherwise it writes 00 00 00 01 65 88 to its last argument; 65
    // is the header of an IDR picture, so the date record has a place to go and the run gets as
    // far as muxing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        kf_test::TempDir dir;
        const QString ff = kf_test::write_script(dir.file(QStringLiteral("ffmpeg")), c.body);
        kf_test::EnvGuard hook("KRONOFRAME_FIXTURE_FFMPEG", ff.toStdString());
        try {
            make_avchd_mts(dir.file(QStringLiteral("x.MTS")), lt(2026, 10, 16), 1, false);
            // Unlike FAIL, this does not return, so the folder check and the next case still run.
            ADD_FAILURE() << "no error";
        } catch (const stamp_engine::RuntimeError& e) {
            EXPECT_EQ(e.message(), QString::fromLatin1(c.want));
        }
        // The script lives in the same folder as the output, so it is the one entry allowed to
        // remain.
        EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("ffmpeg")});
    }
}

}  // namespace
