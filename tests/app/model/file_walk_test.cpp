// Expanding what the user adds into candidate rows: one folder holding each
// kind of name and file type a walk meets, the walk's order, the top-level
// paths, the one normal form of a listed path (relative and absolute, ".."
// after a link) and the stamped-copy message.
#include "app/model/file_walk.h"

#include "stamp_engine/foundation/fs_text.h"
#include "support/test_support.h"

#include <QDir>

#include <gtest/gtest.h>

#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using kronoframe::expand_paths;
using kronoframe::list_path;
using stamp_engine::fs_decode;
using stamp_engine::fs_encode;

QString L(const char* s) { return QString::fromUtf8(s); }

// A file made from the name's own bytes, so a name need not be UTF-8.
void touch(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0) << path;
    ::close(fd);
}

class FileWalkTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs_encode(dir.path()) + "/in";
        ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
        for (const char* name : {"a_stamped.mp4", "b.MP4", "notes.txt", "x.xyz", "._x.mp4", ".hidden.xyz", "Thumbs.db",
                                 "desktop.ini", "Clip_Stamped (12).MOV", "clip_stamped.final.mp4", "noext", "IMG.JPEG",
                                 "song.MP3"})
            touch(root + "/" + name);
        touch(root + "/caf\xe9.mp4");  // Latin-1, not UTF-8
        ASSERT_EQ(::mkfifo((root + "/pipe.mp4").c_str(), 0644), 0);
        ASSERT_EQ(::symlink("..", (root + "/up").c_str()), 0);
        ASSERT_EQ(::symlink("b.MP4", (root + "/link.mp4").c_str()), 0);
        ASSERT_EQ(::symlink("gone.mp4", (root + "/dangling.mp4").c_str()), 0);
        for (const char* sub : {"/.hiddendir", "/sub", "/sub/deeper"}) ASSERT_EQ(::mkdir((root + sub).c_str(), 0755), 0);
        touch(root + "/.hiddendir/inner.mp4");
        touch(root + "/sub/z.mp4");
        touch(root + "/sub/deeper/y.mov");
        touch(root + "/sub/a.mts");
    }
    QString in(const std::string& rest) const { return fs_decode(root + rest); }

    kf_test::TempDir dir;
    std::string root;
};

TEST_F(FileWalkTest, OneFolderOfEveryKindOfName) {
    const auto found = expand_paths({in("")});
    // The folder's own files first, in code-point order (upper case first);
    // then the sub-folders, each one whole.
    const QStringList own{in("/._x.mp4"),        in("/IMG.JPEG"), in("/b.MP4"), in("/caf\xe9.mp4"),
                          in("/clip_stamped.final.mp4"), in("/link.mp4"), in("/noext"), in("/x.xyz")};
    ASSERT_GE(found.candidates.size(), own.size());
    EXPECT_EQ(found.candidates.mid(0, own.size()), own);
    QStringList rest = found.candidates.mid(own.size());
    const QStringList sub_tree{in("/sub/a.mts"), in("/sub/z.mp4"), in("/sub/deeper/y.mov")};
    const qsizetype at = rest.indexOf(in("/sub/a.mts"));
    ASSERT_GE(at, 0);
    EXPECT_EQ(rest.mid(at, 3), sub_tree) << "a folder's own files, then its sub-folder";
    rest.remove(at, 3);
    EXPECT_EQ(rest, QStringList{in("/.hiddendir/inner.mp4")}) << "hidden folders are walked; the parent link is not";

    // The Latin-1 name keeps its bytes.
    EXPECT_EQ(fs_encode(own[3]), root + "/caf\xe9.mp4");
    // Only the unknown extensions are marked, by their listed key.
    EXPECT_EQ(found.auto_keys, (QSet<QString>{list_path(in("/noext")), list_path(in("/x.xyz"))}));
    EXPECT_EQ(found.stamped, (QStringList{L("Clip_Stamped (12).MOV"), L("a_stamped.mp4")}));
}

TEST_F(FileWalkTest, TopLevelPathsAreTakenByTheirFileType) {
    struct Case {
        const char* name;
        QStringList given;
        QStringList want;
    };
    ASSERT_EQ(::symlink((root + "/sub").c_str(), (fs_encode(dir.path()) + "/to_sub").c_str()), 0);
    const Case cases[] = {
        {"a stamped copy named directly", {in("/a_stamped.mp4")}, {in("/a_stamped.mp4")}},
        {"a document named directly", {in("/notes.txt")}, {in("/notes.txt")}},
        {"a FIFO", {in("/pipe.mp4")}, {}},
        {"a dangling link", {in("/dangling.mp4")}, {}},
        {"a missing path", {in("/nothing.mp4")}, {}},
        {"a link to a folder is walked", {dir.file(L("to_sub"))},
         {dir.file(L("to_sub/a.mts")), dir.file(L("to_sub/z.mp4")), dir.file(L("to_sub/deeper/y.mov"))}},
        {"order kept, duplicates left to the caller", {in("/b.MP4"), in("/sub/deeper"), in("/b.MP4")},
         {in("/b.MP4"), in("/sub/deeper/y.mov"), in("/b.MP4")}},
    };
    for (const Case& c : cases) {
        const auto found = expand_paths(c.given);
        EXPECT_EQ(found.candidates, c.want) << c.name;
        EXPECT_TRUE(found.stamped.isEmpty()) << c.name;
    }
}

TEST_F(FileWalkTest, ListedPathsCompareAsTheFilesTheyName) {
    // A link into a sub-folder: ".." after it is that sub-folder's parent.
    ASSERT_EQ(::symlink((root + "/sub/deeper").c_str(), (root + "/deep").c_str()), 0);
    const kf_test::ChdirGuard here(in(""));
    struct Case {
        QString given;
        QString want;
    };
    const Case cases[] = {
        {L("b.MP4"), in("/b.MP4")},
        {L("./sub/../b.MP4"), in("/b.MP4")},
        {in("//sub///z.mp4"), in("/sub/z.mp4")},
        {in("/sub/"), in("/sub")},
        {L("deep/../z.mp4"), in("/sub/z.mp4")},
        {in("/deep/../../b.MP4"), in("/b.MP4")},
        {L("/no/such/folder/../x.mp4"), L("/no/such/x.mp4")},
        {L("/../x.mp4"), L("/x.mp4")},
        {L("link.mp4"), in("/link.mp4")},  // a link to a file stays a name of its own
    };
    for (const Case& c : cases) EXPECT_EQ(list_path(c.given), c.want) << c.given.toStdString();
}

TEST(StampedMessage, CountsAndNamesTheFirstThree) {
    struct Case {
        QStringList names;
        const char* want;
    };
    const Case cases[] = {
        {{}, ""},
        {{L("a_stamped.mp4")}, "Skipped 1 already-stamped video (names ending in _stamped): \u2068a_stamped.mp4\u2069"},
        {{L("a"), L("b"), L("c")},
         "Skipped 3 already-stamped videos (names ending in _stamped): \u2068a\u2069, \u2068b\u2069, \u2068c\u2069"},
        {{L("a"), L("b"), L("c"), L("d"), L("a")},
         "Skipped 5 already-stamped videos (names ending in _stamped): \u2068a\u2069, \u2068b\u2069, \u2068c\u2069 ..."},
    };
    for (const Case& c : cases) EXPECT_EQ(kronoframe::stamped_message(c.names), L(c.want));
}

TEST(CodePointOrder, UpperCaseFirstAndWholeCharacters) {
    struct Case {
        QString a, b;
        bool less;
    };
    const Case cases[] = {
        {L("B.mp4"), L("a.mp4"), true},
        {L("a"), L("ab"), true},
        {L("ab"), L("a"), false},
        {L("a"), L("a"), false},
        // U+E000 comes before U+1F600, though UTF-16 units say otherwise.
        {QString(QChar(0xE000)), L("\U0001F600"), true},
        {L("\U0001F600"), QString(QChar(0xE000)), false},
        {L("x\U0001F600"), L("x\U0001F601"), true},
        // A byte of a name that is not UTF-8 (U+DCE9) sorts as that code point.
        {fs_decode("caf\xe9"), L("caf\uE000"), true},
        {L("caf\u00e9"), fs_decode("caf\xe9"), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kronoframe::code_point_less(c.a, c.b), c.less) << c.a.toStdString() << " < " << c.b.toStdString();
}

TEST(NameExtension, FromTheLastDotButNotLeadingDots) {
    struct Case {
        const char* name;
        const char* ext;
    };
    for (const Case c : {Case{"b.MP4", ".mp4"}, Case{"._x.mp4", ".mp4"}, Case{".profile", ""}, Case{"noext", ""},
                         Case{"a.tar.GZ", ".gz"}, Case{"..x", ""}, Case{"v.dvr-ms", ".dvr-ms"}})
        EXPECT_EQ(kronoframe::name_extension(L(c.name)), L(c.ext)) << c.name;
}

}  // namespace
