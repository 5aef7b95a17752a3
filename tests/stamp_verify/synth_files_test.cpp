// test-labels: unit
// The writers' file handling: nothing existing is ever replaced (not even
// through a dangling link), work folders go away, and the small text
// helpers give locale-free numbers and whole characters.
#include "stamp_verify/synth_files.h"

#include "stamp_engine/foundation/errors.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <clocale>

#include <unistd.h>

using namespace stamp_verify::detail;

namespace {

// Tests the helpers the recording writers build on: creating and renaming files without replacing
// anything, a temporary work folder tied to a C++ scope, and two text functions. The file tests
// run on a real temporary folder and check what is left on disk as well as the exception, since a
// refusal that had already changed something would be no use. Symbolic links get cases of their
// own, because following one would touch a file outside the path given.
QStringList entries(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

TEST(WriteNewFile, CreatesAndNeverReplaces) {
    kf_test::TempDir dir;
    const QString path = dir.file(QStringLiteral("a.bin"));
    // The explicit length is needed: the data starts with a zero byte, at which a plain literal
    // would end.
    write_new_file(path, QByteArray("\x00\x01\x02", 3));
    EXPECT_EQ(read_whole_file(path), QByteArray("\x00\x01\x02", 3));
    EXPECT_THROW(write_new_file(path, "other"), stamp_engine::FileExistsError);
    EXPECT_EQ(read_whole_file(path), QByteArray("\x00\x01\x02", 3));

    // A dangling link is not followed to create its target.
    const QString link = dir.file(QStringLiteral("link"));
    // QFileInfo::exists follows links and reports false for this one, so a check built on it alone
    // would take the name for free.
    ASSERT_EQ(::symlink(dir.file(QStringLiteral("target")).toStdString().c_str(), link.toStdString().c_str()), 0);
    EXPECT_THROW(write_new_file(link, "x"), stamp_engine::FileExistsError);
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("target"))));
    EXPECT_THROW(refuse_existing(link), stamp_engine::FileExistsError);

    // A missing parent folder is reported, not created.
    EXPECT_THROW(write_new_file(dir.file(QStringLiteral("no/such/folder")), "x"), stamp_engine::FileNotFoundError);
}

TEST(RenameNoReplace, RefusesATakenName) {
    kf_test::TempDir dir;
    const QString a = kf_test::write_file(dir.file(QStringLiteral("a")), "new");
    const QString b = kf_test::write_file(dir.file(QStringLiteral("b")), "old");
    // The refusal has to leave the source in place too; the second rename below still uses it.
    EXPECT_THROW(rename_no_replace(a, b), stamp_engine::FileExistsError);
    EXPECT_EQ(read_whole_file(b), QByteArray("old"));
    const QString c = dir.file(QStringLiteral("c"));
    rename_no_replace(a, c);
    EXPECT_EQ(read_whole_file(c), QByteArray("new"));
    EXPECT_FALSE(QFileInfo::exists(a));
}

TEST(WorkDir, PrivateBesideTheOutputAndRemovedWithItsContents) {
    kf_test::TempDir dir;
    QString made;
    {
        const WorkDir work(dir.file(QStringLiteral("clip.MTS")));
        // Copied out because the object is gone when the path is checked again.
        made = work.path();
        EXPECT_TRUE(made.startsWith(dir.file(QStringLiteral("clip.MTS."))));
        // In Qt's permission bits 0x0070 is the group and 0x0007 is everyone else, so none of
        // those may be set.
        EXPECT_EQ(QFileInfo(made).permissions() & 0x0077, QFileDevice::Permissions());
        write_new_file(work.file(QStringLiteral("stream.h264")), "x");
        // A link inside is removed, its target left alone.
        const QString outside = kf_test::write_file(dir.file(QStringLiteral("keep")), "keep");
        ASSERT_EQ(::symlink(outside.toStdString().c_str(), work.file(QStringLiteral("l")).toStdString().c_str()), 0);
    }
    EXPECT_FALSE(QFileInfo::exists(made));
    // The folder was not empty when its scope ended, so removal has to take its contents along.
    // The output name itself is only a prefix and is never created here.
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("keep")});
    EXPECT_THROW(WorkDir(dir.file(QStringLiteral("missing/clip.MTS"))), stamp_engine::FileNotFoundError);
}

TEST(Decimal, PlainShortestTextWhateverTheLocale) {
    // Where this locale is installed, C number formatting writes 0,5 with a comma, which would
    // break numbers meant for a program or file format.
    const char* old = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    const std::pair<double, const char*> cases[] = {{3, "3"}, {0.5, "0.5"}, {1.25, "1.25"}, {29.97, "29.97"}, {10, "10"}};
    for (const auto& [v, want] : cases) EXPECT_EQ(decimal(v), QString::fromLatin1(want));
    (void)old;
    // The locale belongs to the whole process, so it is set back for the tests that follow.
    std::setlocale(LC_NUMERIC, "C");
}

TEST(Tail, CountsCodePoints) {
    // The emoji takes two QChars, so this is four characters in five units. Taking the last two
    // units would cut the pair in half.
    const QString s = QStringLiteral("ab\U0001F600c");
    EXPECT_EQ(tail(s, 2), QStringLiteral("\U0001F600c"));
    // Asking for more than there is returns the whole text.
    EXPECT_EQ(tail(s, 10), s);
    EXPECT_EQ(tail(QString(), 3), QString());
}

}  // namespace
