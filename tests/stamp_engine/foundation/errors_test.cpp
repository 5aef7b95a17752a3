// test-labels: unit
#include "stamp_engine/foundation/errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <new>
#include <stdexcept>
#include <system_error>

using namespace stamp_engine;

namespace {

// Which handler families catch an error: the matrix callers rely on.
struct Caught {
    // Every flag starts false, so a row expecting four false values describes an error that only a
    // catch-all handler stops.
    bool os = false, not_found = false, value = false, runtime = false;
};

// Calls raise four times, once per family, because a single try with several handlers would stop
// at the first match and hide the others: an ENOENT error must register as both OSError and
// FileNotFoundError. The catch (...) after each handler swallows anything else, so one miss does
// not end the remaining probes. Since raise runs repeatedly, it has to throw the same thing on
// each call. Returning normally leaves its flag false too.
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
    // The expected flags are positional: os, not_found, value, runtime. {true, true, false, false}
    // therefore means caught as OSError and as FileNotFoundError but not as the other two. EEXIST
    // drops the second flag, since only some errno values map to the not-found class.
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
        // EXPECT rather than ASSERT below lets one run report every wrong flag of every row, and
        // the streamed name tells which row it was.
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
    // Only "unsupported" and "disabled" have wording of their own. "missing", "ok" and an unknown
    // state such as "anything" share the general sentence, so an unfamiliar state still gives the
    // user something to act on.
    const Case cases[] = {
        {"unsupported", "Cisco publishes no OpenH264 video codec for this processor"},
        {"disabled", "The OpenH264 video codec is turned off"},
        {"missing", "Krono Frame needs the free OpenH264 video codec from Cisco"},
        {"ok", "Krono Frame needs the free OpenH264 video codec from Cisco"},
        {"anything", "Krono Frame needs the free OpenH264 video codec from Cisco"},
    };
    for (const auto& c : cases) {
        const CodecMissing e{QString::fromUtf8(c.state)};
        // The state is kept exactly as passed, even when the sentence did not depend on it.
        EXPECT_EQ(e.state(), QString::fromUtf8(c.state));
        EXPECT_TRUE(e.message().startsWith(QString::fromUtf8(c.starts))) << c.state << ": " << e.what();
        // The errno is ENOENT whatever the state, in line with CodecMissing being caught as
        // FileNotFoundError.
        EXPECT_EQ(e.errno_value(), ENOENT);
    }
    // The loop checks only how each sentence starts; this pins the full text for one state,
    // including the advice to download.
    EXPECT_EQ(CodecMissing(QStringLiteral("missing")).message(),
              QStringLiteral("Krono Frame needs the free OpenH264 video codec from Cisco to read and write "
                             "video. Connect to the internet once and choose Download when Krono Frame asks "
                             "(about 1 MB)."));
}

TEST(Errors, NoEncoderDetail) {
    // Without a detail the message is the bare constant, with no empty "FFmpeg said" bracket.
    EXPECT_EQ(NoEncoder().message(), NO_ENCODER_MESSAGE);
    EXPECT_EQ(NoEncoder(QStringLiteral("boom")).message(),
              NO_ENCODER_MESSAGE + QStringLiteral("\n\n(FFmpeg said: boom)"));
    // FFmpeg's tail quotes one line, without its "[name @ 0x...]"
    // prefixes; the whole tail is kept for the diagnostic log.
    const QString tail = QStringLiteral(
        "[libopenh264 @ 0x55e8f0c1a2c0] Incorrect library version loaded\n"
        "[vost#0:0/libopenh264 @ 0x55e8f0c19e40] Error while opening encoder - maybe incorrect parameters\n"
        "Conversion failed!\n");
    // Of the three lines, the first is quoted after losing its "[libopenh264 @ 0x55e8f0c1a2c0] "
    // prefix, and neither the encoder-opening line nor the closing "Conversion failed!" appears in
    // the message.
    const NoEncoder e(tail);
    EXPECT_EQ(e.message(), NO_ENCODER_MESSAGE + QStringLiteral("\n\n(FFmpeg said: Incorrect library version loaded)"));
    EXPECT_EQ(e.detail(), tail);
    // "Conversion failed!" alone explains nothing, so it is not quoted and the message is the same
    // as with no detail.
    EXPECT_EQ(NoEncoder(QStringLiteral("Conversion failed!\n")).message(), NO_ENCODER_MESSAGE);
}

TEST(Errors, OsErrorNamesErrnoAndPath) {
    try {
        // The errno picks the thrown class: EEXIST must arrive as FileExistsError, and any other
        // type would escape the handler and fail the test. FAIL() is reached only if the call
        // returns.
        raise_os_error(EEXIST, QStringLiteral("/tmp/a"));
        FAIL();
    } catch (const FileExistsError& e) {
        EXPECT_EQ(e.errno_value(), EEXIST);
        EXPECT_EQ(e.filename(), QStringLiteral("/tmp/a"));
        EXPECT_EQ(e.message(), QStringLiteral("[Errno 17] File exists: '/tmp/a'"));
        // describe_error puts the class name in front of the message, which itself has no class
        // name.
        EXPECT_EQ(describe_error(e), QStringLiteral("FileExistsError: [Errno 17] File exists: '/tmp/a'"));
    }
}

// A stalled tool is told in words, never as its command line.
TEST(Errors, TimeoutExpiredIsASentence) {
    // The tool's name comes from the last part of the first argument, so "/opt/kf/ffprobe" is told
    // as "FFprobe", and the other arguments stay out of the text.
    const TimeoutExpired e({QStringLiteral("/opt/kf/ffprobe"), QStringLiteral("-v"), QStringLiteral("error"),
                            QStringLiteral("/v/clip.mp4")},
                           120);
    EXPECT_EQ(e.message(), QStringLiteral("FFprobe did not answer within 120 seconds, so Krono Frame stopped it. "
                                          "The file may be on a slow or stalled drive; try again, or copy the file "
                                          "to this computer first."));
    // what_happened gives the sentence without the advice that message() adds, and its optional
    // phrase goes in before the comma.
    EXPECT_EQ(e.what_happened(QStringLiteral("while it read the file")),
              QStringLiteral("FFprobe did not answer within 120 seconds while it read the file, so Krono Frame "
                             "stopped it."));
    // Exactly 1 takes the singular "second", while 0.3 below takes the plural. A program without a
    // special spelling, such as sleep, keeps its file name.
    EXPECT_EQ(TimeoutExpired({QStringLiteral("ffmpeg")}, 1).what_happened(),
              QStringLiteral("FFmpeg did not answer within 1 second, so Krono Frame stopped it."));
    EXPECT_EQ(TimeoutExpired({QStringLiteral("/bin/sleep"), QStringLiteral("9")}, 0.3).what_happened(),
              QStringLiteral("sleep did not answer within 0.3 seconds, so Krono Frame stopped it."));
    EXPECT_EQ(e.args().size(), 4);
}

TEST(Errors, OsSentenceKeepsTheClassOfItsErrno) {
    try {
        // The sentence replaces the "[Errno N]" text entirely; the errno and path remain readable
        // on the error, and EACCES still selects PermissionError.
        raise_os_sentence(EACCES, QStringLiteral("Not yours."), QStringLiteral("/x"));
        FAIL();
    } catch (const PermissionError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Not yours."));
        EXPECT_EQ(e.errno_value(), EACCES);
        EXPECT_EQ(e.filename(), QStringLiteral("/x"));
    }
}

// What the window shows of any failure: never the system's "[Errno N]
// text", a library's what() or a kind name; the raw text stays in
// error_message for the diagnostic log.
TEST(Errors, UserMessageIsASentenceWhateverWasRaised) {
    const QString unexpected = QStringLiteral(
        "Something unexpected went wrong inside Krono Frame. Try again; if it happens again, please tell us "
        "(Report a Problem).");
    // Raises the real error once and returns a function that throws a copy of it, so a table row
    // can be written as an errno and a path.
    const auto os = [](int e, const char* path) {
        try {
            raise_os_error(e, QString::fromUtf8(path));
        } catch (const OSError& err) {
            // Capturing err copies it as a plain OSError, whatever subclass was thrown. The
            // differing sentences expected below thus have to come from the data it carries, such
            // as the errno, not from its class.
            return std::function<void()>([err] { throw err; });
        }
        return std::function<void()>();
    };
    struct Case {
        const char* name;
        std::function<void()> raise;
        QString shown;
    };
    // Three rules show in the rows: an empty path becomes "a file it needed", an engine sentence
    // passes through unchanged, and text of only spaces counts as none. A std::system_error is
    // worded by its code, like an OSError with no path.
    const Case cases[] = {
        {"a file that is gone", os(ENOENT, "/v/a.mp4"),
         QStringLiteral("Krono Frame could not use /v/a.mp4: it is not there (any more). Check that it was not moved, "
                        "renamed or deleted and that its drive is connected, then try again.")},
        {"no permission", os(EACCES, "/v"),
         QStringLiteral("Krono Frame could not use /v: the system does not allow Krono Frame to use it. Check its "
                        "permissions, or choose another place, and try again.")},
        {"a full drive", os(ENOSPC, "/v/a.mp4"),
         QStringLiteral("Krono Frame could not use /v/a.mp4: its drive is full. Free some space on that drive and try "
                        "again.")},
        {"a name taken", os(EEXIST, "/v/a.mp4"),
         QStringLiteral("Krono Frame could not use /v/a.mp4: something with that name is already there. Move or rename "
                        "it and try again.")},
        {"a failing drive", os(EIO, "/media/card/a.mts"),
         QStringLiteral("Krono Frame could not use /media/card/a.mts: its drive could not read or write it. The drive "
                        "may be damaged or disconnected; check it and try again.")},
        {"an errno without words of ours", os(EXDEV, ""),
         QStringLiteral("Krono Frame could not use a file it needed: the system refused (error code 18). Try again; if "
                        "it keeps happening, please tell us (Report a Problem).")},
        {"an OSError with a sentence of ours",
         [] { raise_os_sentence(ENOSPC, QStringLiteral("The folder /v has no room left."), QStringLiteral("/v")); },
         QStringLiteral("The folder /v has no room left.")},
        {"an engine sentence", [] { throw ValueError(QStringLiteral("The orientation entry is not a number.")); },
         QStringLiteral("The orientation entry is not a number.")},
        {"an engine error without words", [] { throw RuntimeError(QStringLiteral("  ")); }, unexpected},
        {"out of memory", [] { throw std::bad_alloc(); },
         QStringLiteral("Krono Frame ran out of memory. Close other programs and try again.")},
        {"a library's what()", [] { throw std::runtime_error("basic_string::_M_create"); }, unexpected},
        {"a system_error", [] { throw std::system_error(ENOENT, std::generic_category(), "open"); },
         QStringLiteral("Krono Frame could not use a file it needed: it is not there (any more). Check that it was not "
                        "moved, renamed or deleted and that its drive is connected, then try again.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.raise();
            // Non-fatal, so the remaining rows still run after one that throws nothing.
            ADD_FAILURE() << "nothing raised";
        } catch (const std::exception& e) {
            const QString shown = user_message(e);
            EXPECT_EQ(shown, c.shown);
            // The search is case-sensitive: "Error" catches class names, while "(error code 18)"
            // in the EXDEV sentence is allowed.
            for (const char* raw : {"[Errno", "Error", "Exception", "basic_string", "No such file", "std::"})
                EXPECT_FALSE(shown.contains(QString::fromUtf8(raw))) << raw;
        }
    }
}
