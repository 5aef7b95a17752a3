// The private scratch folder: where it is made as the environment points,
// that it is private, and that its removal takes everything inside without
// following a link out of it.
#include "stamp_engine/foundation/scratch_folder.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <optional>
#include <string>

#include <unistd.h>

using namespace stamp_engine;

namespace {

QString L(const char* s) { return QString::fromUtf8(s); }

std::string s(const QString& q) { return q.toStdString(); }

// The first usable of TMPDIR, TEMP and TMP wins; a relative or missing one
// is passed over.
TEST(ScratchFolder, MadeWhereTheEnvironmentPoints) {
    kf_test::TempDir a;
    kf_test::TempDir b;
    struct Case {
        const char* name;
        std::optional<std::string> tmpdir;
        std::optional<std::string> temp;
        QString parent;
    };
    const Case cases[] = {
        {"TMPDIR", s(a.path()), s(b.path()), a.path()},
        {"relative TMPDIR", std::string("relative/dir"), s(b.path()), b.path()},
        {"missing TMPDIR", s(a.file(L("missing"))), s(b.path()), b.path()},
        {"none set", std::nullopt, std::nullopt, L("/tmp")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const kf_test::EnvGuard tmpdir("TMPDIR", c.tmpdir);
        const kf_test::EnvGuard temp("TEMP", c.temp);
        const kf_test::EnvGuard tmp("TMP", std::nullopt);
        QString made;
        {
            const ScratchFolder folder("kf_scratch_test_");
            made = folder.path();
            EXPECT_EQ(QFileInfo(made).path(), c.parent);
            EXPECT_TRUE(QFileInfo(made).fileName().startsWith(L("kf_scratch_test_"))) << s(made);
            EXPECT_EQ(QFileInfo(made).permissions() & 0x0077, QFileDevice::Permissions()) << "private";
            EXPECT_EQ(folder.file(L("x.bin")), made + L("/x.bin"));
        }
        EXPECT_FALSE(QFileInfo::exists(made));
    }
}

// Nested folders go with the rest; a link is removed as a link, so what it
// points to outside survives, whether a file, a folder or nothing.
TEST(ScratchFolder, RemovalNeverFollowsALink) {
    kf_test::TempDir outside;
    kf_test::write_file(outside.file(L("dir/keep")), "keep");
    kf_test::write_file(outside.file(L("file")), "keep");
    const kf_test::EnvGuard tmpdir("TMPDIR", s(outside.path()));
    QString made;
    {
        const ScratchFolder folder("kf_scratch_test_");
        made = folder.path();
        kf_test::write_file(folder.file(L("sub/deeper/f")), "x");
        ASSERT_EQ(::symlink(s(outside.file(L("dir"))).c_str(), s(folder.file(L("to_dir"))).c_str()), 0);
        ASSERT_EQ(::symlink(s(outside.file(L("file"))).c_str(), s(folder.file(L("sub/to_file"))).c_str()), 0);
        ASSERT_EQ(::symlink(s(outside.file(L("gone"))).c_str(), s(folder.file(L("dangling"))).c_str()), 0);
    }
    EXPECT_FALSE(QFileInfo::exists(made));
    EXPECT_TRUE(QFileInfo::exists(outside.file(L("dir/keep"))));
    EXPECT_TRUE(QFileInfo::exists(outside.file(L("file"))));
    EXPECT_EQ(QDir(outside.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name),
              (QStringList{L("dir"), L("file")}));
}

}  // namespace
