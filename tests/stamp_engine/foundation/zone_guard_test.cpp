// test-labels: unit
// The start's zone guard: which TZ settings would hold the C library up in
// its first use of local time, and what the guard leaves in the program's
// own environment for each.
#include "stamp_engine/foundation/zone_guard.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <sys/stat.h>

namespace stamp_engine {
namespace {

using kf_test::EnvGuard;
using kf_test::TempDir;

// Keeps an unset variable (nullopt) apart from one set to the empty string, since the cases below
// expect different outcomes for the two. The value is copied because a later change to the
// environment may invalidate getenv's pointer.
std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

TEST(GuardOwnZone, ASettingWhoseFileWouldBlockBecomesUtcWithoutTheZoneFolder) {
    TempDir dir;
    const std::string fifo = dir.file(QStringLiteral("fifo")).toStdString();
    // Opening a FIFO for reading waits until a writer comes, and none does here. Were it not
    // created, its path would be a missing file, which the guard leaves alone.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string zones = dir.file(QStringLiteral("zones")).toStdString();
    std::filesystem::create_directories(zones + "/Area");
    // Universal is the file an empty TZ leads to, so this FIFO makes the empty setting block when
    // TZDIR is this folder.
    for (const char* name : {"/Universal", "/Area/Fifo"}) ASSERT_EQ(::mkfifo((zones + name).c_str(), 0600), 0);
    // A real zone beside the FIFOs shows that TZDIR alone does not cause a replacement.
    std::filesystem::copy_file("/usr/share/zoneinfo/Asia/Tokyo", zones + "/Area/Tokyo");
    struct Case {
        const char* what;
        std::optional<std::string> tz, tzdir;
        bool replaced;
    };
    const Case cases[] = {
        {"a FIFO by its path", fifo, std::nullopt, true},
        {"a FIFO after a colon", ":" + fifo, std::nullopt, true},
        {"a FIFO by its name in TZDIR", "Area/Fifo", zones, true},
        {"empty, with TZDIR's Universal a FIFO", "", zones, true},
        {"a folder", "/usr/share/zoneinfo", std::nullopt, true},
        {"a zone file by its name in TZDIR", "Area/Tokyo", zones, false},
        {"a zone name", ":Europe/Paris", std::nullopt, false},
        {"a rule", "EST5EDT,M3.2.0,M11.1.0", std::nullopt, false},
        {"a missing file", "/nowhere/zone", std::nullopt, false},
        {"a colon alone", ":", zones, false},
        {"unset", std::nullopt, zones, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what an earlier case recorded, or a case that replaces nothing would still see
        // the old setting.
        detail::set_replaced_zone_setting_for_test(std::nullopt);
        const EnvGuard tz("TZ", c.tz);
        const EnvGuard tzdir("TZDIR", c.tzdir);
        EXPECT_EQ(guard_own_zone(), c.replaced);
        if (c.replaced) {
            EXPECT_EQ(env("TZ"), "UTC");
            EXPECT_EQ(env("TZDIR"), std::nullopt);
            // The setting is remembered as it was written, leading colon included.
            EXPECT_EQ(replaced_zone_setting(), QString::fromStdString(*c.tz));
        } else {
            // Comparing optionals also checks that an unset TZ stays unset and does not become
            // empty.
            EXPECT_EQ(env("TZ"), c.tz);
            EXPECT_EQ(env("TZDIR"), c.tzdir);
            EXPECT_EQ(replaced_zone_setting(), std::nullopt);
        }
    }
    detail::set_replaced_zone_setting_for_test(std::nullopt);
}

}  // namespace
}  // namespace stamp_engine
