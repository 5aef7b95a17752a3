// test-labels: gui
// The report self-test: four PASS lines in order with a display; one
// failing check gives its FAIL line between the others' PASS lines; and,
// in a process without a display, the one SKIP line instead of Qt ending
// the process.
#include "kf_report/message_recorder.h"
#include "kf_report/report_constants.h"
#include "kf_report/report_contents.h"
#include "kf_report/report_selftest.h"
#include "stamp_engine/foundation/runner.h"

#include "app/gui_app.h"
#include "support/test_support.h"
#include "support/x_server.h"

#include <gtest/gtest.h>

#include <QIODevice>

#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

extern char** environ;

namespace {

QString L(const char* s) { return QString::fromUtf8(s); }

QStringList run_selftest(bool* result) {
    QStringList lines;
    *result = kf_report::selftest([&](const QString& line) { lines << line; });
    return lines;
}

TEST(ReportSelftest, FourChecksPass) {
    kf_test::gui_app();
    bool ok = false;
    const QStringList lines = run_selftest(&ok);
    EXPECT_EQ(lines, (QStringList{L("PASS: report-records-messages-shown"), L("PASS: report-upload-roundtrip-and-offline"),
                                  L("PASS: report-untick-sends-nothing-extra"),
                                  L("PASS: report-big-picture-scaled-under-limit")}));
    EXPECT_TRUE(ok);
    // The recorder check leaves its one box in the list.
    EXPECT_EQ(kf_report::detail::RECENT().size(), 1u);
}

TEST(ReportSelftest, AFailingCheckIsReportedAndTheOthersStillRun) {
    kf_test::gui_app();
    // Every PNG comes out too large: the picture check cannot pass.
    kf_report::detail::set_png_writer_for_test([](const QPixmap&, QIODevice& out) {
        out.write(QByteArray(kf_report::MAX_SHOT_BYTES + 1, 'x'));
        return true;
    });
    bool ok = true;
    const QStringList lines = run_selftest(&ok);
    kf_report::detail::set_png_writer_for_test({});
    EXPECT_EQ(lines, (QStringList{L("PASS: report-records-messages-shown"), L("PASS: report-upload-roundtrip-and-offline"),
                                  L("PASS: report-untick-sends-nothing-extra"),
                                  L("FAIL: report-big-picture-scaled-under-limit: AssertionError: 0")}));
    EXPECT_FALSE(ok);
}

// The probe program in a fresh process whose environment is this one's
// with the display variables (and the X credentials' file) replaced.
struct Probe {
    int status = -1;
    QStringList lines;
};
Probe run_probe(const std::vector<std::string>& display_env) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string s = *e;
        bool display = false;
        for (const char* name : {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=", "XDG_SESSION_TYPE=", "XAUTHORITY="})
            if (s.rfind(name, 0) == 0) display = true;
        if (!display) env.push_back(s);
    }
    for (const std::string& s : display_env) env.push_back(s);
    stamp_engine::PopenOptions o;
    o.stdout_pipe = true;
    o.env = env;
    auto p = stamp_engine::_popen({QStringLiteral(KF_SELFTEST_PROBE)}, o);
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(p->stdout_fd(), buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, std::size_t(n));
    }
    Probe r;
    r.status = p->wait(60);
    stamp_engine::_forget(p);
    r.lines = QString::fromStdString(out).split(L("\n"), Qt::SkipEmptyParts);
    return r;
}

TEST(ReportSelftest, WithoutADisplayItSkips) {
    const QString skip = L("SKIP: Report a Problem selftest needs a display (DisplayUnavailable) - skipped");
    struct Case {
        const char* name;
        std::vector<std::string> env;
    };
    const std::vector<Case> cases = {
        {"no display at all", {}},
        // A display that is set but where no X server listens: Qt itself
        // would end the process.
        {"an X display nobody serves", {"DISPLAY=:59999"}},
        {"xcb chosen, no X server", {"QT_QPA_PLATFORM=xcb", "DISPLAY=:59998"}},
        {"a Wayland socket that is not there", {"WAYLAND_DISPLAY=wayland-kf-none", "XDG_SESSION_TYPE=wayland"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Probe p = run_probe(c.env);
        EXPECT_EQ(p.status, 0);
        EXPECT_EQ(p.lines, QStringList{skip});
    }
    // A platform that needs no display server runs the checks.
    const Probe offscreen = run_probe({"QT_QPA_PLATFORM=offscreen"});
    EXPECT_EQ(offscreen.status, 0);
    EXPECT_EQ(offscreen.lines.size(), 4);
    for (const QString& line : offscreen.lines) EXPECT_TRUE(line.startsWith(L("PASS: "))) << line.toStdString();
}

std::string lines_of(const Probe& p) { return p.lines.join(L("\n")).toStdString(); }
const char* const FOUR_PASSED =
    "PASS: report-records-messages-shown\nPASS: report-upload-roundtrip-and-offline\n"
    "PASS: report-untick-sends-nothing-extra\nPASS: report-big-picture-scaled-under-limit";

// Regression: the display check spoke the X11 set-up on a connection of its
// own and hung up as the server's only client. The server reset, Qt's own
// connection met the reset, and the process ended by SIGABRT after the
// stamp self-test had passed. A server started with -terminate ends at that
// reset, so the fault shows every time, not only on a busy machine.
TEST(ReportSelftest, AnXServerWhoseOnlyClientLeavesIsNotResetByTheCheck) {
    if (!kf_test::XServer::available()) GTEST_SKIP() << "Xvfb is not installed";
    kf_test::XServer x({L("-terminate"), L("-screen"), L("0"), L("640x480x24")});
    ASSERT_TRUE(x.problem().isEmpty()) << x.problem().toStdString();
    const Probe p = run_probe({"DISPLAY=" + x.display().toStdString(), "XAUTHORITY=/nonexistent"});
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(lines_of(p), FOUR_PASSED);
}

// An X server that turns the self-test away (it wants credentials the
// process does not have) is a SKIP line, never Qt ending the process.
TEST(ReportSelftest, AnXServerThatRefusesTheConnectionIsASkip) {
    if (!kf_test::XServer::available()) GTEST_SKIP() << "Xvfb is not installed";
    kf_test::TempDir dir;
    // One MIT-MAGIC-COOKIE-1 entry the probe is never given: the server
    // then lets in only clients that bring it.
    QByteArray entry;
    const auto counted = [&entry](const QByteArray& field) {
        entry.append(char(field.size() >> 8)).append(char(field.size() & 0xff)).append(field);
    };
    entry.append('\x01').append('\x00');  // FamilyLocal
    counted("kf-test-host");
    counted("0");
    counted("MIT-MAGIC-COOKIE-1");
    counted(QByteArray(16, '\x5a'));
    const QString cookie = kf_test::write_file(dir.file(L("cookie")), entry.toStdString());
    kf_test::XServer x({L("-auth"), cookie, L("-screen"), L("0"), L("640x480x24")});
    ASSERT_TRUE(x.problem().isEmpty()) << x.problem().toStdString();
    for (const char* platform : {"", "xcb"}) {
        SCOPED_TRACE(platform);
        std::vector<std::string> env = {"DISPLAY=" + x.display().toStdString(), "XAUTHORITY=/nonexistent"};
        if (*platform) env.push_back(std::string("QT_QPA_PLATFORM=") + platform);
        const Probe p = run_probe(env);
        EXPECT_EQ(p.status, 0);
        EXPECT_EQ(lines_of(p), "SKIP: Report a Problem selftest needs a display (DisplayUnavailable) - skipped");
    }
    EXPECT_TRUE(x.running());
}

}  // namespace
