// test-labels: unit
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/folders.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <sys/stat.h>

using namespace stamp_engine;
using kf_test::EnvGuard;
using kf_test::TempDir;

namespace {
// Checks how the engine finds its folders and reads its developer hooks, in a development build
// and in a shipped one. FrozenScope switches the frozen flag that dev_env and app_dir depend on.
// Its destructor writes false instead of the earlier value, so two of them must not be nested.
struct FrozenScope {
    explicit FrozenScope(bool v) { detail::set_frozen_for_test(v); }
    ~FrozenScope() { detail::set_frozen_for_test(false); }
};
// A missing path gives false. stat follows links, so a link to a folder counts as one.
bool is_dir(const QString& p) {
    struct stat st {};
    return ::stat(p.toStdString().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

TEST(Folders, DevEnv) {
    ASSERT_FALSE(frozen());
    struct Case {
        std::optional<std::string> value;
        const char* expected;
    };
    // nullopt leaves the variable unset. Blanks are trimmed at both ends, and "0" comes back as
    // text, not as "off".
    const Case cases[] = {
        {std::nullopt, ""}, {"  yes\n", "yes"}, {" \t\n", ""}, {"1", "1"}, {"0", "0"},
    };
    for (const auto& c : cases) {
        EnvGuard g("KRONOFRAME_NEED_OPENH264", c.value);
        EXPECT_EQ(dev_env(QStringLiteral("KRONOFRAME_NEED_OPENH264")), QString::fromUtf8(c.expected));
    }
}

TEST(Folders, ShippedBuildIgnoresHooks) {
    EnvGuard g("KRONOFRAME_NEED_OPENH264", "1");
    FrozenScope f(true);
    EXPECT_EQ(dev_env(QStringLiteral("KRONOFRAME_NEED_OPENH264")), QString());
}

TEST(Folders, AppDirShippedIsTheExecutablesRealFolder) {
    FrozenScope f(true);
    // /proc/self/exe is a link to the running binary, so it has to be resolved before its folder
    // can be compared.
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    EXPECT_EQ(app_dir(), QFileInfo(exe).path());
}

TEST(Folders, DataDirUnderHome) {
    TempDir t;
    // A HOME ending in a slash must give the same path, with no double slash.
    for (const QString& home : {t.path(), t.path() + QStringLiteral("/")}) {
        EnvGuard g("HOME", home.toStdString());
        const QString expected = t.path() + QStringLiteral("/.local/share/KronoFrame");
        EXPECT_EQ(data_dir(), expected);
        EXPECT_TRUE(is_dir(expected));
        EXPECT_EQ(data_dir(), expected);  // a second call makes nothing new
    }
}

TEST(Folders, DataDirRefusesAFileInTheWay) {
    TempDir t;
    EnvGuard g("HOME", t.path().toStdString());
    kf_test::write_file(t.path() + QStringLiteral("/.local/share/KronoFrame"), "keep me");
    EXPECT_THROW(data_dir(), FileExistsError);
    QFile f(t.path() + QStringLiteral("/.local/share/KronoFrame"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("keep me"));
}

TEST(Folders, RelativeOrEmptyHomeFallsBackToUserDatabase) {
    // A relative home would make the result depend on the working folder.
    for (const char* home : {"", "relative/home"}) {
        EnvGuard g("HOME", std::string(home));
        const QString h = home_dir();
        EXPECT_TRUE(h.startsWith(QLatin1Char('/'))) << home << " -> " << h.toStdString();
    }
}
