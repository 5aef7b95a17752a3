// test-labels: unit
// The installer locked for its start: the digest checked through the lock
// (any case; an empty one never matches; one changed byte refuses), the
// lock closed again on every refusal, and the errors of an open that fails,
// with the system's code and the path as the caller gave it.
#include "fake_platform.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/file_digest.h"
#include "stamp_engine/foundation/fs_text.h"
#include "support/test_support.h"
#include "update/installer_lock.h"
#include "update/manifest.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <string>

#include <unistd.h>

namespace {

QString L(const char* s) { return QString::fromUtf8(s); }

// How many descriptors of this process are open on path.
int open_on(const QString& path) {
    const QString target = QFileInfo(path).canonicalFilePath();
    int n = 0;
    for (const QString& fd : QDir(L("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System))
        if (QFileInfo(L("/proc/self/fd/") + fd).symLinkTarget() == target) ++n;
    return n;
}

TEST(InstallerLock, DigestCheckedThroughTheLock) {
    kf_test::TempDir dir;
    const QString setup = kf_test::write_file(dir.file(L("setup.exe")), std::string(3000000, 'k'));
    const QString empty = kf_test::write_file(dir.file(L("empty.exe")), "");
    const QString digest = stamp_engine::sha256_file(setup);
    QString changed = digest;
    changed[10] = changed[10] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
    struct Case {
        const char* name;
        QString path;
        QString sha256;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"the signed digest", setup, digest, true},
        {"written in upper case", setup, digest.toUpper(), true},
        {"another digest", setup, changed, false},
        {"no digest", setup, QString(), false},
        {"no digest, empty file", empty, QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.accepted) {
            update::InstallerLock lock = update::lock_and_verify(c.path, c.sha256);
            EXPECT_TRUE(lock.is_open());
            EXPECT_EQ(open_on(c.path), 1);
            lock.close();
        } else {
            try {
                (void)update::lock_and_verify(c.path, c.sha256);
                ADD_FAILURE() << "accepted";
            } catch (const update::UpdateRejected& e) {
                EXPECT_EQ(e.message(), L(update::INSTALLER_CHANGED));
            }
        }
        EXPECT_EQ(open_on(c.path), 0);
    }
}

TEST(InstallerLock, OpenErrors) {
    kf_test::TempDir dir;
    kf_test::ChdirGuard here(dir.path());
    {
        // The path the caller gave, not the absolute one.
        try {
            (void)update::open_locked(L("sub/missing.exe"));
            ADD_FAILURE() << "opened";
        } catch (const stamp_engine::OSError& e) {
            EXPECT_EQ(e.errno_value(), ENOENT);
            EXPECT_EQ(e.filename(), L("sub/missing.exe"));
            EXPECT_EQ(e.message(), L("[Errno 2] could not open the installer exclusively: 'sub/missing.exe'"));
        }
    }
    {
        // Another program holds the file open for writing.
        kf_test::FakePlatform sys;
        sys.open_error = 32;
        update::detail::PlatformSwap swap(sys);
        try {
            (void)update::lock_and_verify(L("setup.exe"), QString(64, QLatin1Char('a')));
            ADD_FAILURE() << "opened";
        } catch (const stamp_engine::OSError& e) {
            EXPECT_EQ(e.errno_value(), 32);
            EXPECT_EQ(e.message(), L("[Errno 32] could not open the installer exclusively: 'setup.exe'"));
        }
        EXPECT_EQ(sys.shared_opens, (std::vector<QString>{QDir(dir.path()).canonicalPath() + L("/setup.exe")}));
    }
}

}  // namespace
