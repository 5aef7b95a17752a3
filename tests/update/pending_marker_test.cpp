// test-labels: unit
// The pending-update marker: how a start judges it (reached, not yet
// reached, still installing, malformed, hostile attempt names, times that
// cannot be believed), what it logs and removes, how the marker is written
// (its layout, replaced whole, never cut short), and the start-up message
// with the installer's "--update-failed" code.
#include "stamp_engine/foundation/fs_text.h"
#include "support/test_support.h"
#include "update/pending_marker.h"
#include "update/startup_message.h"
#include "update/update_log.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using kf_test::EnvGuard;
using kf_test::TempDir;

// Runs the marker functions and startup_update_message against real files in a temporary folder. A
// test lays down a marker, and where needed an attempt folder with an installer log, makes a
// check, and compares three things: the message returned, what is left on disk, and the lines in
// the update log. A check may use up the marker, remove the attempt folder and add to the log, so
// tests that check repeatedly write the marker anew, and the table tests also delete the log
// before each case.
QString L(const char* s) { return QString::fromUtf8(s); }

// Wall-clock seconds since the epoch, the scale the marker's "time" is judged on. Ages are made by
// subtracting from it: now() - 660 is a marker eleven minutes old.
double now() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

// std::to_string gives fixed notation with six decimals, such as 1700000000.250000, so the text
// can go into the JSON as a bare number.
std::string seconds(double t) { return std::to_string(t); }

// Every test gets its own folder tree and its own HOME and TMPDIR, so markers, attempt folders and
// log lines of one test can't be seen by the next.
class PendingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // "home" is not made here, only named below. "tmp" has to start out empty, because
        // NoMarkerDoesNothing takes anything found in it as a folder the check made.
        for (const char* d : {"data", "upd", "tmp"}) ASSERT_TRUE(QDir().mkpath(dir_.file(L(d))));
        home_ = std::make_unique<EnvGuard>("HOME", dir_.file(L("home")).toStdString());
        tmp_ = std::make_unique<EnvGuard>("TMPDIR", dir_.file(L("tmp")).toStdString());
    }
    QString data() const { return dir_.file(L("data")); }
    QString upd() const { return dir_.file(L("upd")); }
    QString marker() const { return data() + L("/pending_update.json"); }
    void write_marker(const std::string& text) const { kf_test::write_file(marker(), text); }
    // Version and attempt are pasted in without escaping, so they must hold no quote or backslash.
    // The time goes in without quotes of its own: a case can pass a number, null, or text that
    // brings its quotes, as in "\"soon\"".
    std::string marker_of(const char* version, const char* attempt, const std::string& time) const {
        return std::string("{\"version\": \"") + version + "\", \"from\": \"1.2.8\", \"attempt\": \"" + attempt +
               "\", \"time\": " + time + "}";
    }
    QString attempt(const char* name) const { return upd() + QLatin1Char('/') + L(name); }
    // A null log_text makes the folder but no log, which differs from a log that is present and
    // still open. The method returns void because ASSERT_TRUE needs that; a failure there leaves
    // only this helper, not the calling test.
    void make_attempt(const char* name, const char* log_text) const {
        ASSERT_TRUE(QDir().mkpath(attempt(name)));
        if (log_text) kf_test::write_file(attempt(name) + L("/kronoframe_iss.log"), log_text);
    }
    // The running version is fixed at 1.2.8. A marker for 1.2.8 or 1.2 therefore counts as
    // reached, and one for 1.3.0 as not reached.
    std::optional<QString> check(bool failed_now = false) const {
        return update::check_pending_update(data(), L("1.2.8"), upd(), failed_now);
    }
    QStringList log_lines() const { return kf_test::read_lines(update::update_log_path()); }

    // Declared before the two guards, so it is destroyed after them and the folder exists for as
    // long as the variables point into it.
    TempDir dir_;
    std::unique_ptr<EnvGuard> home_;
    std::unique_ptr<EnvGuard> tmp_;
};

TEST_F(PendingTest, NoMarkerDoesNothing) {
    EXPECT_FALSE(check());
    // Without the folder argument the check falls back on its default. The empty TMPDIR afterwards
    // shows that merely asking creates nothing.
    EXPECT_FALSE(update::check_pending_update(data(), L("1.2.8")));
    EXPECT_TRUE(log_lines().isEmpty());
    EXPECT_TRUE(QDir(dir_.file(L("tmp"))).isEmpty());  // no update folder made
}

// Pins the whole decision. A reached version removes marker and attempt folder and logs one line.
// A version not reached waits silently while the installer log is open and the marker is young;
// otherwise it gives a message, drops the marker and keeps the folder, since the message points at
// the log inside. An unreadable marker is dropped without message or log line.
TEST_F(PendingTest, MarkerTable) {
    const std::string fresh = seconds(now() - 1);
    // Five and eleven minutes lie on either side of the limit for an installer that still seems to
    // be working: at 300 seconds the check waits, at 660 it gives up. A changed limit must stay
    // between them or these rows need new ages.
    const std::string five_min = seconds(now() - 300);
    const std::string eleven_min = seconds(now() - 660);
    const std::string two_hours = seconds(now() - 7200);
    const std::string future = seconds(now() + 3600);
    // What sets the two logs apart is the line "Log closed". With it, or with no log at all, even
    // a marker one second old is reported at once; without it the marker's age decides.
    enum Folder { none, open_log, closed_log, no_log };
    struct Case {
        const char* name;
        std::string marker;
        Folder folder;  // the attempt folder "u_k2j4x9q1" and its installer log
        bool failed_now;
        bool message;
        bool marker_stays;
        bool folder_stays;
        const char* log;  // the line's start after the time, "" for no line
    };
    const char* att = "u_k2j4x9q1";
    // Some rows fix choices that are easy to upset. "1.3.0-beta" counts as installed although its
    // number is above 1.2.8, and so does an empty version, whose log line then has two spaces in a
    // row. A time given as text is accepted, even with spaces around the number, but "inf", null,
    // a missing time and one an hour ahead are not believed, so the check reports at once instead
    // of waiting.
    const std::vector<Case> cases = {
        {"not JSON", "{\"version\": ", none, false, false, false, false, ""},
        {"a list", "[\"1.3.0\"]", none, false, false, false, false, ""},
        {"not UTF-8", "{\"version\": \"1.3\xff\"}", none, false, false, false, false, ""},
        {"reached", marker_of("1.2.8", att, fresh), closed_log, false, false, false, false,
         "pending update 1.2.8 installed (now 1.2.8); attempt folder cleaned"},
        {"older than running", marker_of("1.2", att, fresh), open_log, false, false, false, false,
         "pending update 1.2 installed (now 1.2.8)"},
        {"empty version", marker_of("", att, fresh), open_log, false, false, false, false, "pending update  installed"},
        {"suffixed version", marker_of("1.3.0-beta", att, fresh), open_log, false, false, false, false,
         "pending update 1.3.0-beta installed"},
        {"still installing", marker_of("1.3.0", att, five_min), open_log, false, false, true, true, ""},
        {"gave up installing", marker_of("1.3.0", att, eleven_min), open_log, false, true, false, true,
         "pending update 1.3.0 NOT installed (still 1.2.8); log "},
        {"installer failed meanwhile", marker_of("1.3.0", att, seconds(now() - 60)), open_log, true, true, false, true,
         "pending update 1.3.0 NOT installed"},
        {"installer log closed", marker_of("1.3.0", att, fresh), closed_log, false, true, false, true,
         "pending update 1.3.0 NOT installed"},
        {"installer log missing", marker_of("1.3.0", att, fresh), no_log, false, true, false, true,
         "pending update 1.3.0 NOT installed"},
        {"time in the future", marker_of("1.3.0", att, future), open_log, false, true, false, true,
         "pending update 1.3.0 NOT installed"},
        {"time not a number", marker_of("1.3.0", att, "\"soon\""), open_log, false, true, false, true,
         "pending update 1.3.0 NOT installed"},
        {"time infinite", marker_of("1.3.0", att, "\"inf\""), open_log, false, true, false, true,
         "pending update 1.3.0 NOT installed"},
        {"time null", marker_of("1.3.0", att, "null"), open_log, false, true, false, true,
         "pending update 1.3.0 NOT installed"},
        {"time as text", marker_of("1.3.0", att, "\" " + five_min + " \""), open_log, false, false, true, true, ""},
        {"no time", "{\"version\": \"1.3.0\", \"attempt\": \"u_k2j4x9q1\"}", open_log, false, true, false, true,
         "pending update 1.3.0 NOT installed"},
        {"reached long ago", marker_of("1.2.8", att, two_hours), closed_log, false, false, false, false,
         "pending update 1.2.8 installed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder and the log are cleared for each case, since a row that expects no log line
        // would otherwise see the line of the row before. The marker needs no clearing, as
        // write_marker replaces it.
        QDir(upd()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(upd()));
        QFile::remove(update::update_log_path());
        if (c.folder == open_log) make_attempt(att, "Installing...\n");
        if (c.folder == closed_log) make_attempt(att, "Installing...\nLog closed\n");
        if (c.folder == no_log) make_attempt(att, nullptr);
        write_marker(c.marker);

        const std::optional<QString> msg = check(c.failed_now);
        EXPECT_EQ(msg.has_value(), c.message);
        EXPECT_EQ(QFileInfo::exists(marker()), c.marker_stays);
        // A row with no folder has nothing that could stay or go, so its folder_stays value is not
        // looked at.
        if (c.folder != none) {
            EXPECT_EQ(QFileInfo::exists(attempt(att)), c.folder_stays);
        }
        const QStringList lines = log_lines();
        if (*c.log) {
            // ASSERT rather than EXPECT, because lines[0] must not be read from an empty list.
            ASSERT_EQ(lines.size(), 1);
            // mid(21) skips the time and the gap at the start of a log line. The rest is compared
            // only as a prefix, so a row can leave out the end of the line, such as the log's
            // path.
            EXPECT_TRUE(lines[0].mid(21).startsWith(L(c.log))) << lines[0].toStdString();
        } else {
            EXPECT_TRUE(lines.isEmpty()) << lines.join(L("|")).toStdString();
        }
    }
}

TEST_F(PendingTest, NotInstalledMessage) {
    make_attempt("u_k2j4x9q1", "Installing...\n");
    // Twenty minutes is past the waiting limit, so the open installer log no longer holds the
    // message back.
    write_marker(marker_of("1.3.0", "u_k2j4x9q1", seconds(now() - 1200)));
    const QString log = attempt("u_k2j4x9q1") + L("/kronoframe_iss.log");
    // The full text is compared, including the blank lines and the log's path. The check is made
    // just once, because giving the message also uses up the marker.
    EXPECT_EQ(check(), L("The last update (Krono Frame 1.3.0) did not install, so you are still on 1.2.8.\n\n"
                         "Nothing was changed. Details are in:\n") +
                           log +
                           L("\n\nUse Check for Updates to try again, or install it manually from "
                             "https://tallowmere-labs.example/krono-frame/chromebook.html"));
    ASSERT_EQ(log_lines().size(), 1);
    EXPECT_TRUE(log_lines()[0].endsWith(L("pending update 1.3.0 NOT installed (still 1.2.8); log ") + log));
}

TEST_F(PendingTest, HostileAttemptNamesTouchNothing) {
    // Folders a hostile name could reach, each with a log that is "closed".
    const QString too_long = upd() + L("/u_k2j4x9q1k2j4x9q1k2j4x9q1k2j4x9q1k2j4x9q1k");
    const QStringList reachable = {dir_.file(L("x")), dir_.file(L("abs")), too_long, upd() + L("/u_")};
    for (const QString& d : reachable) kf_test::write_file(d + L("/kronoframe_iss.log"), "Log closed\n");
    const std::string abs = dir_.file(L("abs")).toStdString();
    // The names cover separate ways out: "../x" and "u_a/../../x" both resolve to the folder x
    // beside the update folder, abs is a full path, "u_" has nothing after the prefix, and the
    // last one holds a letter outside ASCII.
    for (const std::string& name : {std::string("../x"), std::string("u_"),
                                    std::string("u_k2j4x9q1k2j4x9q1k2j4x9q1k2j4x9q1k2j4x9q1k"), abs,
                                    std::string("u_a/../../x"), std::string("u_\xc3\xa9")}) {
        SCOPED_TRACE(name);
        // Both versions are needed because they use the name differently: a reached one would
        // remove the folder, one not reached would read the log in it and show its path.
        for (const char* version : {"1.2.8", "1.3.0"}) {
            QFile::remove(update::update_log_path());
            write_marker(marker_of(version, name.c_str(), seconds(now() - 30)));
            const std::optional<QString> msg = check();
            EXPECT_FALSE(QFileInfo::exists(marker()));
            ASSERT_EQ(log_lines().size(), 1);
            // The message still comes, only without its "Details are in" part, and the log line
            // carries "-" where the path would stand. A refused name must not silence the failed
            // update.
            if (QLatin1String(version) == QLatin1String("1.3.0")) {
                ASSERT_TRUE(msg);
                EXPECT_EQ(msg->indexOf(L("Details are in")), -1);
                EXPECT_TRUE(log_lines()[0].endsWith(L("; log -")));
            } else {
                EXPECT_FALSE(msg);
            }
        }
        // Looked at after both versions have run, so a removal by either of them shows up here.
        for (const QString& d : reachable)
            EXPECT_TRUE(QFileInfo::exists(d + L("/kronoframe_iss.log"))) << d.toStdString();
    }
}

TEST_F(PendingTest, LinkAsAttemptFolderIsNeverFollowed) {
    // The link's target lies outside the update folder and holds a file, so following the link
    // while cleaning would show as a lost file.
    const QString target = dir_.file(L("precious"));
    kf_test::write_file(target + L("/file"), "keep\n");
    ASSERT_EQ(::symlink(target.toUtf8().constData(), attempt("u_link").toUtf8().constData()), 0);
    write_marker(marker_of("1.2.8", "u_link", seconds(now() - 60)));
    EXPECT_FALSE(check());
    // The link stays (it is no folder to remove), so the marker waits.
    EXPECT_TRUE(QFileInfo::exists(marker()));
    EXPECT_TRUE(QFileInfo::exists(target + L("/file")));
    // Nothing is logged while the marker waits; the line comes only once the marker is dropped, so
    // repeated starts don't fill the log.
    EXPECT_TRUE(log_lines().isEmpty());
    // Past the clean-up age it is dropped all the same.
    write_marker(marker_of("1.2.8", "u_link", seconds(now() - 4000)));
    EXPECT_FALSE(check());
    EXPECT_FALSE(QFileInfo::exists(marker()));
    EXPECT_TRUE(QFileInfo::exists(target + L("/file")));
    ASSERT_EQ(log_lines().size(), 1);
}

TEST_F(PendingTest, WrittenInItsLayoutAndReplacedWhole) {
    const QString installer = attempt("u_k2j4x9q1") + L("/Krono_Frame_Setup.exe");
    // The attempt is taken from the name of the installer's parent folder, here u_k2j4x9q1. The
    // second argument leaves no trace in the marker, as the layout below shows.
    ASSERT_TRUE(update::write_pending(L("1.3.\u00e9"), L("unused.log"), installer, data()));
    QFile f(marker());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString first = QString::fromUtf8(f.readAll());
    f.close();
    const QRegularExpression layout(
        L("\\A\\{\"version\": \"1\\.3\\.\\\\u00e9\", \"from\": \"1\\.2\\.8\", \"attempt\": \"u_k2j4x9q1\", "
          "\"time\": \\d+\\.\\d+\\}\\z"));
    EXPECT_TRUE(layout.match(first).hasMatch()) << first.toStdString();

    // The old marker is never cut short: a reader holding it sees it whole,
    // and the new one takes its name.
    const int held = ::open(marker().toUtf8().constData(), O_RDONLY);
    ASSERT_GE(held, 0);
    // A relative installer path works too: only the parent folder's name, u_next, ends up in the
    // marker.
    ASSERT_TRUE(update::write_pending(L("1.4"), {}, L("relative/u_next/setup.exe"), data()));
    char buf[512];
    // Reads through the descriptor opened before the second write. A file replaced by rename keeps
    // its old content for those who hold it, while one rewritten in place would show the new text
    // or a part of it.
    const ssize_t n = ::pread(held, buf, sizeof buf, 0);
    ::close(held);
    EXPECT_EQ(QString::fromUtf8(buf, int(n)), first);
    // Opening by name again gives the new file, unlike the held descriptor.
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().startsWith("{\"version\": \"1.4\", \"from\": \"1.2.8\", \"attempt\": \"u_next\""));
    // Hidden files are listed as well, so a temporary file left over from the replacing would be
    // noticed.
    EXPECT_EQ(QDir(data()).entryList(QDir::Files | QDir::Hidden), QStringList{L("pending_update.json")});

    // Read back by the next start: not reached, no installer log yet.
    ASSERT_TRUE(QDir().mkpath(attempt("u_next")));
    // 1.4 is above 1.2.8 and the attempt folder has no log, so the check reports at once although
    // the marker is only moments old.
    EXPECT_TRUE(check());

    update::drop_pending(data());
    update::drop_pending(data());  // none left: no failure
    EXPECT_FALSE(QFileInfo::exists(marker()));
}

TEST_F(PendingTest, UnwritableMarkerIsReportedNotRaised) {
    const QString missing = dir_.file(L("no-such-folder"));
    // The failure comes back as false and as one log line, and the missing folder is not created
    // to make the write succeed.
    EXPECT_FALSE(update::write_pending(L("1.3.0"), {}, attempt("u_a") + L("/setup.exe"), missing));
    EXPECT_FALSE(QFileInfo::exists(missing));
    ASSERT_EQ(log_lines().size(), 1);
    EXPECT_TRUE(log_lines()[0].mid(21).startsWith(L("pending marker NOT written (FileNotFoundError: [Errno 2] ")))
        << log_lines()[0].toStdString();
}

// With no marker present, the switch alone decides. The function edits the argument list it is
// given: it takes out the switch and its value and leaves the rest for the caller, such as
// clip.mp4.
TEST_F(PendingTest, UpdateFailedSwitch) {
    struct Case {
        QStringList args;
        QStringList left;
        const char* code;
        const char* reason;
    };
    const char* exit_code = "The installer reported exit code ";
    // The code is reduced before it is shown or logged: "a;b c" becomes "abc", and 30 letters are
    // cut to 24. When nothing is left, as with "!!!", or no value follows, it becomes "?". Known
    // words must match in case, so "Incomplete" is shown like a number. Of two switches only the
    // first pair is taken.
    const std::vector<Case> cases = {
        {{L("--update-failed"), L("2"), L("clip.mp4")}, {L("clip.mp4")}, "2", nullptr},
        {{L("clip.mp4"), L("--update-failed")}, {L("clip.mp4")}, "?", nullptr},
        {{L("--update-failed"), L("hash-changed")}, {}, "hash-changed",
         "The downloaded installer changed (or could not be re-checked) before it could run, so it was NOT run."},
        {{L("--update-failed"), L("incomplete")}, {}, "incomplete", "The installer did not finish."},
        {{L("--update-failed"), L("Incomplete")}, {}, "Incomplete", nullptr},
        {{L("--update-failed"), L("a;b c")}, {}, "abc", nullptr},
        {{L("--update-failed"), L("abcdefghijklmnopqrstuvwxyzABCD")}, {}, "abcdefghijklmnopqrstuvwx", nullptr},
        {{L("--update-failed"), L("!!!")}, {}, "?", nullptr},
        {{L("--update-failed"), L("1"), L("--update-failed"), L("2")}, {L("--update-failed"), L("2")}, "1", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(L(" ")).toStdString());
        QFile::remove(update::update_log_path());
        // A copy, because the call changes the list while the table's case is const.
        QStringList args = c.args;
        const std::optional<QString> msg = update::startup_update_message(args, data(), upd(), L("1.2.8"));
        EXPECT_EQ(args, c.left);
        ASSERT_TRUE(msg);
        // A null reason stands for the general sentence built from the code, for example "The
        // installer reported exit code 2."
        const QString reason = c.reason ? L(c.reason) : L(exit_code) + L(c.code) + L(".");
        EXPECT_TRUE(msg->startsWith(L("The update could not be installed. ") + reason + L("\n\nKrono Frame 1.2.8 "
                                                                                        "is still installed and working. Details are in:\n") +
                                    update::update_log_path() + L("\nand ")))
            << msg->toStdString();
        ASSERT_EQ(log_lines().size(), 1);
        EXPECT_TRUE(log_lines()[0].endsWith(L("  relaunched after a FAILED install (") + L(c.code) + L(")")));
    }

    // The form joined with "=" is not recognised: it stays in the list and brings no message.
    QStringList joined{L("--update-failed=3")};
    EXPECT_FALSE(update::startup_update_message(joined, data(), upd(), L("1.2.8")));
    EXPECT_EQ(joined, QStringList{L("--update-failed=3")});
}

// A marker outranks the switch: its verdict decides whether there is a message and which one. The
// switch only takes away the wait for an installer that still seems busy.
TEST_F(PendingTest, UpdateFailedWithAMarker) {
    // Reached: no message, the marker handled as reached.
    make_attempt("u_a", "Log closed\n");
    write_marker(marker_of("1.2.8", "u_a", seconds(now() - 60)));
    QStringList args{L("--update-failed"), L("5")};
    // Exit code 5 is passed, yet no message comes, because the running version already equals the
    // one in the marker.
    EXPECT_FALSE(update::startup_update_message(args, data(), upd(), L("1.2.8")));
    EXPECT_FALSE(QFileInfo::exists(marker()));
    EXPECT_FALSE(QFileInfo::exists(attempt("u_a")));

    // Not reached, installer log still open, one minute old: at once.
    make_attempt("u_b", "Installing...\n");
    write_marker(marker_of("1.3.0", "u_b", seconds(now() - 60)));
    args = {L("--update-failed"), L("5")};
    const std::optional<QString> msg = update::startup_update_message(args, data(), upd(), L("1.2.8"));
    ASSERT_TRUE(msg);
    EXPECT_TRUE(msg->startsWith(L("The last update (Krono Frame 1.3.0) did not install")));

    // Without the switch the same marker would wait for the installer.
    write_marker(marker_of("1.3.0", "u_b", seconds(now() - 60)));
    args = {};
    EXPECT_FALSE(update::startup_update_message(args, data(), upd(), L("1.2.8")));
    EXPECT_TRUE(QFileInfo::exists(marker()));
}

}  // namespace
