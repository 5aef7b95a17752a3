// test-labels: unit
#include "stamp_engine/foundation/errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

using namespace stamp_engine;

namespace {

// Which handler families catch an error: the matrix callers rely on.
struct Caught {
    bool os = false, not_found = false, value = false, runtime = false;
};

Caught families(const std::function<void()>& raise) {
    Caught c;
    try { raise(); } catch (const OSError&) { c.os = true; } catch (...) {}
    try { raise(); } catch (const FileNotFoundError&) { c.not_found = true; } catch (...) {}
    try { raise(); } catch (const ValueError&) { c.value = true; } catch (...) {}
    try { raise(); } catch (const RuntimeError&) { c.runtime = true; } catch (...) {}
    return c;
}

}  // namespace

TEST(Errors, CatchMatrix) {
    struct Case {
        const char* name;
        std::function<void()> raise;
        Caught expected;
    };
    const Case cases[] = {
        {"CodecMissing", [] { throw CodecMissing(QStringLiteral("missing")); }, {true, true, false, false}},
        {"NotAVideo", [] { throw NotAVideo(QStringLiteral("x")); }, {false, false, true, false}},
        {"AmbiguousTime", [] { throw AmbiguousTime(QStringLiteral("x")); }, {false, false, true, false}},
        {"NonexistentTime", [] { throw NonexistentTime(QStringLiteral("x")); }, {false, false, true, false}},
        {"NoEncoder", [] { throw NoEncoder(); }, {false, false, false, true}},
        {"Cancelled", [] { throw Cancelled(); }, {false, false, false, false}},
        {"TimeoutExpired", [] { throw TimeoutExpired({QStringLiteral("a")}, 1); }, {false, false, false, false}},
        {"ToolStopped", [] { throw ToolStopped(QStringLiteral("x"), QStringLiteral("FFprobe"), -9); },
         {false, false, true, false}},
        {"ToolFailed", [] { throw ToolFailed(QStringLiteral("x"), QStringLiteral("log")); },
         {false, false, false, true}},
        {"a sentence for ENOENT", [] { raise_os_sentence(ENOENT, QStringLiteral("gone"), QStringLiteral("/x")); },
         {true, true, false, false}},
        {"ENOENT", [] { raise_os_error(ENOENT, QStringLiteral("/x")); }, {true, true, false, false}},
        {"EEXIST", [] { raise_os_error(EEXIST, QStringLiteral("/x")); }, {true, false, false, false}},
    };
    for (const auto& c : cases) {
        const Caught got = families(c.raise);
        EXPECT_EQ(got.os, c.expected.os) << c.name;
        EXPECT_EQ(got.not_found, c.expected.not_found) << c.name;
        EXPECT_EQ(got.value, c.expected.value) << c.name;
        EXPECT_EQ(got.runtime, c.expected.runtime) << c.name;
    }
}

TEST(Errors, CancelledCarriesNoText) {
    EXPECT_STREQ(Cancelled().what(), "");
}

TEST(Errors, CodecMissingSentences) {
    struct Case {
        const char* state;
        const char* starts;
    };
    const Case cases[] = {
        {"unsupported", "Cisco publishes no OpenH264 video codec for this processor"},
        {"disabled", "The OpenH264 video codec is turned off"},
        {"missing", "Krono Frame needs the free OpenH264 video codec from Cisco"},
        {"ok", "Krono Frame needs the free OpenH264 video codec from Cisco"},
        {"anything", "Krono Frame needs the free OpenH264 video codec from Cisco"},
    };
    for (const auto& c : cases) {
        const CodecMissing e{QString::fromUtf8(c.state)};
        EXPECT_EQ(e.state(), QString::fromUtf8(c.state));
        EXPECT_TRUE(e.message().startsWith(QString::fromUtf8(c.starts))) << c.state << ": " << e.what();
        EXPECT_EQ(e.errno_value(), ENOENT);
    }
    EXPECT_EQ(CodecMissing(QStringLiteral("missing")).message(),
              QStringLiteral("Krono Frame needs the free OpenH264 video codec from Cisco to read and write "
                             "video. Connect to the internet once and choose Download when Krono Frame asks "
                             "(about 1 MB)."));
}

TEST(Errors, NoEncoderDetail) {
    EXPECT_EQ(NoEncoder().message(), NO_ENCODER_MESSAGE);
    EXPECT_EQ(NoEncoder(QStringLiteral("boom")).message(),
              NO_ENCODER_MESSAGE + QStringLiteral("\n\n(FFmpeg said: boom)"));
}

TEST(Errors, OsErrorNamesErrnoAndPath) {
    try {
        raise_os_error(EEXIST, QStringLiteral("/tmp/a"));
        FAIL();
    } catch (const FileExistsError& e) {
        EXPECT_EQ(e.errno_value(), EEXIST);
        EXPECT_EQ(e.filename(), QStringLiteral("/tmp/a"));
        EXPECT_EQ(e.message(), QStringLiteral("[Errno 17] File exists: '/tmp/a'"));
        EXPECT_EQ(describe_error(e), QStringLiteral("FileExistsError: [Errno 17] File exists: '/tmp/a'"));
    }
}

// A stalled tool is told in words, never as its command line.
TEST(Errors, TimeoutExpiredIsASentence) {
    const TimeoutExpired e({QStringLiteral("/opt/kf/ffprobe"), QStringLiteral("-v"), QStringLiteral("error"),
                            QStringLiteral("/v/clip.mp4")},
                           120);
    EXPECT_EQ(e.message(), QStringLiteral("FFprobe did not answer within 120 seconds, so Krono Frame stopped it. "
                                          "The file may be on a slow or stalled drive; try again, or copy the file "
                                          "to this computer first."));
    EXPECT_EQ(e.what_happened(QStringLiteral("while it read the file")),
              QStringLiteral("FFprobe did not answer within 120 seconds while it read the file, so Krono Frame "
                             "stopped it."));
    EXPECT_EQ(TimeoutExpired({QStringLiteral("ffmpeg")}, 1).what_happened(),
              QStringLiteral("FFmpeg did not answer within 1 second, so Krono Frame stopped it."));
    EXPECT_EQ(TimeoutExpired({QStringLiteral("/bin/sleep"), QStringLiteral("9")}, 0.3).what_happened(),
              QStringLiteral("sleep did not answer within 0.3 seconds, so Krono Frame stopped it."));
    EXPECT_EQ(e.args().size(), 4);
}

TEST(Errors, OsSentenceKeepsTheClassOfItsErrno) {
    try {
        raise_os_sentence(EACCES, QStringLiteral("Not yours."), QStringLiteral("/x"));
        FAIL();
    } catch (const PermissionError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Not yours."));
        EXPECT_EQ(e.errno_value(), EACCES);
        EXPECT_EQ(e.filename(), QStringLiteral("/x"));
    }
}
