// test-labels: unit
// The check child's sequence with its slow and outward steps replaced: the
// exit status and the marker after each way a run can go, the lock, the
// quiet wait and the late opt-out in the settings file.
#include "kf_compat/compat_child.h"

#include "compat_fixture.h"
#include "kf_compat/compat_marker.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/folders.h"

#include <QDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

using kf_compat::Record;
using kf_compat::detail::ChildSteps;

// Runs child_main_with() with steps that take their answers from the fixture's fields and count
// their calls. A test sets the fields, calls run(), then reads the exit status, the marker and the
// counters. The marker, the lock and the settings file are real files, so what one run leaves
// behind decides how the next one goes unless the test removes it. Further tests call the settings
// reader, the settings path, the load wait and the command line directly.
QString L(const char* s) { return QString::fromUtf8(s); }

// The steps capture the fixture and read its fields when they are called, not when they are built,
// so they must not outlive it. Counters add up over all runs of one test; a test that wants a
// count for each case resets it in its loop.
class CompatChildTest : public kf_test::CompatTest {
protected:
    void SetUp() override {
        CompatTest::SetUp();
        ini_ = dir_.file(L("settings.ini"));
        // Points the child at a file in the test folder, so that the opt-out check does not read
        // the user's own settings. The file is missing until a test writes it, and a missing file
        // leaves the check on.
        env_.push_back(std::make_unique<kf_test::EnvGuard>("KRONOFRAME_SETTINGS_INI", ini_.toStdString()));
    }

    // Every step succeeds: quiet, wanted, a working stamp, sent.
    ChildSteps steps() {
        ChildSteps s;
        s.wait_until_quiet = [this] {
            ++waited;
            return quiet;
        };
        s.lower_priority = [this] { ++lowered; };
        s.still_wanted = [this] {
            ++asked;
            return wanted;
        };
        s.run_check = [this] {
            ++checked;
            Record r = Record::object();
            r["version"] = "1.2.8";
            r["ok"] = stamp_ok;
            return r;
        };
        s.send = [this](const Record& r) {
            sent_record = r;
            return sent;
        };
        return s;
    }
    int run() { return kf_compat::detail::child_main_with(steps()); }

    QString ini_;
    bool quiet = true;
    // Three answers: true goes on to the check, false ends the run with status 0, and empty, for
    // no answer, ends it with status 1.
    std::optional<bool> wanted = true;
    bool stamp_ok = true;
    bool sent = true;
    int waited = 0, lowered = 0, asked = 0, checked = 0;
    Record sent_record;
};

// Status 0 means finished, also when the stamp failed or the check was not wanted; status 1 means
// the ask or the send failed. The last two cases never reach the check, and their marker holds
// just the counted attempt, without "ok" and "when".
TEST_F(CompatChildTest, RunsThatGoAllTheWay) {
    struct Case {
        const char* name;
        std::optional<bool> wanted;
        bool stamp_ok, sent;
        int status;
        const char* marker;  // with "when" cut off
    };
    const std::vector<Case> cases = {
        {"sent, stamp good", true, true, true, 0, R"({"version": "1.2.8", "sent": true, "tries": 1, "ok": true, "when": ")"},
        {"sent, stamp failed", true, false, true, 0, R"({"version": "1.2.8", "sent": true, "tries": 1, "ok": false, "when": ")"},
        {"send failed", true, true, false, 1, R"({"version": "1.2.8", "sent": false, "tries": 1, "ok": true, "when": ")"},
        {"no answer to the ask", std::nullopt, true, true, 1, R"({"version": "1.2.8", "sent": false, "tries": 1})"},
        {"not wanted", false, true, true, 0, R"({"version": "1.2.8", "sent": false, "tries": 1})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the count would climb from case to case, and the good marker left by the
        // first case would make the second run not due.
        QFile::remove(marker());
        wanted = c.wanted;
        stamp_ok = c.stamp_ok;
        sent = c.sent;
        checked = 0;
        EXPECT_EQ(run(), c.status);
        // A missing marker becomes an empty text, which fails the prefix test below with a message
        // instead of stopping the program.
        const std::string m = marker_text().value_or("");
        EXPECT_TRUE(m.starts_with(c.marker)) << m;
        // An empty optional does not equal true, so both "no answer" and "not wanted" expect no
        // check.
        EXPECT_EQ(checked, c.wanted == true ? 1 : 0);
        if (m.find("\"when\"") != std::string::npos) {
            // The closing brace and the end anchor pin "when" as the last member, with a time to
            // the second and neither fraction nor zone.
            EXPECT_TRUE(QRegularExpression(L("\"when\": \"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\"}$"))
                            .match(QString::fromStdString(m))
                            .hasMatch())
                << m;
        }
    }
    // One for each of the five cases, the unwanted one included: the priority drops before the
    // ask. The lock file stays on disk after the runs.
    EXPECT_EQ(lowered, 5);
    EXPECT_TRUE(QFileInfo::exists(data_file("compat_check.json.lock")));
}

// Two reasons for not being due, the environment variable and a marker that was sent with a good
// stamp. The missing lock file shows that this is decided before the lock is touched.
TEST_F(CompatChildTest, NotDueDoesNothingAtAll) {
    kf_test::EnvGuard off("KRONOFRAME_NO_COMPAT_CHECK", "1");
    EXPECT_EQ(run(), 0);
    EXPECT_FALSE(QFileInfo::exists(data_file("compat_check.json.lock")));
    EXPECT_FALSE(marker_text());
    EXPECT_EQ(waited, 0);

    put_marker(R"({"version": "1.2.8", "sent": true, "tries": 1, "ok": true})");
    // Lifts the variable while the outer guard still lives, so that the marker alone must stop the
    // second run. The guards go in reverse order, this one first.
    kf_test::EnvGuard on("KRONOFRAME_NO_COMPAT_CHECK", std::nullopt);
    EXPECT_EQ(run(), 0);
    EXPECT_FALSE(QFileInfo::exists(data_file("compat_check.json.lock")));
    EXPECT_EQ(marker_text(), R"({"version": "1.2.8", "sent": true, "tries": 1, "ok": true})");
}

// A skipped run gives status 3 and leaves the marker as it was, so the attempt is not counted. The
// single lowering over all five cases shows the order: lock, quiet wait and settings file come
// before the priority drops, storing the marker after it, and the ask only after that.
TEST_F(CompatChildTest, SkippedThisTime) {
    const std::string before = R"({"version": "1.2.8", "sent": false, "tries": 1})";
    struct Case {
        const char* name;
        std::function<void()> setup;
    };
    // Lives outside the case because the lock lasts only while the descriptor is open, and run()
    // comes after the setup has returned.
    int held = -1;
    const std::vector<Case> cases = {
        {"lock held by another child",
         [&] {
             QDir().mkpath(data());
             held = ::open(data_file("compat_check.json.lock").toUtf8().constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
             // flock() ties a lock to the open file description, so the child's own open of the
             // same file conflicts even within one process.
             ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
         }},
        {"lock file cannot be opened",
         [&] {
             // The case before leaves a plain file here, and a folder cannot be made over it.
             QFile::remove(data_file("compat_check.json.lock"));
             ASSERT_TRUE(QDir().mkpath(data_file("compat_check.json.lock")));  // a folder in its place
         }},
        {"never quiet", [&] { quiet = false; }},
        {"update check turned off meanwhile", [&] { kf_test::write_file(ini_, "[Update]\nCheck_On_Start = OFF \n"); }},
        {"marker cannot be stored", [&] { QDir().mkpath(marker() + L(".tmp")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put_marker(before);
        c.setup();
        asked = 0;
        EXPECT_EQ(run(), 3);
        EXPECT_EQ(marker_text(), before);
        EXPECT_EQ(asked, 0);
        // Undo for the next case.
        if (held >= 0) ::close(held);
        held = -1;
        quiet = true;
        QFile::remove(ini_);
        // A folder under the temporary name is what blocked the store. removeRecursively() acts on
        // folders only, so a plain lock file survives the next line.
        QDir(marker() + L(".tmp")).removeRecursively();
        QDir(data_file("compat_check.json.lock")).removeRecursively();
    }
    EXPECT_EQ(lowered, 1);  // only the last case got that far
}

TEST_F(CompatChildTest, CountingTheAttempt) {
    struct Case {
        const char* stored;
        int status;
        std::optional<std::int64_t> tries;  // absent: nothing written
    };
    // The count goes on only for the same version: 2 tries of 1.2.7 give 1, not 3. A null or
    // absent count starts at 0, a number in quotes is read as one ("2" gives 3), and a marker that
    // was sent with a failed stamp is still due.
    const std::vector<Case> cases = {
        {nullptr, 0, 1},
        {R"({"version": "1.2.7", "sent": false, "tries": 2})", 0, 1},
        {R"({"version": "1.2.8", "sent": false, "tries": 1})", 0, 2},
        {R"({"version": "1.2.8", "sent": false, "tries": null})", 0, 1},
        {R"({"version": "1.2.8", "sent": false})", 0, 1},
        {R"({"version": "1.2.8", "sent": false, "tries": "2"})", 0, 3},
        {R"({"version": "1.2.8", "sent": true, "tries": 1, "ok": false})", 0, 2},
        // A hand-edited count: the due test itself fails.
        {R"({"version": "1.2.8", "sent": false, "tries": "two"})", 1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "no marker");
        QFile::remove(marker());
        if (c.stored) put_marker(c.stored);
        EXPECT_EQ(run(), c.status);
        if (c.tries) {
            EXPECT_EQ(kf_compat::_read_marker()["tries"], *c.tries);
        } else {
            EXPECT_EQ(marker_text(), c.stored);
        }
    }
}

TEST_F(CompatChildTest, SettingsFileOptOut) {
    struct Case {
        const char* text;
        bool off;
    };
    // The check is off only for false, 0, no or off under [update], whatever the case of the
    // letters and the spaces around names and values. An empty value leaves it on, keys before or
    // in other sections do not count, and of two equal keys the first wins.
    const std::vector<Case> cases = {
        {"[update]\ncheck_on_start=false\n", true},
        {"[Update]\nCheck_On_Start = OFF \n", true},
        {"[ update ]\r\ncheck_on_start = 0\r\n", true},
        {"[update]\ncheck_on_start=no", true},
        {"[update]\ncheck_on_start=true\n", false},
        {"[update]\ncheck_on_start=1\n", false},
        {"[update]\ncheck_on_start=yes\n", false},
        {"[update]\ncheck_on_start=on\n", false},
        {"[update]\ncheck_on_start=\n", false},
        {"[General]\ncheck_on_start=false\n", false},
        {"check_on_start=false\n[update]\n", false},
        {"[update]\ncheck_on_start=true\ncheck_on_start=false\n", false},
        {"[update]\nhighest_seen=1.2.8\n[stamp]\ncheck_on_start=false\n", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(kf_compat::detail::check_off_in(L(c.text)), c.off);
    }
    // A line without "=" is an error inside [update] but is passed over in other sections.
    EXPECT_THROW(kf_compat::detail::check_off_in(L("[update]\ncheck_on_start\n")), stamp_engine::ValueError);
    EXPECT_FALSE(kf_compat::detail::check_off_in(L("[stamp]\ncheck_on_start\n")));

    // Read from the file: a missing file counts as on; the setting beyond
    // the first 1048576 characters is not seen.
    EXPECT_FALSE(kf_compat::_update_check_off());
    kf_test::write_file(ini_, "[update]\ncheck_on_start=false\n");
    EXPECT_TRUE(kf_compat::_update_check_off());
    // "[a]", the line break and "x=" take 6 characters, so reading stops after 1048570 of the y's,
    // before [update].
    kf_test::write_file(ini_, "[a]\nx=" + std::string(1048576, 'y') + "\n[update]\ncheck_on_start=false\n");
    EXPECT_FALSE(kf_compat::_update_check_off());
    kf_test::write_file(ini_, "[update]\ncheck_on_start\n");
    // The broken line ends the run as a failure, not as the skip with status 3 that a readable
    // opt-out gives.
    EXPECT_EQ(run(), 1);
}

TEST_F(CompatChildTest, SettingsFileLocation) {
    // Takes away the override from SetUp(), which would otherwise hide the standard location.
    kf_test::EnvGuard no_hook("KRONOFRAME_SETTINGS_INI", std::nullopt);
    const QString home = dir_.file(L("home"));
    {
        kf_test::EnvGuard xdg("XDG_CONFIG_HOME", "/cfg");
        EXPECT_EQ(kf_compat::detail::settings_path(), L("/cfg/Tallowmere Labs/Krono Frame.conf"));
    }
    {
        // An empty variable counts as unset, so the path falls back to .config in the home folder.
        kf_test::EnvGuard xdg("XDG_CONFIG_HOME", "");
        EXPECT_EQ(kf_compat::detail::settings_path(), home + L("/.config/Tallowmere Labs/Krono Frame.conf"));
    }
    EXPECT_EQ(kf_compat::detail::settings_path(), home + L("/.config/Tallowmere Labs/Krono Frame.conf"));
}

TEST_F(CompatChildTest, QuietThresholdAndWait) {
    struct Row {
        long cpus;
        double threshold;
    };
    // The threshold is 0.6 for each processor but at least 1.5: two would give 1.2 and get 1.5,
    // four give 2.4. A count of 0 gets the minimum too.
    for (const Row& r : {Row{0, 1.5}, Row{1, 1.5}, Row{2, 1.5}, Row{4, 2.4}, Row{8, 4.8}}) {
        SCOPED_TRACE(r.cpus);
        EXPECT_DOUBLE_EQ(kf_compat::detail::quiet_threshold(r.cpus), r.threshold);
    }

    std::vector<double> pauses;
    int readings = 0;
    const auto pause = [&](double s) { pauses.push_back(s); };
    const auto busy = [&]() -> std::optional<double> {
        ++readings;
        return 9.0;
    };
    EXPECT_FALSE(kf_compat::detail::wait_until_quiet_with(20, 30.0, busy, 4, pause));
    EXPECT_EQ(readings, 20);
    // A pause lies between two readings and none follows the last, so 20 readings make 19 pauses.
    EXPECT_EQ(pauses, std::vector<double>(19, 30.0));

    pauses.clear();
    readings = 0;
    int n = 0;
    // Reads 3.0, 3.0 and then 2.4, the threshold for four processors, so two pauses pass before it
    // is quiet.
    const auto settles = [&]() -> std::optional<double> { return ++n < 3 ? 3.0 : 2.4; };  // equal counts as quiet
    EXPECT_TRUE(kf_compat::detail::wait_until_quiet_with(20, 30.0, settles, 4, pause));
    EXPECT_EQ(pauses.size(), 2u);

    pauses.clear();
    // A load that cannot be read counts as quiet at once, so such a computer is not kept waiting.
    EXPECT_TRUE(kf_compat::detail::wait_until_quiet_with(20, 30.0, [] { return std::optional<double>(); }, 4, pause));
    EXPECT_TRUE(pauses.empty());

    kf_test::EnvGuard ignore("KRONOFRAME_COMPAT_IGNORE_LOAD", "1");
    EXPECT_TRUE(kf_compat::detail::wait_until_quiet_with(20, 30.0, busy, 4, pause));
    EXPECT_TRUE(pauses.empty());
}

TEST_F(CompatChildTest, ChildCommandIsThisProgram) {
    const QStringList cmd = kf_compat::child_command();
    ASSERT_EQ(cmd.size(), 2);
    // Both sides are resolved, since /proc/self/exe is itself a link to the running program.
    EXPECT_EQ(QFileInfo(cmd[0]).canonicalFilePath(), QFileInfo(L("/proc/self/exe")).canonicalFilePath());
    EXPECT_EQ(cmd[1], L("--compat-check"));
    kf_test::EnvGuard other("KRONOFRAME_COMPAT_PROGRAM", "/opt/kf/kronoframe");
    EXPECT_EQ(kf_compat::child_command(), (QStringList{L("/opt/kf/kronoframe"), L("--compat-check")}));
    // The shipped program always starts itself.
    stamp_engine::detail::set_frozen_for_test(true);
    const QStringList shipped = kf_compat::child_command();
    // Put back by hand, as no guard does it. The program override is still set here, so the
    // equality below shows that it was ignored.
    stamp_engine::detail::set_frozen_for_test(false);
    EXPECT_EQ(shipped, cmd);
}

}  // namespace
