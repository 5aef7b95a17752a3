// test-labels: unit
#include "app/widgets/mac_sandbox.h"

#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QSettings>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

namespace sandbox = kronoframe::mac_sandbox;

// Checks that can_write answers correctly without leaving files, and that remember and restore
// change nothing in the settings while grants are off. Both work by comparing the disk before and
// after: a folder listing for the first, the bytes of the settings file for the second. The
// listing takes in hidden and system entries, so that a leftover dot file or a dangling link
// counts too.
QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

TEST(MacSandbox, CanWriteTestsARealFileAndLeavesNothingBehind) {
    kf_test::TempDir dir;
    const QString file = kf_test::write_file(dir.file(QStringLiteral("a.txt")), "x");
    const QString link = dir.file(QStringLiteral("link"));
    ASSERT_EQ(::symlink("/nonexistent-target", QFile::encodeName(link).constData()), 0);
    struct Case {
        QString folder;
        bool expected;
    };
    const Case cases[] = {
        {dir.path(), true},
        {dir.file(QStringLiteral("missing")), false},
        {file, false},  // a file, not a folder
        {link, false},  // a dangling link
        {QString(), false},
    };
    for (const Case& c : cases) {
        const QStringList before = entries(dir.path());
        EXPECT_EQ(sandbox::can_write(c.folder), c.expected) << c.folder.toStdString();
        EXPECT_EQ(entries(dir.path()), before) << c.folder.toStdString();
    }
}

TEST(MacSandbox, GrantsOffLeaveTheStoredBookmarksExactlyAsTheyWere) {
    // A build with grants enabled stops here at compile time, since the expectations below hold
    // only when they are off.
    static_assert(!sandbox::ENABLED);
    kf_test::TempDir dir;
    QSettings settings(dir.file(QStringLiteral("kf.ini")), QSettings::IniFormat);
    const QStringList stored = {QStringLiteral("Ym9va21hcmsx"), QStringLiteral("not base64 at all")};
    settings.setValue(sandbox::SETTINGS_KEY, stored);
    // Writes the value out now, so that before holds the file as it stands with the bookmarks in
    // it.
    settings.sync();
    const QString before = QString::fromUtf8([&] {
        QFile f(settings.fileName());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }());

    EXPECT_FALSE(sandbox::remember(settings, dir.path()));
    EXPECT_TRUE(sandbox::restore(settings).isEmpty());
    // Flushes anything remember or restore might have changed in memory; without this the file
    // comparison could miss it.
    settings.sync();

    EXPECT_EQ(settings.value(sandbox::SETTINGS_KEY).toStringList(), stored);
    QFile f(settings.fileName());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), before);
}

}  // namespace
