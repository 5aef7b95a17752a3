// test-labels: unit
#include "app/app_settings.h"

#include "stamp_engine/foundation/folders.h"
#include "support/test_support.h"

#include <QFile>
#include <QSettings>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using kronoframe::_qsettings;

// Every store this program opens lands in a private configuration folder, so
// no test ever reads or writes the real user's settings. It is set before
// the first QSettings of the process, which is when Qt reads the variable.
const kf_test::TempDir& config_home() {
    static const kf_test::TempDir dir;
    static const bool set = ::setenv("XDG_CONFIG_HOME", dir.path().toUtf8().constData(), 1) == 0;
    (void)set;
    return dir;
}
const bool g_config_home_set = (config_home(), true);

QString read_text(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

// Lets a test see the shipped program, where every test hook is inert.
struct ShippedProgram {
    ShippedProgram() { stamp_engine::detail::set_frozen_for_test(true); }
    ~ShippedProgram() { stamp_engine::detail::set_frozen_for_test(false); }
};

TEST(AppSettings, PerUserStoreIsTheIniFileTheCompatChildReads) {
    kf_test::EnvGuard hook("KRONOFRAME_SETTINGS_INI", std::nullopt);
    const QString expected = config_home().path() + QStringLiteral("/Tallowmere Labs/Krono Frame.conf");
    {
        auto s = _qsettings();
        EXPECT_EQ(s->fileName(), expected);
        s->setValue(QStringLiteral("update/highest_seen"), QStringLiteral("1.2.8"));
        s->sync();
        ASSERT_EQ(s->status(), QSettings::NoError);
    }
    // The compatibility child reads this file as plain INI text.
    const QString text = read_text(expected);
    EXPECT_TRUE(text.contains(QStringLiteral("[update]"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("highest_seen=1.2.8"))) << text.toStdString();
    // Every call opens the same store.
    EXPECT_EQ(_qsettings()->value(QStringLiteral("update/highest_seen")).toString(), QStringLiteral("1.2.8"));
}

TEST(AppSettings, TestHookPointsTheStoreAtItsOwnIniFile) {
    kf_test::TempDir dir;
    const QString ini = dir.file(QStringLiteral("kf.ini"));
    kf_test::EnvGuard hook("KRONOFRAME_SETTINGS_INI", "  " + ini.toStdString() + "\n");
    {
        auto s = _qsettings();
        EXPECT_EQ(s->fileName(), ini);
        s->setValue(QStringLiteral("last_dir"), QStringLiteral("/media/cam"));
    }
    EXPECT_TRUE(read_text(ini).contains(QStringLiteral("last_dir=/media/cam")));
    EXPECT_FALSE(_qsettings()->fileName().startsWith(config_home().path()));
}

TEST(AppSettings, ShippedProgramIgnoresTheTestHook) {
    kf_test::TempDir dir;
    const QString ini = dir.file(QStringLiteral("kf.ini"));
    kf_test::EnvGuard hook("KRONOFRAME_SETTINGS_INI", ini.toStdString());
    ShippedProgram shipped;
    auto s = _qsettings();
    EXPECT_EQ(s->fileName(), config_home().path() + QStringLiteral("/Tallowmere Labs/Krono Frame.conf"));
    s->setValue(QStringLiteral("geometry"), QStringLiteral("x"));
    s->sync();
    EXPECT_FALSE(QFile::exists(ini));
}

TEST(AppSettings, WindowTitleHasTwoBlanksEachSideOfItsHyphen) {
    EXPECT_EQ(kronoframe::window_title(),
              QStringLiteral("Krono Frame by Tallowmere Labs  -  "
                             "Burn/Add running Date & Time details into your videos and photos"));
}

TEST(AppSettings, AssetIsInTheAssetsFolderBesideTheProgramEvenWhenMissing) {
    const QString base = stamp_engine::app_dir() + QStringLiteral("/assets/");
    EXPECT_EQ(kronoframe::asset(QStringLiteral("app.png")), base + QStringLiteral("app.png"));
    const QString missing = kronoframe::asset(QStringLiteral("no-such-icon.png"));
    EXPECT_EQ(missing, base + QStringLiteral("no-such-icon.png"));
    EXPECT_FALSE(QFile::exists(missing));
}

}  // namespace
