// test-labels: unit
#include "stamp_engine/foundation/tz_setting.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace stamp_engine::detail {
namespace {

// The file the C library opens for each TZ, and the value it then reads as
// a rule; the same reading serves the program's own zone and the zone guard
// of the children, so these are the cases where the two once differed.
TEST(ReadTz, AsTheCLibraryReadsIt) {
    struct Case {
        const char* tz;
        std::optional<std::string> tzdir;
        TzReading reading;
    };
    const Case cases[] = {
        {"Europe/Paris", std::nullopt, {"Europe/Paris", "/usr/share/zoneinfo/Europe/Paris", false}},
        {":Europe/Paris", std::nullopt, {"Europe/Paris", "/usr/share/zoneinfo/Europe/Paris", false}},
        // One colon only: the rest is a name of its own.
        {"::Europe/Paris", std::nullopt, {":Europe/Paris", "/usr/share/zoneinfo/:Europe/Paris", false}},
        {":/etc/localtime", std::nullopt, {"/etc/localtime", "/etc/localtime", true}},
        {"::/etc/localtime", std::nullopt, {":/etc/localtime", "/usr/share/zoneinfo/:/etc/localtime", false}},
        {"Area/Tokyo", "/tmp/zones", {"Area/Tokyo", "/tmp/zones/Area/Tokyo", false}},
        {"/etc/localtime", "/tmp/zones", {"/etc/localtime", "/etc/localtime", true}},
        // An empty TZDIR is no folder: the C library's own is used.
        {"Europe/Paris", "", {"Europe/Paris", "/usr/share/zoneinfo/Europe/Paris", false}},
        {"EST5EDT,M3.2.0,M11.1.0", std::nullopt,
         {"EST5EDT,M3.2.0,M11.1.0", "/usr/share/zoneinfo/EST5EDT,M3.2.0,M11.1.0", false}},
        // Empty: the zone "Universal" is opened, UTC with no rule.
        {"", "/tmp/zones", {"", "/tmp/zones/Universal", false}},
        // A colon alone opens no file.
        {":", "/tmp/zones", {"", "", false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tz);
        const TzReading r = read_tz(c.tz, c.tzdir ? std::optional<std::string_view>(*c.tzdir) : std::nullopt);
        EXPECT_EQ(r.value, c.reading.value);
        EXPECT_EQ(r.file, c.reading.file);
        EXPECT_EQ(r.by_path, c.reading.by_path);
    }
}

}  // namespace
}  // namespace stamp_engine::detail
