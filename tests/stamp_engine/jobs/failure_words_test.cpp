// test-labels: unit
// The sentences of failures that are about neither the original nor the
// encoder: what each errno of a folder and each way FFmpeg ends becomes.
#include "stamp_engine/jobs/failure_words.h"

#include "stamp_engine/foundation/ffmpeg_log.h"
#include "stamp_engine/foundation/fs_text.h"
#include "support/fake_tools.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

using namespace stamp_engine;

namespace {

QString L(const char* s) { return QString::fromUtf8(s); }

const QString OUT = L("/media/card/out");

// What raise_in_words makes of err raised in a job writing into OUT.
std::pair<std::string, QString> worded(const std::function<void()>& raise) {
    return kf_test::raised([&] {
        try {
            raise();
        } catch (const OSError& e) {
            raise_in_words(e, OUT);
        }
    });
}

}  // namespace

TEST(FailureWords, FolderErrorsBecomeSentencesNamingTheFolder) {
    kf_test::TempDir tmp;
    const kf_test::EnvGuard tmpdir("TMPDIR", tmp.path().toStdString());
    const QString part = OUT + L("/clip_stamped.mp4.part");
    struct Case {
        const char* name;
        std::function<void()> raise;
        std::string kind;
        QString message;
    };
    const Case cases[] = {
        {"a full output folder", [&] { raise_os_error(ENOSPC, part); }, "OSError", folder_sentence(ENOSPC, OUT)},
        {"over the quota", [&] { raise_os_error(EDQUOT, part); }, "OSError", folder_sentence(EDQUOT, OUT)},
        {"a read-only output folder", [&] { raise_os_error(EROFS, part); }, "OSError", folder_sentence(EROFS, OUT)},
        {"a folder on the way made read-only", [&] { raise_os_error(EROFS, L("/media/card")); }, "OSError",
         folder_sentence(EROFS, OUT)},
        {"not allowed into the output folder", [&] { raise_os_error(EACCES, part); }, "PermissionError",
         folder_sentence(EACCES, OUT)},
        // A refusal elsewhere says nothing about the output folder.
        {"the original not readable", [&] { raise_os_error(EACCES, L("/v/clip.mp4")); }, "PermissionError",
         L("[Errno 13] Permission denied: '/v/clip.mp4'")},
        // FFmpeg's error file in the working folder, out of inodes.
        {"a full temporary folder", [&] { raise_os_error(ENOSPC, tmp.file(L("kronoframe_ab12cd/ffmpeg_err.txt"))); },
         "TempFolderFull", TempFolderFull(tmp.path()).message()},
        {"no working folder made", [&] { raise_os_error(ENOSPC, tmp.path()); }, "TempFolderFull",
         TempFolderFull(tmp.path()).message()},
        {"already a sentence", [&] { throw TempFolderFull(L("/t")); }, "TempFolderFull",
         TempFolderFull(L("/t")).message()},
        {"another errno", [&] { raise_os_error(EIO, part); }, "OSError",
         L("[Errno 5] Input/output error: '") + part + L("'")},
    };
    for (const Case& c : cases) {
        const auto [kind, message] = worded(c.raise);
        EXPECT_EQ(kind, c.kind) << c.name;
        EXPECT_EQ(message, c.message) << c.name;
    }
    EXPECT_EQ(folder_sentence(ENOSPC, OUT),
              L("The folder /media/card/out has no room left, so the stamped copy could not be saved there. Free "
                "some space on that drive, or choose another folder under Save > This folder, and try again."));
    EXPECT_EQ(folder_sentence(EROFS, OUT),
              L("The folder /media/card/out is on a read-only drive, so the stamped copy cannot be saved there. "
                "Choose another folder under Save > This folder and try again."));
    EXPECT_EQ(folder_sentence(EIO, OUT), QString());
}

TEST(FailureWords, HowFFmpegEndedFromOutside) {
    const QString stopped = L("FFmpeg was stopped by another program or by the system before the stamped copy was "
                              "finished. Nothing is wrong with the original; try again.");
    struct Case {
        const char* name;
        int rc;
        const char* err;
        QString want;
    };
    const Case cases[] = {
        // SIGTERM and SIGINT: FFmpeg ends its run, exits with 255 and
        // prints nothing at the error log level.
        {"told to stop", 255, "", stopped},
        {"ended by SIGTERM", -SIGTERM, "", stopped},
        {"ended by SIGINT", -SIGINT, "", stopped},
        {"killed", -SIGKILL, "frame=   12\n", L("FFmpeg stopped unexpectedly (ended by signal 9, SIGKILL).")},
        {"255 with a reason is FFmpeg's own failure", 255, "Invalid argument\n", QString()},
        {"no room, said", 1, "[out#0/mp4 @ 0x1] Error writing trailer: No space left on device\n",
         folder_sentence(ENOSPC, OUT)},
        {"no room, only the status", 228, "", folder_sentence(ENOSPC, OUT)},
        {"read-only, said", 226, "[out#0/mp4 @ 0x1] Error opening output /o/x.mp4: Read-only file system\n",
         folder_sentence(EROFS, OUT)},
        {"the file's failure", 69, "header damaged\n", QString()},
        {"a status like no room with other words", 228, "header damaged\n", QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ffmpeg_outside_trouble({c.rc, L(c.err)}, OUT), c.want) << c.name;
}

// A finished copy that kept its partial name says why in words; the
// system's "[Errno 16] Device or resource busy" stays in the error.
TEST(FailureWords, ARenameThatKeptFailingIsToldInWords) {
    struct Case {
        int errno_value;
        const char* words;
    };
    const Case cases[] = {
        {EBUSY, "Could not rename the finished copy: another program is using it."},
        {EACCES, "Could not rename the finished copy: the system does not allow Krono Frame to use it."},
        {EEXIST, "Could not rename the finished copy: something with that name is already there."},
        {EIO, "Could not rename the finished copy: its drive could not read or write it."},
    };
    for (const Case& c : cases) {
        const OSError e(c.errno_value, {}, QStringLiteral("/v/clip_stamped.mp4.part"));
        const QString got = rename_failure_words(e);
        EXPECT_EQ(got, QString::fromUtf8(c.words));
        EXPECT_FALSE(got.contains(QStringLiteral("[Errno"))) << got.toStdString();
        EXPECT_FALSE(got.contains(e.strerror_text())) << got.toStdString();
    }
}

// A failed encode or join says what FFmpeg met and what to do, never
// FFmpeg's words. Before, the row ended "(FFmpeg said: error while decoding
// MB 13 0, bytestream -5)" or "(FFmpeg said: stream 0, missing mandatory
// atoms, broken header)".
TEST(FailureWords, WhatFFmpegMetIsToldInWordsOfOurs) {
    const struct {
        const char* log;
        const char* meaning;  // a piece of the encode's sentence
        const char* join;     // a piece of the join's
    } cases[] = {
        {"[h264 @ 0x55ad] error while decoding MB 13 0, bytestream -5\n", "Parts of its picture could not be decoded",
         "Parts of a stamped copy's picture could not be decoded"},
        {"[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55] stream 0, missing mandatory atoms, broken header\n",
         "Its header is damaged", "its header is damaged"},
        {"boom: cannot read the input\n", "please tell us (Report a Problem)", "please tell us (Report a Problem)"},
        // The sound's trouble is told as the sound's, not the picture's.
        {"[aist#0:1/aac @ 0x55] [dec:aac @ 0x56] Decode error rate 1 exceeds maximum 0.666667\n",
         "Parts of its sound could not be decoded", "Parts of a stamped copy's sound could not be decoded"},
        {"[h264 @ 0x55ad] error while decoding MB 13 0, bytestream -5\n[aac @ 0x56] Error while decoding frame\n",
         "Parts of its picture and of its sound could not be decoded",
         "Parts of a stamped copy's picture and of its sound could not be decoded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log);
        const QString encode = could_not_decode_sentence(L(c.log));
        const QString join = could_not_join_sentence(L(c.log));
        EXPECT_TRUE(encode.startsWith(COULD_NOT_DECODE + L(" "))) << encode.toStdString();
        EXPECT_TRUE(encode.contains(L(c.meaning))) << encode.toStdString();
        EXPECT_TRUE(join.startsWith(L("FFmpeg could not join the videos. "))) << join.toStdString();
        EXPECT_TRUE(join.contains(L(c.join))) << join.toStdString();
        for (const char* raw : {"FFmpeg said", "MB 13", "atoms", "boom", "@ 0x"}) {
            EXPECT_FALSE(encode.contains(L(raw))) << encode.toStdString();
            EXPECT_FALSE(join.contains(L(raw))) << join.toStdString();
        }
    }
}

// A very long output folder is quoted shortened in the middle: the row
// that shows the sentence keeps its reason and what to do. Before, the
// folder was quoted whole and the rest was cut off.
TEST(FailureWords, ALongFolderIsQuotedShortenedSoTheReasonStays) {
    const QString deep = L("/media/card/") + QString(600, QLatin1Char('d')) + L("/out");
    for (const int e : {ENOSPC, EROFS, EACCES}) {
        SCOPED_TRACE(e);
        const QString sentence = folder_sentence(e, deep);
        EXPECT_TRUE(sentence.contains(middle_cut(deep))) << sentence.toStdString();
        EXPECT_LT(sentence.size(), 300) << sentence.toStdString();
        EXPECT_TRUE(sentence.endsWith(L("try again."))) << sentence.toStdString();
    }
}
