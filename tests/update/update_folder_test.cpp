// test-labels: unit
// The update folder is the user's own: made private, an existing one closed
// again, and refused when its name holds a link, a file or another user's
// folder.
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/fs_text.h"
#include "support/test_support.h"
#include "update/update_folder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using kf_test::EnvGuard;
using kf_test::TempDir;

QString L(const char* s) { return QString::fromUtf8(s); }

struct Mode {
    bool exists = false;
    mode_t mode = 0;
    uid_t uid = 0;
};

Mode mode_of(const QString& path) {
    struct stat st {};
    if (::lstat(stamp_engine::fs_encode(path).c_str(), &st) != 0) return {};
    return {true, mode_t(st.st_mode & 07777), st.st_uid};
}

class UpdateFolderTest : public ::testing::Test {
protected:
    QString expected() const { return dir_.file(L("KronoFrameUpdate-") + QString::number(::getuid())); }
    TempDir dir_;
    // A relative TMPDIR is passed over for the next absolute one.
    EnvGuard tmpdir_{"TMPDIR", std::string("relative/tmp")};
    EnvGuard temp_{"TEMP", dir_.path().toStdString()};
};

TEST_F(UpdateFolderTest, MadePrivate) {
    EXPECT_EQ(update::update_dir(), expected());
    const Mode m = mode_of(expected());
    ASSERT_TRUE(m.exists);
    EXPECT_EQ(m.mode, mode_t(0700));
    EXPECT_EQ(m.uid, ::getuid());
    // A second call takes the same folder and what is in it.
    kf_test::write_file(expected() + L("/u_a/kronoframe_iss.log"), "x");
    EXPECT_EQ(update::update_dir(), expected());
    EXPECT_TRUE(QFileInfo(expected() + L("/u_a/kronoframe_iss.log")).isFile());
}

TEST_F(UpdateFolderTest, OpenedUpFolderIsClosedAgain) {
    ASSERT_EQ(::mkdir(expected().toUtf8().constData(), 0700), 0);
    ASSERT_EQ(::chmod(expected().toUtf8().constData(), 0777), 0);
    EXPECT_EQ(update::update_dir(), expected());
    EXPECT_EQ(mode_of(expected()).mode, mode_t(0700));
}

TEST_F(UpdateFolderTest, SomethingElseUnderTheNameIsRefused) {
    const QString target = dir_.file(L("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(target));
    ASSERT_EQ(::chmod(target.toUtf8().constData(), 0755), 0);
    const std::string name = expected().toStdString();

    ASSERT_EQ(::symlink(target.toUtf8().constData(), name.c_str()), 0);
    EXPECT_THROW(update::update_dir(), stamp_engine::PermissionError);
    EXPECT_EQ(mode_of(target).mode, mode_t(0755));  // the link was not followed
    ::unlink(name.c_str());

    kf_test::write_file(expected(), "a file\n");
    EXPECT_THROW(update::update_dir(), stamp_engine::OSError);
    ::unlink(name.c_str());

    // Another user's folder (only root can make one here).
    ASSERT_EQ(::mkdir(name.c_str(), 0700), 0);
    if (::getuid() == 0 && ::chown(name.c_str(), 65534, 65534) == 0) {
        EXPECT_THROW(update::update_dir(), stamp_engine::PermissionError);
    }
}

}  // namespace
