// test-labels: integration
// What a failed job tells the user, for files and disks that really fail
// with the built FFmpeg: a damaged file, a picture larger than the encoder
// takes, a check whose FFprobe was killed, and output or temporary folders
// that are full or read-only. Each is a sentence naming what is wrong and
// what to do, never FFmpeg's log or an errno text; FFmpeg's log travels
// with the error for the diagnostic log.
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/ffmpeg_log.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/jobs/failure_words.h"
#include "stamp_engine/jobs/original_check.h"
#include "stamp_engine/jobs/part_job.h"
#include "stamp_engine/jobs/video_job.h"
#include "stamp_engine/probe/probe.h"
#include "stamp_engine/probe/timing.h"
#include "job_fixture.h"
#include "support/dev_codec.h"
#include "support/fake_tools.h"
#include "support/full_temp_folder.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace {

using namespace stamp_engine;
using kf_test::EnvGuard;

QString L(const char* s) { return QString::fromUtf8(s); }
std::string S(const QString& s) { return s.toStdString(); }

class VideoJobSentences : public kf_test::JobFolderTest {
protected:
    // A clip in the output folder made by the built FFmpeg.
    QString clip(const char* name, const char* lavfi, const char* codec) {
        return kf_test::make_file_with_built_ffmpeg(folder() + L("/") + L(name),
                                                    {L("-f"), L("lavfi"), L("-i"), L(lavfi), L("-c:v"), L(codec)}, 120);
    }
};

// Two damaged files that FFprobe reads and FFmpeg cannot encode: an AVI
// whose frames are noise, and an MP4 whose chunk offsets ("stco") are gone.
// The row says what that means and what to do, in sentences of ours.
// Before, it read "Failed: ng input) [vost#0:0/libopenh264 @ 0x55e8...]
// Could not open encoder...", FFmpeg's log cut mid-word, and then
// "... (FFmpeg said: stream 0, missing mandatory atoms, broken header)".
TEST_F(VideoJobSentences, ADamagedVideoIsToldByWhatItMeansNotByFFmpegsWords) {
    const QString noise = clip("noise.avi", "testsrc=s=320x240:r=25:d=2", "mpeg4");
    const QString atoms = clip("atoms.mp4", "testsrc=s=160x90:r=25:d=1", "mpeg4");
    // Each damaged in place, its size kept.
    const auto damage = [](const QString& path, const std::function<void(QByteArray&)>& how) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        how(bytes);
        f.seek(0);
        f.write(bytes);
    };
    damage(noise, [](QByteArray& bytes) {
        const qsizetype movi = bytes.indexOf("movi");
        ASSERT_GT(movi, 0);
        std::uint32_t x = 1;
        for (qsizetype i = movi + 20; i < bytes.size(); ++i) {
            x = x * 1103515245u + 12345u;
            bytes[i] = char(x >> 16);
        }
    });
    damage(atoms, [](QByteArray& bytes) {
        const qsizetype stco = bytes.indexOf("stco");
        ASSERT_GT(stco, 0);
        bytes.replace(stco, 4, "free");
    });
    const struct {
        QString src;
        QString said;  // what follows COULD_NOT_DECODE
        const char* logged;  // FFmpeg's words, kept for the diagnostic log only
    } cases[] = {
        {noise,
         L("Parts of its picture could not be decoded: the file is damaged there. Copy it from the camera or card "
           "again, or see whether it plays in a video player."),
         "Decode error rate"},
        {atoms,
         L("Its header is damaged, as in a recording cut short. Copy it from the camera or card again, or try a video "
           "repair tool."),
         "missing mandatory atoms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(S(c.src));
        const MediaInfo info = probe(c.src);
        try {
            run_job(info, start_, st_);
            ADD_FAILURE() << "no error";
        } catch (const ToolFailed& e) {
            EXPECT_EQ(e.message(), COULD_NOT_DECODE + L(" ") + c.said);
            EXPECT_TRUE(e.log().contains(L(c.logged))) << S(e.log());
        }
    }
    EXPECT_EQ(entries(), (QStringList{L("atoms.mp4"), L("noise.avi")}));
}

// A video deleted after it was added: told as gone before any tool runs,
// and nothing is made. Before, FFmpeg was started on the missing name and
// the row said "FFmpeg could not decode this file's video; it may be
// damaged or incomplete. (FFmpeg said: Error opening input: No such file or
// directory)".
TEST_F(VideoJobSentences, AVideoThatIsGoneIsToldAsGoneBeforeAnyToolRuns) {
    const QString src = clip("gone.mp4", "testsrc=s=64x48:r=25:d=1", "mpeg4");
    const MediaInfo info = probe(src);
    ASSERT_TRUE(QFile::remove(src));
    const kf_test::FakeTool ffmpeg(dir_, "ffmpeg");
    const kf_test::FakeTool ffprobe(dir_, "ffprobe");
    use_tools(ffmpeg.path(), ffprobe.path());
    for (const char* encoder : {"cpu", "auto"}) {
        SCOPED_TRACE(encoder);
        st_.encoder = L(encoder);
        EXPECT_EQ(kf_test::raised([&] { run_job(info, start_, st_); }),
                  std::make_pair(std::string("FileNotFoundError"), detail::gone_sentence(false)));
    }
    EXPECT_EQ(ffmpeg.calls() + ffprobe.calls(), 0);
    EXPECT_EQ(entries(), QStringList{});
    EXPECT_TRUE(QDir(dir_.file(L("home/.local/share/KronoFrame/pending"))).isEmpty());
}

// A video written over after it was added, as when a card's GOPR0001.MP4
// is copied onto the one added before: told as changed before any tool
// runs, and nothing is made. Before, the other video was stamped with the
// start read from the first.
TEST_F(VideoJobSentences, AVideoChangedAfterItWasAddedIsToldBeforeAnyToolRuns) {
    const QString src = clip("GOPR0001.MP4", "testsrc=s=64x48:r=25:d=1", "mpeg4");
    const QString other = clip("other.mp4", "testsrc=s=64x48:r=30:d=2", "mpeg4");
    const MediaInfo info = probe(src);
    {
        QFile in(other), out(src);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(in.readAll());
    }
    ASSERT_TRUE(QFile::remove(other));
    const kf_test::FakeTool ffmpeg(dir_, "ffmpeg");
    const kf_test::FakeTool ffprobe(dir_, "ffprobe");
    use_tools(ffmpeg.path(), ffprobe.path());
    EXPECT_EQ(kf_test::raised([&] { run_job(info, start_, st_); }),
              std::make_pair(std::string("RuntimeError"), detail::changed_sentence(false)));
    EXPECT_EQ(ffmpeg.calls() + ffprobe.calls(), 0);
    EXPECT_EQ(entries(), QStringList{L("GOPR0001.MP4")});
    EXPECT_TRUE(QDir(dir_.file(L("home/.local/share/KronoFrame/pending"))).isEmpty());
}

// OpenH264 takes at most 9,437,184 pixels; before, such a video failed
// with 15 log lines of which the row kept the last 400 characters.
TEST_F(VideoJobSentences, AVideoTooLargeForTheEncoderIsToldBeforeAnyEncode) {
    const QString src = clip("8k.mp4", "color=c=red:s=7680x4320:r=1:d=1", "mpeg4");
    const MediaInfo info = probe(src);
    // Every FFmpeg run is counted; the encode never starts.
    const QString calls = dir_.file(L("calls.txt"));
    use_tools(kf_test::write_script(dir_.file(L("fake/ffmpeg")),
                                    "echo run >> '" + S(calls) + "'\nexec '" + S(kf_test::built_ffmpeg()) + "' \"$@\"\n"),
              kf_test::built_ffprobe());
    EXPECT_EQ(kf_test::raised([&] { run_job(info, start_, st_); }),
              std::make_pair(std::string("RuntimeError"),
                             L("This video is 7680 x 4320 pixels, larger than the H.264 encoder can take.")));
    EXPECT_FALSE(QFile::exists(calls));
    EXPECT_EQ(entries(), QStringList{L("8k.mp4")});
}

// The check's FFprobe was killed: before, "Can't read this file as a
// video: FFprobe stopped unexpectedly..." read as a verdict on the
// original, and the good copy was thrown away. A check that could not run
// keeps the copy under its partial name, without a pending record.
TEST_F(VideoJobSentences, ACheckWhoseFFprobeWasKilledKeepsTheCopyUnchecked) {
    const QString src = clip("clip.mp4", "testsrc2=s=160x90:r=25:d=1", "libopenh264");
    const MediaInfo info = probe(src);
    use_tools(kf_test::built_ffmpeg(),
              kf_test::write_script(dir_.file(L("fake/ffprobe")),
                                    // The copy is handed over as the file the claim holds.
                                    "for a; do case \"$(readlink -f -- \"$a\")\" in *.part) kill -9 $$;; esac; done\n"
                                    "exec '" + S(kf_test::built_ffprobe()) + "' \"$@\"\n"));
    const QString part = folder() + L("/clip_stamped.mp4.part");
    EXPECT_EQ(kf_test::raised([&] { run_job(info, start_, st_); }),
              std::make_pair(std::string("RuntimeError"),
                             detail::unchecked_copy_message(
                                 L("FFprobe stopped unexpectedly (ended by signal 9, SIGKILL) while it checked the "
                                   "stamped copy. That says nothing about the copy or the original."),
                                 part)));
    EXPECT_EQ(entries(), (QStringList{L("clip.mp4"), L("clip_stamped.mp4.part")}));
    use_tools(kf_test::built_ffmpeg(), kf_test::built_ffprobe());
    EXPECT_EQ(count_frames(part), 25);
    EXPECT_TRUE(QDir(dir_.file(L("home/.local/share/KronoFrame/pending")))
                    .entryList(QDir::Files | QDir::NoDotAndDotDot)
                    .isEmpty());
}

// A full output disk, a read-only one and a temporary folder with one free
// inode (the working folder takes it; FFmpeg's error file finds none), each
// a folder of its own in a child's mount namespace. Before,
// "[Errno 28] No space left on device: '.../ffmpeg_err.txt'", "[Errno 30]
// Read-only file system: ..." and FFmpeg's log.
TEST_F(VideoJobSentences, FullAndReadOnlyFoldersAreToldInSentences) {
    const QString src = clip("clip.mp4", "testsrc2=s=160x90:r=25:d=1", "libopenh264");
    const MediaInfo info = probe(src);
    struct Case {
        const char* name;
        kf_test::Spoil spoil;
        bool as_tmpdir;
        std::function<QString(const QString& dir)> want;
    };
    const Case cases[] = {
        {"the output folder is full", kf_test::Spoil::blocks, false,
         [](const QString& d) { return folder_sentence(ENOSPC, d); }},
        {"the output folder is read-only", kf_test::Spoil::read_only, false,
         [](const QString& d) { return folder_sentence(EROFS, d); }},
        {"the temporary folder runs out of inodes", kf_test::Spoil::inodes, true,
         [](const QString& d) { return TempFolderFull(d).message(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = kf_test::in_full_folder(c.spoil, c.as_tmpdir, [&](const std::string& dir) {
            const QString d = QString::fromStdString(dir);
            StampSettings st = st_;
            if (!c.as_tmpdir) st.out_dir = d;
            const auto [kind, message] = kf_test::raised([&] { run_job(info, start_, st); });
            return S(message) + '\x1f' + S(c.want(d));
        });
        if (!got) GTEST_SKIP() << "no private mounts here";
        const std::size_t cut = got->find('\x1f');
        ASSERT_NE(cut, std::string::npos) << *got;
        EXPECT_EQ(got->substr(0, cut), got->substr(cut + 1));
    }
    EXPECT_EQ(entries(), QStringList{L("clip.mp4")});
}

}  // namespace
