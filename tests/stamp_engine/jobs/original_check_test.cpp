// The look at a job's original as the job starts: what a file that went
// away between adding and Start is told as, each kind of disappearance made
// for real on disk (a deleted file, a folder gone or no longer a folder, a
// folder or a pipe at its name) and a refused open injected through the
// file layer, as root reads every file.
#include "stamp_engine/jobs/original_check.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/file_io.h"
#include "support/fake_tools.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace stamp_engine;
using kf_test::TempDir;

QString L(const char* s) { return QString::fromUtf8(s); }
std::string S(const QString& s) { return s.toStdString(); }

int open_refused(const char*, int, mode_t) {
    errno = EACCES;
    return -1;
}

class OriginalCheck : public ::testing::Test {
protected:
    void TearDown() override { detail::file_calls() = detail::default_file_calls(); }

    MediaInfo info(const QString& path, bool photo = false) const {
        MediaInfo m;
        m.path = path;
        m.fmt_name = photo ? L("photo") : L("mov,mp4,m4a,3gp,3g2,mj2");
        return m;
    }

    TempDir dir_;
};

TEST_F(OriginalCheck, AFileStillThereAndReadablePasses) {
    const QString clip = kf_test::write_file(dir_.file(L("clip.mp4")), "video");
    EXPECT_EQ(kf_test::raised([&] { check_original(info(clip)); }).first, "none");
    // A link to the file is the file, as it was when it was added.
    ASSERT_EQ(::symlink(clip.toStdString().c_str(), S(dir_.file(L("link.mp4"))).c_str()), 0);
    EXPECT_EQ(kf_test::raised([&] { check_original(info(dir_.file(L("link.mp4")))); }).first, "none");
}

// Before, the job went on to FFmpeg, and the row said "FFmpeg could not
// decode this file's video; it may be damaged or incomplete. (FFmpeg said:
// Error opening input: No such file or directory)".
TEST_F(OriginalCheck, AnOriginalThatWentAwayIsToldAsSuch) {
    const std::string gone = "FileNotFoundError";
    struct Case {
        const char* name;
        bool photo;
        // Makes the original at path go away as the case says.
        std::function<void(const QString& path)> away;
        std::string kind;
        QString message;
    };
    const QString folder_words = detail::unreadable_sentence(false, os_reason(EISDIR));
    const Case cases[] = {
        {"deleted", false, [](const QString& p) { QFile::remove(p); }, gone, detail::gone_sentence(false)},
        {"a photo deleted", true, [](const QString& p) { QFile::remove(p); }, gone, detail::gone_sentence(true)},
        {"its folder deleted", false, [](const QString& p) { QDir(p.section(QLatin1Char('/'), 0, -2)).removeRecursively(); },
         gone, detail::gone_sentence(false)},
        {"its folder now a file", false,
         [](const QString& p) {
             const QString folder = p.section(QLatin1Char('/'), 0, -2);
             QDir(folder).removeRecursively();
             kf_test::write_file(folder, "not a folder");
         },
         gone, detail::gone_sentence(false)},
        {"a folder at its name", false,
         [](const QString& p) {
             QFile::remove(p);
             QDir().mkpath(p);
         },
         "OSError", folder_words},
        // Opened without waiting: a pipe at the name never holds the job.
        {"a pipe at its name", false,
         [](const QString& p) {
             QFile::remove(p);
             ASSERT_EQ(::mkfifo(p.toStdString().c_str(), 0600), 0);
         },
         "OSError", detail::unreadable_sentence(false, L("something that is not a file is at its name now"))},
        {"no longer allowed", false, [](const QString&) { detail::file_calls().open = open_refused; },
         "PermissionError", detail::unreadable_sentence(false, os_reason(EACCES))},
        {"a photo no longer allowed", true, [](const QString&) { detail::file_calls().open = open_refused; },
         "PermissionError", detail::unreadable_sentence(true, os_reason(EACCES))},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = dir_.file(QStringLiteral("case%1").arg(++n));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString path = kf_test::write_file(folder + L("/clip.mp4"), "video");
        c.away(path);
        const auto [kind, message] = kf_test::raised([&] { check_original(info(path, c.photo)); });
        detail::file_calls() = detail::default_file_calls();
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(message, c.message);
    }
}

// A file changed since it was added, each way a card's copy or a program
// may change it: told as changed, as a file that is still there but is not
// the one that was read. The file is dated in the past at the add, so that
// a write in the same clock tick still moves its modified time. Before,
// the job went on and stamped whatever was there with the start, length
// and frame rate read from the file that had been there.
TEST_F(OriginalCheck, AFileChangedSinceItWasAddedIsToldAsChanged) {
    struct Case {
        const char* name;
        bool photo;
        bool through_link;  // added as a link to the file
        // Changes the file at path (the link's target when through_link).
        std::function<void(const QString& path, const QString& folder)> change;
        std::string kind;
    };
    const auto write_over = [](const QString& p, QIODevice::OpenMode mode, const char* bytes) {
        QFile f(p);
        ASSERT_TRUE(f.open(mode));
        f.write(bytes);
    };
    const Case cases[] = {
        {"left as it was", false, false, [](const QString&, const QString&) {}, "none"},
        {"left as it was, added as a link", false, true, [](const QString&, const QString&) {}, "none"},
        {"another file put at its name", false, false,
         [](const QString& p, const QString& folder) {
             const QString other = kf_test::write_file(folder + L("/other.mp4"), "other");
             ASSERT_EQ(::rename(S(other).c_str(), S(p).c_str()), 0);
         },
         "RuntimeError"},
        {"a photo put at its name", true, false,
         [](const QString& p, const QString& folder) {
             const QString other = kf_test::write_file(folder + L("/other.mp4"), "other");
             ASSERT_EQ(::rename(S(other).c_str(), S(p).c_str()), 0);
         },
         "RuntimeError"},
        {"written over in place, its length kept", false, false,
         [&](const QString& p, const QString&) { write_over(p, QIODevice::ReadWrite, "VIDEO"); }, "RuntimeError"},
        {"written over in place with a longer file", false, false,
         [&](const QString& p, const QString&) { write_over(p, QIODevice::WriteOnly | QIODevice::Truncate, "a longer video"); },
         "RuntimeError"},
        {"its link led to another file", false, true,
         [](const QString& p, const QString& folder) {
             const QString link = folder + L("/link.mp4");
             const QString other = kf_test::write_file(folder + L("/other.mp4"), "video");
             ASSERT_TRUE(QFile::remove(link));
             ASSERT_EQ(::symlink(S(other).c_str(), S(link).c_str()), 0);
             (void)p;
         },
         "RuntimeError"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = dir_.file(QStringLiteral("changed%1").arg(++n));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString file = kf_test::write_file(folder + L("/clip.mp4"), "video");
        const struct timespec long_ago[2] = {{1600000000, 0}, {1600000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, S(file).c_str(), long_ago, 0), 0);
        QString added = file;
        if (c.through_link) {
            added = folder + L("/link.mp4");
            ASSERT_EQ(::symlink(S(file).c_str(), S(added).c_str()), 0);
        }
        MediaInfo m = info(added, c.photo);
        m.read_as = regular_file_version(added);
        ASSERT_TRUE(m.read_as);
        c.change(file, folder);
        const auto [kind, message] = kf_test::raised([&] { (void)check_original(m); });
        EXPECT_EQ(kind, c.kind);
        if (c.kind != "none") {
            EXPECT_EQ(message, detail::changed_sentence(c.photo));
        }
    }
}

TEST(OriginalCheckTexts, SayWhatHappenedAndWhatToDo) {
    EXPECT_EQ(detail::gone_sentence(false),
              L("This video is no longer there: it was moved, renamed or deleted after it was added, or its drive "
                "was disconnected. Add it again from where it is now."));
    EXPECT_EQ(detail::unreadable_sentence(true, os_reason(EACCES)),
              L("This photo can no longer be read (the system does not allow Krono Frame to use it). Check that it "
                "is still the file that was added and that it opens, then add it again."));
}

}  // namespace
