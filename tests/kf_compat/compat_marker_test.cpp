// test-labels: unit
// The run counter on disk: which stored records make a version due, how the
// marker is read and written, and the ways the check is switched off.
#include "kf_compat/compat_marker.h"

#include "compat_fixture.h"
#include "stamp_engine/foundation/errors.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>

#include <unistd.h>

namespace {

using kf_compat::Record;

// Each test gets a fresh fixture, and so a new home without marker or off file; no test sees what
// another one stored.
class CompatMarkerTest : public kf_test::CompatTest {};

// A stored version other than the one asked for is due whatever else the record says. For the same
// version, an unsent run is due while tries is below 3. A sent run is due again only when ok is
// false and tries is below 2: a failed result with tries 1 gets a second run, with tries 2 it does
// not.
TEST_F(CompatMarkerTest, DueTable) {
    struct Case {
        const char* marker;  // nullptr: no marker file
        bool due;
    };
    // The version must match as text, so the number 128 is another version. Missing or null tries
    // count as 0, and the text " 3 " counts as 3, which ends the unsent runs. In the last row the
    // number 0 counts as not sent, so the limit of 3 applies and 2 tries are still due.
    const std::vector<Case> cases = {
        {nullptr, true},
        {R"({"version": "1.2.7", "sent": true, "tries": 1, "ok": true})", true},
        {R"({"version": 128, "sent": true, "tries": 1, "ok": true})", true},
        {R"({"tries": 9})", true},
        {R"({"version": "1.2.8", "sent": true, "tries": 1, "ok": false})", true},
        {R"({"version": "1.2.8", "sent": true, "tries": 2, "ok": false})", false},
        {R"({"version": "1.2.8", "sent": true, "tries": 1, "ok": true})", false},
        {R"({"version": "1.2.8", "sent": true, "tries": 0, "ok": true})", false},
        {R"({"version": "1.2.8", "sent": false, "tries": 2})", true},
        {R"({"version": "1.2.8", "sent": false, "tries": 3})", false},
        {R"({"version": "1.2.8"})", true},
        {R"({"version": "1.2.8", "tries": null})", true},
        {R"({"version": "1.2.8", "sent": false, "tries": "2"})", true},
        {R"({"version": "1.2.8", "sent": false, "tries": " 3 "})", false},
        {R"({"version": "1.2.8", "sent": false, "tries": 2.9})", true},
        // A non-empty text counts as true, so "no" is a sent run.
        {R"({"version": "1.2.8", "sent": "no", "tries": 2, "ok": false})", false},
        {R"({"version": "1.2.8", "sent": "no", "tries": 1, "ok": "yes"})", false},
        {R"({"version": "1.2.8", "sent": 0, "tries": 2})", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.marker ? c.marker : "no marker");
        // Without this the row before would leave its marker behind; the row without a marker
        // needs the file gone.
        QFile::remove(marker());
        if (c.marker) put_marker(c.marker);
        EXPECT_EQ(kf_compat::due(QStringLiteral("1.2.8")), c.due);
    }
    // A count that is no number is not taken as 0: due() lets the ValueError through, so a caller
    // has to be ready for it.
    put_marker(R"({"version": "1.2.8", "sent": false, "tries": "two"})");
    EXPECT_THROW(kf_compat::due(QStringLiteral("1.2.8")), stamp_engine::ValueError);
    // Another version's hand-edited count is never read.
    EXPECT_TRUE(kf_compat::due(QStringLiteral("1.2.9")));
}

TEST_F(CompatMarkerTest, UnreadableMarkersAreTheEmptyRecord) {
    // The rows with the byte-order mark and the invalid UTF-8 hold a sent, good run of 1.2.8,
    // which would not be due if it were read. That due() says true shows that nothing of the
    // record was used.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty file", ""},
        {"list", "[]"},
        {"null", "null"},
        {"text", "\"text\""},
        {"byte-order mark", "\xEF\xBB\xBF" R"({"version": "1.2.8", "sent": true, "tries": 1, "ok": true})"},
        {"invalid UTF-8", "{\"version\": \"1.2.8\xFF\", \"sent\": true, \"tries\": 1, \"ok\": true}"},
        {"cut off", R"({"version": "1.2.8", "sent": tr)"},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        put_marker(bytes);
        EXPECT_TRUE(kf_compat::_read_marker().empty());
        EXPECT_TRUE(kf_compat::due(QStringLiteral("1.2.8")));
    }
    // The file has to go first, as a folder cannot be made where a file of that name stands.
    QFile::remove(marker());
    QDir().mkpath(marker());  // a folder in the marker's place
    EXPECT_TRUE(kf_compat::_read_marker().empty());
}

TEST_F(CompatMarkerTest, WriteReplacesTheMarkerWholeAndLeavesNoTemporaryFile) {
    Record first = Record::object();
    first["version"] = "1.2.8";
    first["sent"] = false;
    first["tries"] = 1;
    ASSERT_TRUE(kf_compat::_write_marker(first));
    EXPECT_EQ(marker_text(), R"({"version": "1.2.8", "sent": false, "tries": 1})");

    // The copy keeps the order of the members: sent changes in its old place, while ok and when
    // are added at the end. The expected text below relies on this.
    Record second = first;
    second["sent"] = true;
    second["ok"] = true;
    second["when"] = "2026-03-14T09:26:53";
    ASSERT_TRUE(kf_compat::_write_marker(second));
    EXPECT_EQ(marker_text(),
              R"({"version": "1.2.8", "sent": true, "tries": 1, "ok": true, "when": "2026-03-14T09:26:53"})");
    EXPECT_FALSE(kf_test::lexists(marker() + QStringLiteral(".tmp")));
    EXPECT_EQ(kf_compat::_read_marker()["tries"], 1);
    // The marker is the only entry in the data folder, so a temporary file under some other name
    // would show up here too.
    EXPECT_EQ(QDir(data()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), kf_test::Ls({"compat_check.json"}));
}

TEST_F(CompatMarkerTest, BlockedRenameKeepsTheOldStateAndTheNewRecordInTheTemporaryFile) {
    // A file cannot be renamed over a folder, so the write gets as far as its temporary file and
    // fails at the last step. The inner folder shows afterwards that the old state was not cleared
    // away.
    QDir().mkpath(marker() + QStringLiteral("/inside"));  // a folder where the marker goes
    Record r = Record::object();
    r["version"] = "1.2.8";
    r["sent"] = false;
    r["tries"] = 2;
    // The failure is told by the return value, not by an exception.
    EXPECT_FALSE(kf_compat::_write_marker(r));
    EXPECT_EQ(kf_test::slurp(marker() + QStringLiteral(".tmp")), R"({"version": "1.2.8", "sent": false, "tries": 2})");
    EXPECT_TRUE(QFileInfo(marker() + QStringLiteral("/inside")).isDir());

    // Once the way is clear the same temporary name is cut and reused.
    ASSERT_TRUE(QDir(marker()).removeRecursively());
    // A new count tells this write from the blocked one, whose record with 2 tries still lies in
    // the temporary file.
    r["tries"] = 3;
    EXPECT_TRUE(kf_compat::_write_marker(r));
    EXPECT_EQ(marker_text(), R"({"version": "1.2.8", "sent": false, "tries": 3})");
    EXPECT_FALSE(kf_test::lexists(marker() + QStringLiteral(".tmp")));
}

TEST_F(CompatMarkerTest, OffFileInAnyFormSwitchesTheCheckOff) {
    ASSERT_TRUE(kf_compat::enabled());
    const QString off = data_file("no_compat_check");
    struct Case {
        const char* name;
        std::function<void()> make;
        bool enabled;
    };
    // Existence is what counts, not content or kind. Links are followed: one that leads to a file
    // switches the check off, one that leads nowhere does not.
    const std::vector<Case> cases = {
        {"empty file", [&] { kf_test::write_file(off, ""); }, false},
        {"file with text", [&] { kf_test::write_file(off, "please stop\n"); }, false},
        {"folder", [&] { QDir().mkpath(off); }, false},
        {"link to a file", [&] { ::symlink(marker().toUtf8().constData(), off.toUtf8().constData()); }, false},
        {"link to nothing", [&] { ::symlink("/nonexistent/kf", off.toUtf8().constData()); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This comes before make() because one row links to the marker, which must exist by then.
        // An empty record is due by itself, so due() below depends on the off file alone.
        put_marker("{}");
        c.make();
        EXPECT_EQ(kf_compat::enabled(), c.enabled);
        EXPECT_EQ(kf_compat::due(QStringLiteral("1.2.8")), c.enabled);
        // The first call takes away a file or the link itself, never its target, but fails on a
        // folder; the second call removes that.
        QFile::remove(off);
        QDir(off).removeRecursively();
    }
}

TEST_F(CompatMarkerTest, StopForGoodCutsTheOffFileToNothingAndEndsEveryVersion) {
    kf_test::write_file(data_file("no_compat_check"), "old text");
    kf_compat::_stop_for_good();
    // QFileInfo also gives size 0 for a missing file. The two due() calls below settle that the
    // off file is still there, since without a marker both versions would be due.
    EXPECT_EQ(QFileInfo(data_file("no_compat_check")).size(), 0);
    EXPECT_FALSE(kf_compat::due(QStringLiteral("1.2.8")));
    EXPECT_FALSE(kf_compat::due(QStringLiteral("9.9.9")));
}

TEST_F(CompatMarkerTest, TestHooksSwitchTheCheckOff) {
    for (const char* hook : {"KRONOFRAME_NO_COMPAT_CHECK", "KRONOFRAME_NO_UPDATE_CHECK"}) {
        SCOPED_TRACE(hook);
        // The guard ends with each turn of the loop, so the hooks are tested one at a time and
        // both are unset again for the last check.
        kf_test::EnvGuard g(hook, "1");
        EXPECT_FALSE(kf_compat::enabled());
        EXPECT_FALSE(kf_compat::due());
    }
    EXPECT_TRUE(kf_compat::due());
}

TEST_F(CompatMarkerTest, NoDataFolderMeansNoCheckAndNothingWritten) {
    // A home below a plain file: its data folder cannot be made, not even
    // by root.
    const QString blocker = kf_test::write_file(dir_.file(QStringLiteral("blocker")), "");
    // This guard covers the home that SetUp chose until the test ends.
    kf_test::EnvGuard home("HOME", (blocker + QStringLiteral("/home")).toStdString());
    EXPECT_FALSE(kf_compat::enabled());
    // An empty record alone would be due; the answer is false because the check is not enabled.
    EXPECT_FALSE(kf_compat::due());
    EXPECT_TRUE(kf_compat::_read_marker().empty());
    Record r = Record::object();
    r["version"] = "1.2.8";
    // Reading, writing and stopping turn the missing folder into an empty record, false or nothing
    // at all. Only _marker_path() lets the OSError out.
    EXPECT_FALSE(kf_compat::_write_marker(r));
    kf_compat::_stop_for_good();  // swallowed
    EXPECT_EQ(QFileInfo(blocker).size(), 0);
    EXPECT_THROW(kf_compat::_marker_path(), stamp_engine::OSError);
}

}  // namespace
