// test-labels: unit
// The shipped build (configured with KF_FROZEN=ON): every KRONOFRAME_* test
// hook is inert, so nothing left in a user's environment can change what
// the program does - above all which codec library it trusts, and where it
// downloads one from. Built and run only in that configuration (the CI
// does both once); the development suite tests the hooks themselves.
#include "stamp_engine/foundation/codec_state.h"
#include "stamp_engine/foundation/constants.h"
#include "stamp_engine/foundation/folders.h"
#include "stamp_engine/start_time/local_zone.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <string>
#include <vector>

#if !KF_FROZEN
#error "these tests are for the shipped build (KF_FROZEN=ON)"
#endif

using namespace stamp_engine;
using kf_test::EnvGuard;
using kf_test::TempDir;

namespace {

// Every hook the program reads, each with a value that would change
// something if it were read.
const std::vector<std::pair<const char*, std::string>> HOOKS = {
    {"KRONOFRAME_NEED_OPENH264", "1"},
    {"KRONOFRAME_OPENH264_SHA256", std::string(64, 'a')},
    {"KRONOFRAME_OPENH264_URL", "https://127.0.0.1:1/libopenh264.so.8.bz2"},
    {"KRONOFRAME_OPENH264_CA", "/tmp/not-a-ca.pem"},
    {"KRONOFRAME_TZ", "Pacific/Kiritimati"},
    {"KRONOFRAME_FIXTURE_FFMPEG", "/bin/true"},
    {"KRONOFRAME_SETTINGS_INI", "/tmp/kf-settings.ini"},
    {"KRONOFRAME_START_LOG", "/tmp/kf-start.log"},
    {"KRONOFRAME_QUIT_AFTER_PAINT", "1"},
    {"KRONOFRAME_NO_UPDATE_CHECK", "1"},
    {"KRONOFRAME_NO_CODEC_OFFER", "1"},
    {"KRONOFRAME_NO_ENCODER_DIALOG", "1"},
};

}  // namespace

TEST(ShippedBuild, FrozenFromTheStartAndForGood) {
    EXPECT_TRUE(frozen());
    detail::set_frozen_for_test(false);
    EXPECT_TRUE(frozen());
}

TEST(ShippedBuild, EveryHookReadsAsUnset) {
    for (const auto& [name, value] : HOOKS) {
        SCOPED_TRACE(name);
        EnvGuard set(name, value);
        EXPECT_EQ(dev_env(QString::fromLatin1(name)), QString());
    }
}

TEST(ShippedBuild, CodecHooksChangeNothing) {
    TempDir home;
    EnvGuard home_guard("HOME", home.path().toStdString());
    std::vector<std::unique_ptr<EnvGuard>> hooks;
    for (const auto& [name, value] : HOOKS) hooks.push_back(std::make_unique<EnvGuard>(name, value));
    EnvGuard not_asked("KRONOFRAME_NEED_OPENH264", std::nullopt);
    detail::set_machine_name_for_test(QStringLiteral("x86_64"));

    EXPECT_TRUE(needs_openh264());
    const auto expected = _openh264_expected();
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(expected->first, OPENH264_DOWNLOADS.at(QStringLiteral("x86_64")).first);
    EXPECT_EQ(expected->second, QStringLiteral("1522f873a482923c5ec018a4415e1866898197528828c50f90fd300c94620df3"));
    EXPECT_TRUE(expected->first.startsWith(QStringLiteral("https://")));
    // A library that only the hook's digest would accept is not installed.
    kf_test::write_file(codec_dir() + QStringLiteral("/libopenh264.so.8"), "not Cisco's library");
    EXPECT_EQ(openh264_state(), OpenH264State::missing);
    detail::set_machine_name_for_test(std::nullopt);
}

TEST(ShippedBuild, ZoneHookIsNotThePcZone) {
    EnvGuard zone("KRONOFRAME_TZ", "Pacific/Kiritimati");
    reset_local_zone();
    EXPECT_NE(local_zone().key(), QStringLiteral("Pacific/Kiritimati")) << local_zone_name().toStdString();
    reset_local_zone();
}

// The program itself, started with every hook set: it writes no start log,
// keeps its settings in the user's own settings file, not the hook's, and
// stays open after its first paint until it is told to close.
TEST(ShippedBuild, ProgramIgnoresTheHooks) {
    const QString program = QStringLiteral(KF_APP_DIR "/kronoframe");
    ASSERT_TRUE(QFileInfo(program).isExecutable()) << "kronoframe is not built";
    TempDir dir;
    for (const char* d : {"home", "tmp"}) ASSERT_TRUE(QDir().mkpath(dir.file(QString::fromLatin1(d))));
    // The user's settings, with the quiet update check off: this test must
    // not reach the maker's server.
    const QString conf = dir.file(QStringLiteral("home/.config/Tallowmere Labs/Krono Frame.conf"));
    kf_test::write_file(conf, "[update]\ncheck_on_start=false\n");

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), dir.file(QStringLiteral("home")));
    env.insert(QStringLiteral("TMPDIR"), dir.file(QStringLiteral("tmp")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    env.remove(QStringLiteral("XDG_CONFIG_HOME"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const auto& [name, value] : HOOKS) env.insert(QString::fromLatin1(name), QString::fromStdString(value));
    const QString ini = dir.file(QStringLiteral("settings.ini"));
    const QString log = dir.file(QStringLiteral("start.log"));
    env.insert(QStringLiteral("KRONOFRAME_SETTINGS_INI"), ini);
    env.insert(QStringLiteral("KRONOFRAME_START_LOG"), log);

    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, {});
    ASSERT_TRUE(p.waitForStarted(10000));
    // A start and close with the quit hook take well under a second.
    EXPECT_FALSE(p.waitForFinished(5000)) << "the program ended by itself: " << p.readAllStandardError().toStdString();
    p.terminate();
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
    }
    EXPECT_FALSE(QFileInfo::exists(log));
    EXPECT_FALSE(QFileInfo::exists(ini));
    const QStringList stored = kf_test::read_lines(conf);
    EXPECT_TRUE(stored.filter(QStringLiteral("highest_seen")).size() == 1) << stored.join(QLatin1Char('\n')).toStdString();
}
