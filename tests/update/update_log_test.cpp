// test-labels: unit
// The update log beyond its rotation limit (tested with the shell's
// services): the line format on a fresh account, a rotation that cannot
// happen, and a data folder that cannot be made.
#include "support/test_support.h"
#include "update/update_log.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <string>

namespace {

using kf_test::EnvGuard;
using kf_test::TempDir;

QString L(const char* s) { return QString::fromUtf8(s); }

TEST(UpdateLogTest, FreshAccountGetsOneLine) {
    TempDir dir;
    EnvGuard home("HOME", dir.file(L("new-user")).toStdString());
    update::update_log(L("start: update check skipped (turned off in the settings)"));
    update::update_log(L("two\nlines"));
    const QStringList lines = kf_test::read_lines(dir.file(L("new-user/.local/share/KronoFrame/update.log")));
    ASSERT_EQ(lines.size(), 3);
    const QRegularExpression stamp(L("\\A\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  "));
    EXPECT_TRUE(stamp.match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(L("  start: update check skipped (turned off in the settings)")));
    EXPECT_TRUE(lines[1].endsWith(L("  two")));
    EXPECT_EQ(lines[2], L("lines"));
}

TEST(UpdateLogTest, RotationThatFailsKeepsAppending) {
    TempDir dir;
    EnvGuard home("HOME", dir.path().toStdString());
    const QString log = update::update_log_path();
    // A non-empty folder in the old generation's place: the rename fails.
    kf_test::write_file(log + L(".old/keep"), "kept\n");
    const std::string big(std::size_t(update::UPDATE_LOG_LIMIT) + 10, 'x');
    kf_test::write_file(log, big + "\n");
    update::update_log(L("still written"));
    const QStringList lines = kf_test::read_lines(log);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith(L("  still written")));
    EXPECT_TRUE(QFileInfo(log + L(".old/keep")).isFile());
}

TEST(UpdateLogTest, NoDataFolderIsNoFailure) {
    TempDir dir;
    // ".local" is a file, so the data folder cannot be made.
    kf_test::write_file(dir.file(L(".local")), "not a folder\n");
    EnvGuard home("HOME", dir.path().toStdString());
    update::update_log(L("lost"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{L(".local")});
}

}  // namespace
