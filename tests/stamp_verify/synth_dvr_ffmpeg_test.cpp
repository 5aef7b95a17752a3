// test-labels: integration
// make_dav with the built FFmpeg: FFmpeg reads the file back as a DHAV
// recording, every chunk is where the DVR-clock reader walks, key frames
// come once a second, and a failing FFmpeg leaves nothing behind.
#include "stamp_verify/synth_dvr.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_verify/synth_files.h"
#include "stamp_verify/synth_test_util.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>

#include <cstdint>

using namespace stamp_verify;
using synth_test::hex;
using synth_test::lt;

namespace {

// Makes a short .dav with the built FFmpeg, lets FFprobe identify it, then walks the file chunk by
// chunk, using the length in each header to reach the next. The walk checks numbering, trailer,
// start of the picture data and key-frame spacing, reading the header's little-endian numbers
// through u32. A second test puts a failing script in FFmpeg's place and checks the error text and
// the folder.
std::uint32_t u32(const QByteArray& b, qsizetype at) {
    std::uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(b[at + k]);
    return v;
}

TEST(MakeDav, WritesADhavRecordingFfmpegReads) {
    SYNTH_NEED_TOOLS();
    kf_test::EnvGuard hook("KRONOFRAME_FIXTURE_FFMPEG", kf_test::built_ffmpeg().toStdString());
    kf_test::TempDir dir;
    const QString out = dir.file(QStringLiteral("selftest.dav"));
    // Two seconds at 25 pictures a second give the 50 chunks counted below.
    EXPECT_EQ(make_dav(out, lt(2026, 10, 16, 2, 30, 58), 2, 25, QSize(352, 288)), out);
    // Only the recording is left: the raw stream went with its work folder.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("selftest.dav")});

    const QJsonObject probe = synth_test::probe_json(out);
    EXPECT_EQ(probe[QStringLiteral("format")].toObject()[QStringLiteral("format_name")].toString(),
              QStringLiteral("dhav"));
    const QJsonArray streams = probe[QStringLiteral("streams")].toArray();
    ASSERT_EQ(streams.size(), 1);
    const QJsonObject v = streams[0].toObject();
    EXPECT_EQ(v[QStringLiteral("codec_name")].toString(), QStringLiteral("h264"));
    EXPECT_EQ(v[QStringLiteral("width")].toInt(), 352);
    EXPECT_EQ(v[QStringLiteral("height")].toInt(), 288);

    const QByteArray dav = detail::read_whole_file(out);
    // The start time as packed into the first chunk's header.
    EXPECT_EQ(dav.mid(16, 4), hex("BA 27 A0 6A"));
    QList<std::uint32_t> keys;
    qsizetype at = 0;
    std::uint32_t count = 0;
    // A remainder shorter than a 24-byte header ends the walk and is caught by the comparison with
    // the file size afterwards.
    while (at + 24 <= dav.size()) {
        // The checks on the chunk's frame stop the test on failure, because a wrong length would
        // send the later reads to meaningless offsets.
        ASSERT_EQ(dav.mid(at, 4), QByteArray("DHAV")) << "chunk " << count;
        ASSERT_EQ(u32(dav, at + 8), count);
        const std::uint32_t n = u32(dav, at + 12);
        // The chunk's last four bytes repeat its length.
        ASSERT_EQ(u32(dav, at + n - 4), n);
        // Byte 22 holds the length of the extension, so the picture starts at 32 in a key frame
        // (24 + 8) and at 24 in others. It has to open with an access unit delimiter, type 09.
        ASSERT_EQ(dav.mid(at + 24 + static_cast<unsigned char>(dav[at + 22]), 5), hex("00 00 00 01 09"));
        if (static_cast<unsigned char>(dav[at + 4]) == 0xFD) {
            keys.append(count);
            // Size and rate sit in single bytes: 2C is 44 = 352 / 8, 24 is 36 = 288 / 8, and 19 is
            // 25 pictures a second.
            EXPECT_EQ(dav.mid(at + 24, 8), hex("80 00 2C 24 81 00 02 19"));
        }
        at += n;
        ++count;
    }
    // The last chunk must end exactly at the end of the file, with nothing after it.
    EXPECT_EQ(at, dav.size());
    EXPECT_EQ(count, 50u);
    EXPECT_EQ(keys, (QList<std::uint32_t>{0, 25}));
}

TEST(MakeDav, FfmpegFailureLeavesNothing) {
    kf_test::TempDir dir;
    // Fails on any call, so the error comes from the first run whose result is checked.
    const QString ff = kf_test::write_script(dir.file(QStringLiteral("ffmpeg")),
                                             "echo 'Unknown encoder libopenh264' >&2\nexit 1");
    kf_test::EnvGuard hook("KRONOFRAME_FIXTURE_FFMPEG", ff.toStdString());
    const QString out = dir.file(QStringLiteral("x.dav"));
    try {
        make_dav(out, lt(2026, 10, 16), 1, 25, QSize(352, 288));
        FAIL() << "no error";
    } catch (const stamp_engine::RuntimeError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("could not make the H.264 stream: Unknown encoder libopenh264\n"));
    }
    // Neither the output nor a work folder may remain beside the script.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("ffmpeg")});
}

}  // namespace
