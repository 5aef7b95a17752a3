// test-labels: unit
// The `--selftest` driver with stand-in steps: how the module results and
// errors become the exit status, where the log goes for each form of
// --log, what the log file holds (exactly the echoed lines, replaced whole
// through a temporary file), the OpenH264 lines, and an echo that has no
// standard output or a broken pipe.
#include "app/shell/selftest_driver.h"

#include "stamp_engine/foundation/errors.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include <signal.h>
#include <unistd.h>

using namespace kronoframe;
using kf_test::TempDir;

// GoogleTest finds this by the namespace of its argument, and QString is in the global one. Inside
// the unnamed namespace below it would not be found, and failed comparisons would not show the
// text in quotes.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

QString L(const char* s) { return QString::fromUtf8(s); }

// A file that can't be opened reads as an empty text, so comparing two texts alone does not prove
// that a file exists.
QString read_text(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Steps that do nothing but log a line and give the result asked for.
SelftestSteps steps(int stamp_rc = 0, bool photo_ok = true) {
    SelftestSteps s;
    // No OpenH264 line is logged with this answer, so a run with these steps has eight lines: the
    // header, the app folder, Tesseract, one for each of the four parts, and the verdict. The line
    // counts in the tests below rest on that.
    s.needs_openh264 = [] { return false; };
    s.openh264_state = [] { return stamp_engine::OpenH264State::ok; };
    s.download_openh264 = [] { return stamp_engine::CodecDownload{}; };
    s.openh264_version = [] { return L("2.7.0"); };
    s.tesseract_path = [] { return std::optional<QString>(L("/usr/bin/tesseract")); };
    // The stamp part has three results: 0 for passed, 1 for failed and 2 for incomplete. The value
    // is captured by copy because the step runs after steps() has returned.
    s.stamp = [stamp_rc](const stamp_engine::SelftestLog& log) {
        log(L("stamp lines"));
        return stamp_rc;
    };
    s.photo = [photo_ok](const stamp_engine::SelftestLog& log) {
        log(L("photo lines"));
        return photo_ok;
    };
    s.update_signature = [] { return std::pair{true, L("OpenSSL 3.0, 5 cases")}; };
    s.report = [](const stamp_engine::SelftestLog& log) {
        log(L("report lines"));
        return true;
    };
    return s;
}

// Gives each test a private folder and points HOME into it, so a run without a log path writes
// there. A test builds its steps, passes them to run(), then compares the returned status, echoed_
// and the log file.
class SelftestDriver : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(dir_.file(L("home")))); }

    // Runs the driver with the echo going to a file; returns the status.
    int run(const QStringList& args, const SelftestSteps& s) {
        // Mode "w+" empties the file, so echoed_ holds the lines of the latest run only, even when
        // a test calls run() in a loop.
        std::FILE* echo = std::fopen(dir_.file(L("echo.txt")).toLocal8Bit().constData(), "w+");
        // The program name goes in front, as in a real argument list; callers of run() give only
        // what follows it.
        const int rc = run_selftest(QStringList{L("kronoframe")} + args, s, echo);
        // Closing writes out what the stream still buffers, so it has to come before the file is
        // read back.
        std::fclose(echo);
        echoed_ = read_text(dir_.file(L("echo.txt")));
        return rc;
    }
    // The default place of the log, below the HOME that home_ sets.
    QString data_log() const { return dir_.file(L("home/.local/share/KronoFrame/selftest.log")); }

    // Must stay declared before home_, whose initializer asks it for a path. Members are destroyed
    // in reverse order, so the HOME guard goes before the folder does.
    TempDir dir_;
    kf_test::EnvGuard home_{"HOME", dir_.file(L("home")).toStdString()};
    QString echoed_;
};

// What the steps after the photos do: the signed-update check's result
// and reason, and the report's self-test passing, failing or raising.
enum class Report { pass, fail, raise, absent };

// The three verdict lines go with exit status 0, 1 and 2, in this order.
const QString PASSED = L("SELFTEST PASSED");
const QString FAILED = L("SELFTEST FAILED");
const QString INCOMPLETE = L("SELFTEST INCOMPLETE - stamp drawn, time not verified (install Tesseract OCR to verify)");

// Regression: the stamp part told "SELFTEST PASSED" before the photo,
// signed-update and report parts ran, so a later failure ended with status
// 1 below a pass. The one verdict now comes last, from every part's result.
TEST_F(SelftestDriver, ExitStatusFromTheModuleResults) {
    // A failure outweighs an incomplete stamp test: stamp result 2 with failed photos gives 1, and
    // 2 remains only when no other part failed. A part that is not in the build logs a SKIP line
    // and leaves the status alone, so the last row still ends with 2.
    struct Case {
        const char* name;
        int stamp;
        bool photo;
        std::optional<bool> signed_ok;  // nothing: the check is not in the build
        Report report;
        int want;
        QStringList tail;  // the log's last lines
    } cases[] = {
        {"everything passed", 0, true, true, Report::pass, 0,
         {L("photo lines"), L("PASS: signed-update check works in this build (OpenSSL 3.0, 5 cases)"),
          L("report lines"), PASSED}},
        {"incomplete stamp test, the rest passed", 2, true, true, Report::pass, 2,
         {L("PASS: signed-update check works in this build (OpenSSL 3.0, 5 cases)"), L("report lines"), INCOMPLETE}},
        {"incomplete stamp test, photos failed", 2, false, true, Report::pass, 1,
         {L("photo lines"), L("PASS: signed-update check works in this build (OpenSSL 3.0, 5 cases)"),
          L("report lines"), FAILED}},
        {"stamp test failed", 1, true, true, Report::pass, 1, {L("report lines"), FAILED}},
        {"stamp test passed, photos failed", 0, false, true, Report::pass, 1,
         {L("photo lines"), L("PASS: signed-update check works in this build (OpenSSL 3.0, 5 cases)"),
          L("report lines"), FAILED}},
        {"signed-update check failed", 2, true, false, Report::pass, 1,
         {L("FAIL: signed-update check works in this build (OpenSSL 3.0, 5 cases)"), L("report lines"), FAILED}},
        {"stamp test passed, report self-test failed", 0, true, true, Report::fail, 1, {L("report lines"), FAILED}},
        {"report self-test raised", 0, true, true, Report::raise, 1,
         {L("report lines"), L("FAIL: Report a Problem selftest crashed (RuntimeError: no display at all)"),
          FAILED}},
        {"both later steps not in this build", 2, true, std::nullopt, Report::absent, 2,
         {L("photo lines"), L("SKIP: signed-update check is not part of this build"),
          L("SKIP: Report a Problem selftest is not part of this build"), INCOMPLETE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelftestSteps s = steps(c.stamp, c.photo);
        // An empty function is how the driver is told that a part is not in the build; a check
        // that ran and failed returns false instead.
        if (c.signed_ok)
            s.update_signature = [ok = *c.signed_ok] { return std::pair{ok, L("OpenSSL 3.0, 5 cases")}; };
        else
            s.update_signature = {};
        const Report r = c.report;
        s.report = [r](const stamp_engine::SelftestLog& log) -> bool {
            log(L("report lines"));
            // The line break in the message becomes a blank in the expected FAIL line, so an error
            // takes up one log line. The step logs before it throws, which shows that earlier
            // lines survive the error.
            if (r == Report::raise) throw stamp_engine::RuntimeError(L("no display\nat all"));
            return r == Report::pass;
        };
        // Has to follow the assignment above, which would otherwise fill the step in again.
        if (r == Report::absent) s.report = {};
        const QString log = dir_.file(L("run.log"));
        EXPECT_EQ(run({L("--selftest"), L("--log"), log}, s), c.want);
        QStringList lines = read_text(log).split(L("\n"));
        // The log ends with a line break, so the split leaves an empty last entry. Taking it off
        // makes the count below one of real lines: with 8 lines and a tail of 2, the comparison
        // starts at index 6.
        ASSERT_EQ(lines.takeLast(), QString());
        EXPECT_EQ(lines.mid(lines.size() - c.tail.size()), c.tail);
        // The verdict is told once, after every part: no earlier line
        // claims the run passed, failed or was incomplete.
        EXPECT_EQ(lines.filter(QRegularExpression(L("^SELFTEST "))), QStringList{c.tail.last()});
    }
}

TEST_F(SelftestDriver, TheLogHoldsExactlyTheEchoedLines) {
    const QString log = dir_.file(L("run.log"));
    SelftestSteps s = steps(0, true);
    // A missing Tesseract changes only its own log line. The status still comes from the parts'
    // results, so the run below ends with 0.
    s.tesseract_path = [] { return std::optional<QString>(); };
    EXPECT_EQ(run({L("--selftest"), L("--log"), log}, s), 0);
    const QString text = read_text(log);
    EXPECT_EQ(text, echoed_);
    const QStringList lines = text.split(L("\n"));
    ASSERT_EQ(lines.size(), 9);  // eight lines and the end of the last
    // The version is written out here, so this pattern has to change along with the program's
    // version. The time differs from run to run and is matched by its form only.
    EXPECT_TRUE(QRegularExpression(L("^Krono Frame 1\\.2\\.8 self-test  \\(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\)$"))
                    .match(lines[0])
                    .hasMatch())
        << lines[0].toStdString();
    // The folder depends on where the test program runs, so only the two ends of the line are
    // compared.
    EXPECT_TRUE(lines[1].startsWith(L("app folder: "))) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].endsWith(L("  frozen=False"))) << lines[1].toStdString();
    EXPECT_EQ(lines[2], L("tesseract: not installed (pixel-change fallback)"));
    // Six entries from index 3 on: five lines and the empty text after the last line break.
    EXPECT_EQ(lines.mid(3), (QStringList{L("stamp lines"), L("photo lines"),
                                         L("PASS: signed-update check works in this build (OpenSSL 3.0, 5 cases)"),
                                         L("report lines"), PASSED, QString()}));
    EXPECT_FALSE(text.contains(L("\r")));
    // Nothing but the log beside it: the temporary file was renamed.
    EXPECT_EQ(QDir(dir_.path()).entryList({L("run.log*")}, QDir::Files), QStringList{L("run.log")});
}

TEST_F(SelftestDriver, WhereTheLogGoes) {
    // The folder has to exist before the guard can change into it. The relative path in the last
    // row then lands there and not in the folder the tests were started from.
    ASSERT_TRUE(QDir().mkpath(dir_.file(L("cwd"))));
    kf_test::ChdirGuard cwd(dir_.file(L("cwd")));
    // A missing or empty path after --log is no error: the log goes to the data folder. The
    // position of --log among the arguments doesn't matter.
    struct Case {
        const char* name;
        QStringList args;
        QString want;
    } cases[] = {
        {"no --log: the data folder", {L("--selftest")}, data_log()},
        {"--log with nothing after it", {L("--selftest"), L("--log")}, data_log()},
        {"--log with an empty argument", {L("--selftest"), L("--log"), QString()}, data_log()},
        {"--log before --selftest", {L("--log"), dir_.file(L("a.log")), L("--selftest")}, dir_.file(L("a.log"))},
        {"--log twice: the first counts",
         {L("--selftest"), L("--log"), dir_.file(L("b.log")), L("--log"), dir_.file(L("c.log"))},
         dir_.file(L("b.log"))},
        {"a relative path: the current folder", {L("--selftest"), L("--log"), L("rel.log")}, dir_.file(L("cwd/rel.log"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first three rows share one path, and the time in the header counts whole seconds, so
        // a log left by the row before could equal this run's echo and hide that nothing was
        // written.
        QFile::remove(c.want);
        EXPECT_EQ(run(c.args, steps()), 0);
        EXPECT_EQ(read_text(c.want), echoed_);
        // Rules out a match of two empty texts, which is what a log that was not written and an
        // empty echo would give.
        EXPECT_FALSE(echoed_.isEmpty());
    }
    // The second --log is ignored altogether, so no file appears at its path.
    EXPECT_FALSE(QFile::exists(dir_.file(L("c.log"))));
}

TEST_F(SelftestDriver, EachRunReplacesTheLogWhole) {
    const QString log = data_log();
    EXPECT_EQ(run({L("--selftest")}, steps(1, true)), 1);
    // Read now, because the next run writes to the same path.
    const QString first = read_text(log);
    SelftestSteps s = steps();
    // A line of its own tells the second run's text from the first one's, so lines kept from the
    // first run would show.
    s.stamp = [](const stamp_engine::SelftestLog& l) {
        l(L("second run"));
        return 0;
    };
    EXPECT_EQ(run({L("--selftest")}, s), 0);
    const QString second = read_text(log);
    // Equality with the echo of the second run alone fails if the log was appended to.
    EXPECT_EQ(second, echoed_);
    EXPECT_TRUE(second.contains(L("second run")));
    EXPECT_FALSE(second.contains(L("stamp lines")));
    EXPECT_NE(first, second);
}

TEST_F(SelftestDriver, AnErrorEndsTheRunWithStatusOneAndAFailLine) {
    // The reason in the FAIL line depends on what was thrown: an engine error is named by its
    // type, a standard exception appears as "Exception" with its text, and anything else as an
    // unknown error. Empty args stand for the usual log path; the last row brings its own.
    struct Case {
        const char* name;
        std::function<void(SelftestSteps&)> arrange;
        QStringList args;
        const char* why;
    } cases[] = {
        {"the stamp test raises",
         [](SelftestSteps& s) {
             // The return type has to be spelled out: a body that only throws would be deduced as
             // void, which does not convert to a step that returns a value.
             s.stamp = [](const stamp_engine::SelftestLog&) -> int {
                 throw stamp_engine::RuntimeError(L("no working folder"));
             };
         },
         {}, "RuntimeError: no working folder"},
        {"the photo test raises something that is no engine error",
         [](SelftestSteps& s) {
             s.photo = [](const stamp_engine::SelftestLog&) -> bool { throw std::runtime_error("out of luck"); };
         },
         {}, "Exception: out of luck"},
        {"a throw of no exception type",
         [](SelftestSteps& s) { s.photo = [](const stamp_engine::SelftestLog&) -> bool { throw 42; }; }, {},
         "an unknown error"},
        {"the log's folder does not exist", [](SelftestSteps&) {}, {L("--log"), L("/nonexistent-kf-folder/x.log")},
         "FileNotFoundError"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString log = dir_.file(L("keep.log"));
        // Written anew for each row, so the checks at the end can tell a replaced log from one
        // left as it was.
        kf_test::write_file(log, "previous run\n");
        SelftestSteps s = steps();
        c.arrange(s);
        const QStringList args = c.args.isEmpty() ? QStringList{L("--selftest"), L("--log"), log}
                                                  : QStringList{L("--selftest")} + c.args;
        EXPECT_EQ(run(args, s), 1);
        // Dropping empty parts removes the entry after the last line break, so last() is the
        // verdict and the entry before it the FAIL line.
        const QStringList lines = echoed_.split(L("\n"), Qt::SkipEmptyParts);
        ASSERT_GE(lines.size(), 2);
        EXPECT_EQ(lines.last(), FAILED);
        // Only the start of the reason is compared, so the text after FileNotFoundError is left
        // open.
        EXPECT_TRUE(lines[lines.size() - 2].startsWith(L("FAIL: the self-test stopped on an error (") + L(c.why)))
            << lines[lines.size() - 2].toStdString();
        // The echo does not depend on the log file: the header is there even when the log can't be
        // written.
        EXPECT_TRUE(lines.first().startsWith(L("Krono Frame ")));
        if (c.args.isEmpty()) {
            // The lines up to the error are written all the same.
            EXPECT_EQ(read_text(log), echoed_);
        } else {
            // Only a log that cannot be written leaves the previous one.
            EXPECT_EQ(read_text(log), L("previous run\n"));
        }
    }
}

TEST_F(SelftestDriver, OpenH264Lines) {
    using State = stamp_engine::OpenH264State;
    // Expected at the end of each state line, but not on the lines about a download.
    const QString notice = L("  (OpenH264 Video Codec provided by Cisco Systems, Inc.)");
    struct Case {
        const char* name;
        bool needed;
        std::vector<State> states;  // the state before and after a download
        // Holds the library's path and an error text; in the rows that download, one of the two is
        // empty.
        stamp_engine::CodecDownload download;
        QStringList want;
        int downloads;
        // Rows that leave the last value out get this one.
        const char* version = "2.7.0";  // of the library in use
    } cases[] = {
        {"not needed", false, {State::missing}, {}, {}, 0},
        {"installed", true, {State::ok}, {}, {L("OpenH264 2.7.0: ok") + notice}, 0},
        {"turned off by the user: no download", true, {State::disabled}, {},
         {L("OpenH264 2.7.0: disabled") + notice}, 0},
        {"missing and no network", true, {State::missing, State::missing},
         {QString(), L("Could not connect to the server.")},
         {L("OpenH264: download FAILED: Could not connect to the server."), L("OpenH264 2.7.0: missing") + notice},
         1},
        {"missing, then downloaded", true, {State::missing, State::ok}, {L("/data/codec/libopenh264.so.8"), QString()},
         {L("OpenH264: downloading from Cisco: /data/codec/libopenh264.so.8"), L("OpenH264 2.7.0: ok") + notice}, 1},
        // Another build than the published one (the development library):
        // the line names the version of the library in use.
        {"another build", true, {State::ok}, {}, {L("OpenH264 2.6.0: ok") + notice}, 0, "2.6.0"},
        {"another build that tells no version", true, {State::ok}, {}, {L("OpenH264: ok") + notice}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelftestSteps s = steps();
        int downloads = 0;
        int asked = 0;
        s.needs_openh264 = [&] { return c.needed; };
        // Gives the states in turn and then repeats the last. With {missing, ok} the first
        // question gets missing and later ones ok; a row with one state gives the same answer
        // however often the driver asks.
        s.openh264_state = [&] { return c.states[std::min<std::size_t>(std::size_t(asked++), c.states.size() - 1)]; };
        // The count shows that a download is tried only for a missing library, and once: a library
        // that is installed or turned off gives 0. Capturing by reference works because the run
        // ends within this pass of the loop.
        s.download_openh264 = [&] {
            ++downloads;
            return c.download;
        };
        s.openh264_version = [&] { return L(c.version); };
        // A failed download is reported but does not fail the self-test, so the row without a
        // network also ends with 0.
        EXPECT_EQ(run({L("--selftest")}, s), 0);
        const QStringList lines = echoed_.split(L("\n"));
        // Compares the lines that mention the codec, in their order, so an extra one fails as well
        // as a missing one.
        EXPECT_EQ(lines.filter(L("OpenH264")), c.want);
        EXPECT_EQ(downloads, c.downloads);
        // The row that needs no codec expects no lines, and first() must not be called on an empty
        // list.
        if (!c.want.isEmpty()) {
            EXPECT_EQ(lines.indexOf(c.want.first()), 1);  // right after the header
        }
    }
}

TEST_F(SelftestDriver, NoStandardOutputOrABrokenPipeChangesNothing) {
    const QString log = dir_.file(L("quiet.log"));
    // Called directly, since run() would supply an echo file. The null stream must not disturb the
    // status: the incomplete stamp test still gives 2.
    EXPECT_EQ(run_selftest({L("kronoframe"), L("--selftest"), L("--log"), log}, steps(2, true), nullptr), 2);
    const QStringList lines = read_text(log).split(L("\n"));
    EXPECT_EQ(lines.size(), 9);
    EXPECT_EQ(lines[3], L("stamp lines"));

    // Standard output is a pipe whose reader has gone: each echo raises
    // SIGPIPE, which must not end the process.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    // The stream takes over the descriptor, so the fclose() below closes the pipe's writing end
    // too.
    std::FILE* broken = ::fdopen(fds[1], "w");
    ASSERT_NE(broken, nullptr);
    const QString piped = dir_.file(L("piped.log"));
    EXPECT_EQ(run_selftest({L("kronoframe"), L("--selftest"), L("--log"), piped}, steps(0, true), broken), 0);
    std::fclose(broken);
    EXPECT_EQ(read_text(piped).split(L("\n")).size(), 9);
    // The log runs on to its verdict although the echo could not be delivered.
    EXPECT_TRUE(read_text(piped).endsWith(L("report lines\nSELFTEST PASSED\n")));
    // No SIGPIPE is left waiting for the process either.
    sigset_t pending;
    // A SIGPIPE that is merely blocked during a write stays pending and would strike once it is
    // unblocked, so surviving the run is not proof enough.
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

}  // namespace
