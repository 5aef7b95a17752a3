// The private surroundings a main-window test starts in: its own home,
// temporary folder and settings file (settings.ini in dir), no quiet update
// check, and the Linux edition that needs the downloaded OpenH264, without
// the offer to download it (a test of the offer removes that hook). The
// guards undo it all when they go.
#pragma once

#include "support/test_support.h"

#include <QDir>

#include <memory>
#include <vector>

namespace kf_test {

inline std::vector<std::unique_ptr<EnvGuard>> private_window_env(const TempDir& dir) {
    std::vector<std::unique_ptr<EnvGuard>> env;
    for (const char* d : {"home", "tmp"}) QDir().mkpath(dir.file(QString::fromUtf8(d)));
    const auto path = [&](const char* name) { return dir.file(QString::fromUtf8(name)).toStdString(); };
    env.push_back(std::make_unique<EnvGuard>("HOME", path("home")));
    env.push_back(std::make_unique<EnvGuard>("TMPDIR", path("tmp")));
    env.push_back(std::make_unique<EnvGuard>("KRONOFRAME_SETTINGS_INI", path("settings.ini")));
    env.push_back(std::make_unique<EnvGuard>("KRONOFRAME_NO_UPDATE_CHECK", "1"));
    env.push_back(std::make_unique<EnvGuard>("KRONOFRAME_NEED_OPENH264", "1"));
    env.push_back(std::make_unique<EnvGuard>("KRONOFRAME_NO_CODEC_OFFER", "1"));
    return env;
}

}  // namespace kf_test
