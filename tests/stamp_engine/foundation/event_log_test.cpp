// test-labels: unit
// The stamping log keeps what the window leaves out of a failure: the
// sentence on one line and FFmpeg's whole error text, line by line.
#include "stamp_engine/foundation/event_log.h"

#include "stamp_engine/foundation/errors.h"
#include "support/test_support.h"

#include <QDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <exception>
#include <stdexcept>

using namespace stamp_engine;

namespace {

QString L(const char* s) { return QString::fromUtf8(s); }

// The lines of the stamping log without their time stamps.
QStringList logged(const kf_test::TempDir& home) {
    QStringList out;
    for (const QString& line : kf_test::read_lines(home.file(L(".local/share/KronoFrame/stamp.log"))))
        out << line.mid(21);  // "yyyy-MM-dd HH:mm:ss  "
    return out;
}

}  // namespace

TEST(EventLog, AFailureAndFFmpegsWholeLogGoToTheStampingLog) {
    kf_test::TempDir home;
    const kf_test::EnvGuard guard("HOME", home.path().toStdString());
    log_failure(L("clip.avi"), ToolFailed(L("FFmpeg could not decode this file's video.\n(FFmpeg said: header damaged)"),
                                          L("[mpeg4 @ 0x1] header damaged\n\n  Conversion failed!\n")));
    log_failure(L("b.mp4"), RuntimeError(L("FFmpeg produced no output.")));
    log_failure(L("c.mp4"), std::runtime_error("out of memory"));
    log_failure(L("d.mp4"), RuntimeError(L(" ")));
    EXPECT_EQ(logged(home), (QStringList{
                                L("clip.avi: failed: FFmpeg could not decode this file's video. (FFmpeg said: header "
                                  "damaged)"),
                                L("clip.avi: FFmpeg: [mpeg4 @ 0x1] header damaged"),
                                L("clip.avi: FFmpeg: Conversion failed!"),
                                L("b.mp4: failed: FFmpeg produced no output."),
                                L("c.mp4: failed: out of memory"),
                                L("d.mp4: failed: RuntimeError"),
                            }));
}

// What the window leaves out of a failure reaches the log: a library's or
// a tool's own words (an error's detail), the system's text behind an
// OSError that carries a sentence, and every nested cause; and for a
// network result, its sentence and the transport's words.
TEST(EventLog, TheRawWordsBehindASentenceGoToTheStampingLog) {
    kf_test::TempDir home;
    const kf_test::EnvGuard guard("HOME", home.path().toStdString());
    log_failure(L("a.jpg"),
                RuntimeError(L("The photo's data ends early."), L("VipsJpeg: Premature end of input file")));
    try {
        try {
            raise_os_sentence(EACCES, L("Not allowed to rename."), L("/v/a.part"));
        } catch (const OSError&) {
            std::throw_with_nested(RuntimeError(L("Could not rename the finished copy: not allowed.")));
        }
    } catch (const std::exception& e) {
        log_failure(L("b.mp4"), e);
    }
    try {
        try {
            raise_os_error(EIO, L("/v/c.jpg"));
        } catch (const OSError&) {
            std::throw_with_nested(NotAVideo(L("Not a photo Krono Frame can read.")));
        }
    } catch (const std::exception& e) {
        log_failure(L("c.jpg (reading)"), e);
    }
    log_failure(L("the OpenH264 download"), L("Could not download OpenH264.\nThe server answered."),
                L("error:0A00010B:SSL routines::wrong version number (libcurl code 35)"));
    EXPECT_EQ(logged(home), (QStringList{
                                L("a.jpg: failed: The photo's data ends early."),
                                L("a.jpg: said: VipsJpeg: Premature end of input file"),
                                L("b.mp4: failed: Could not rename the finished copy: not allowed."),
                                L("b.mp4: because: Not allowed to rename."),
                                L("b.mp4: system: [Errno 13] Permission denied: '/v/a.part'"),
                                L("c.jpg (reading): failed: Not a photo Krono Frame can read."),
                                L("c.jpg (reading): because: [Errno 5] Input/output error: '/v/c.jpg'"),
                                L("the OpenH264 download: failed: Could not download OpenH264. The server answered."),
                                L("the OpenH264 download: said: error:0A00010B:SSL routines::wrong version number "
                                  "(libcurl code 35)"),
                            }));
}

// A job that succeeded with warnings: the warnings and FFmpeg's words,
// which the warnings leave out, go to the stamping log.
TEST(EventLog, ASuccessfulJobsFindingsAndFFmpegsWordsGoToTheStampingLog) {
    kf_test::TempDir home;
    const kf_test::EnvGuard guard("HOME", home.path().toStdString());
    log_findings(L("clip.m2ts"), {L("Parts of the original's picture could not be decoded.\nLook it over.")},
                 L("[h264 @ 0x1] error while decoding MB 52 38, bytestream -5\n\n"));
    log_findings(L("quiet.mp4"), {}, QString());
    EXPECT_EQ(logged(home),
              (QStringList{L("clip.m2ts: warning: Parts of the original's picture could not be decoded. Look it over."),
                           L("clip.m2ts: FFmpeg: [h264 @ 0x1] error while decoding MB 52 38, bytestream -5")}));
}

TEST(EventLog, ALogOverTheLimitIsMovedAsideFirst) {
    kf_test::TempDir dir;
    const QString path = dir.file(L("x.log"));
    kf_test::write_file(path, std::string(99, 'o') + "\n");
    append_log_lines(path, {L("a")}, 100);  // 100 bytes: not over the limit
    EXPECT_EQ(kf_test::read_lines(path).size(), 2);
    append_log_lines(path, {L("b"), L("c")}, 100);
    EXPECT_EQ(kf_test::read_lines(path + L(".old")).size(), 2);
    const QStringList now = kf_test::read_lines(path);
    ASSERT_EQ(now.size(), 2);
    EXPECT_TRUE(now[0].endsWith(L("  b")));
    EXPECT_TRUE(now[1].endsWith(L("  c")));
}
