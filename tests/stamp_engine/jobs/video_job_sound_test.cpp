// test-labels: integration
// Originals whose picture decodes but whose sound does not, made by the
// built FFmpeg and then damaged byte by byte: an MPEG-TS whose sound
// packets are partly spoiled, and camera M2TS files whose sound FFprobe
// reports without a sample rate (a track declared without packets, LPCM
// whose every header is spoiled). Each is stamped for real and
// the copy read back with FFprobe: the copy is made, and its warnings tell
// what happened to the sound, never a word about the picture.
#include "stamp_engine/foundation/records.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/jobs/video_job.h"
#include "stamp_engine/probe/probe.h"
#include "stamp_engine/probe/timing.h"
#include "job_fixture.h"
#include "support/fake_tools.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace stamp_engine;
using kf_test::EnvGuard;

QString L(const char* s) { return QString::fromUtf8(s); }
std::string S(const QString& s) { return s.toStdString(); }

// The PIDs the fixtures give their streams: a second sound track follows
// the first.
constexpr int VIDEO_PID = 0x1011;
constexpr int SOUND_PID = 0x1100;
constexpr int SECOND_SOUND_PID = 0x1101;

// The TS packets of pid in bytes (188 bytes each, or 192 in an M2TS, whose
// packets begin with a 4-byte time code): how is called with each
// packet's payload offset, past its adaptation field, and its end.
// Returns how many packets of pid there were.
template <typename Fn>
int each_packet(QByteArray& bytes, int packet, int pid, Fn how) {
    const int head = packet - 188;
    int seen = 0;
    for (qsizetype at = 0; at + packet <= bytes.size(); at += packet) {
        const qsizetype p = at + head;
        if (bytes[p] != char(0x47)) continue;
        if ((((uchar(bytes[p + 1]) & 0x1f) << 8) | uchar(bytes[p + 2])) != pid) continue;
        ++seen;
        const int field = (uchar(bytes[p + 3]) >> 4) & 3;
        if (!(field & 1)) continue;  // no payload
        const qsizetype payload = p + 4 + (field == 3 ? 1 + uchar(bytes[p + 4]) : 0);
        how(at, payload, at + packet);
    }
    return seen;
}

class VideoJobSound : public kf_test::JobFolderTest {
protected:
    // One second of 160x90 MPEG-2 picture at 25 frames/s with a tone in
    // `codec` (and a second one with `second`), as an MPEG-TS (m2ts: the
    // camera's 192-byte packets), the streams at VIDEO_PID, SOUND_PID and
    // SECOND_SOUND_PID.
    QString ts(const char* name, const char* codec, bool m2ts, bool second = false) {
        const QString out = folder() + L("/") + L(name);
        const QString tone = L("sine=f=440:d=1:sample_rate=48000");
        QStringList argv{L("-f"), L("lavfi"), L("-i"), L("testsrc2=s=160x90:r=25:d=1"),
                         L("-f"), L("lavfi"), L("-i"), tone};
        if (second) argv << L("-f") << L("lavfi") << L("-i") << tone;
        argv << L("-map") << L("0:v") << L("-map") << L("1:a");
        if (second) argv << L("-map") << L("2:a");
        argv << L("-c:v") << L("mpeg2video") << L("-c:a") << L(codec) << L("-streamid")
             << L("0:") + QString::number(VIDEO_PID) << L("-streamid") << L("1:") + QString::number(SOUND_PID);
        if (second) argv << L("-streamid") << L("2:") + QString::number(SECOND_SOUND_PID);
        argv << L("-f") << L("mpegts");
        if (m2ts) argv << L("-mpegts_m2ts_mode") << L("1");
        return kf_test::make_file_with_built_ffmpeg(out, argv);
    }

    // The file at path with how applied to its bytes.
    static void damage(const QString& path, const std::function<void(QByteArray&)>& how) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        how(bytes);
        ASSERT_TRUE(f.resize(0));
        ASSERT_TRUE(f.seek(0));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }

    // Every `every`th sound packet of a 188-byte TS with every other byte
    // of its payload inverted, past the first 20 (the PES header stays).
    static void spoil_sound(const QString& path, int every) {
        damage(path, [every](QByteArray& bytes) {
            int n = 0;
            const int seen = each_packet(bytes, 188, SOUND_PID, [&](qsizetype, qsizetype payload, qsizetype end) {
                if (++n % every) return;
                for (qsizetype i = payload + 20; i < end; i += 2) bytes[i] = char(~uchar(bytes[i]));
            });
            ASSERT_GT(seen, 50);
        });
    }

    // The kinds of the streams of the file at path, in order: "video", "audio".
    static QStringList streams(const QString& path) {
        const auto r = _run({kf_test::built_ffprobe(), L("-v"), L("error"), L("-show_entries"),
                             L("stream=codec_type"), L("-of"), L("default=noprint_wrappers=1:nokey=1"), path},
                            60);
        EXPECT_EQ(r.returncode, 0) << S(r.stderr);
        return r.stdout.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
};

const QString NO_SOUND = L("The original's sound could not be read, so the copy has no sound.");

// Some sound packets of an MPEG-TS spoiled, its picture whole: FFmpeg
// complains under the MP2 decoder's name ("[aist#0:1/mp2 @ 0x...]
// [dec:mp2 @ 0x...] Error submitting packet to decoder"). Before, the copy
// was told "Parts of the original's picture could not be decoded, so the
// copy may show blocks or smears there".
TEST_F(VideoJobSound, DamagedSoundIsToldAsSoundNotAsPicture) {
    const QString src = ts("clip.ts", "mp2", false);
    spoil_sound(src, 4);
    const JobResult r = run_job(probe(src), start_, st_);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.warnings, QStringList{L("Parts of the original's sound could not be decoded, so the copy may have "
                                        "gaps or clicks there. Listen to it where it matters.")});
    EXPECT_TRUE(r.ffmpeg_log.contains(L("aist#0:1/mp2"))) << S(r.ffmpeg_log);
    // The copy has its whole picture and the sound as far as it decoded.
    EXPECT_EQ(streams(r.output), (QStringList{L("video"), L("audio")}));
    EXPECT_EQ(count_frames(r.output), 25);
}

// Sound that cannot be read, and a copy made without it. Camera M2TS
// files whose AC-3 track is declared but has none of its packets (alone,
// or beside a track that plays), and one whose LPCM packets all have their
// sample depth spoiled; FFprobe gives each such track a sample rate of 0.
// Before, FFmpeg failed on each ("sample rate not set", "Could not write
// header"; "Neither number of channels nor channel layout specified") and
// no copy was made.
TEST_F(VideoJobSound, SoundThatCannotBeReadLeavesACopyWithoutIt) {
    // Every packet of the first sound track taken out, back to front so
    // the offsets hold.
    const auto no_packets = [](QByteArray& bytes) {
        std::vector<qsizetype> sound;
        each_packet(bytes, 192, SOUND_PID, [&](qsizetype at, qsizetype, qsizetype) { sound.push_back(at); });
        ASSERT_GT(sound.size(), 10u);
        for (auto at = sound.rbegin(); at != sound.rend(); ++at) bytes.remove(*at, 192);
    };
    const QString ac3 = ts("no_packets.m2ts", "ac3", true);
    damage(ac3, no_packets);
    const QString two = ts("two_tracks.m2ts", "ac3", true, true);
    damage(two, no_packets);
    const QString lpcm = ts("no_depth.m2ts", "pcm_bluray", true);
    damage(lpcm, [](QByteArray& bytes) {
        // The fourth byte of each packet's LPCM header, after the PES
        // header, holds the sample depth in its top bits: 0 is none.
        int headers = 0;
        each_packet(bytes, 192, SOUND_PID, [&](qsizetype at, qsizetype payload, qsizetype) {
            if (!(uchar(bytes[at + 5]) & 0x40)) return;  // no PES starts here
            ASSERT_TRUE(bytes.mid(payload, 3) == QByteArray("\0\0\1", 3));
            bytes[payload + 9 + uchar(bytes[payload + 8]) + 3] = 0;
            ++headers;
        });
        ASSERT_GT(headers, 10);
    });

    const QString one_of_two = L("One of the original's sound tracks could not be read, so the copy leaves it out.");
    const struct {
        QString src;
        const char* codec;
        QString warning;
        QStringList copied;  // the copy's streams
    } cases[] = {
        {ac3, "ac3", NO_SOUND, {L("video")}},
        {lpcm, "pcm_bluray", NO_SOUND, {L("video")}},
        {two, "ac3", one_of_two, {L("video"), L("audio")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(S(c.src));
        const MediaInfo info = probe(c.src);
        EXPECT_EQ(info.audio.size(), c.copied.size() - 1);
        EXPECT_EQ(info.unreadable_audio, std::vector<std::int64_t>{1});
        EXPECT_EQ(info.dropped, QStringList{L("#1 audio (") + L(c.codec) + L(") - sound that can't be read")});

        st_.report = false;
        const JobResult r = run_job(info, start_, st_);
        EXPECT_TRUE(r.ok);
        ASSERT_FALSE(r.warnings.isEmpty());
        EXPECT_EQ(r.warnings.back(), c.warning);
        for (const QString& w : r.warnings) EXPECT_FALSE(w.contains(L("picture"))) << S(w);
        EXPECT_EQ(streams(r.output), c.copied);
        EXPECT_EQ(count_frames(r.output), 25);
        ASSERT_TRUE(QFile::remove(r.output));

        // The report says so too, and lists the track as not copied.
        st_.report = true;
        const JobResult reported = run_job(info, start_, st_);
        ASSERT_FALSE(reported.report.isEmpty());
        QFile report(reported.report);
        ASSERT_TRUE(report.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(report.readAll());
        EXPECT_TRUE(text.contains(L("WARNING: ") + c.warning)) << S(text);
        EXPECT_TRUE(text.contains(L("sound that can't be read"))) << S(text);
        ASSERT_TRUE(QFile::remove(reported.output) && QFile::remove(reported.report));
    }
}

}  // namespace
