/*
 * Resolves TZ and TZDIR to the file the C library would open and, when that exists but is not a
 * regular file, switches the process to UTC and keeps the old TZ under a mutex for later readers.
 */
#include "stamp_engine/foundation/zone_guard.h"

#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/foundation/tz_setting.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

#include <sys/stat.h>

namespace stamp_engine {

namespace {

std::mutex g_replaced_mu;
std::optional<QString> g_replaced;

}  // namespace

namespace detail {

bool tz_would_block(std::string_view tz, std::optional<std::string_view> tzdir) {
    const TzReading reading = read_tz(tz, tzdir);
    struct stat st {};
    // stat follows links, so a link to a regular file passes; a path that cannot be examined
    // counts as not blocking.
    return !reading.file.empty() && ::stat(reading.file.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

void set_replaced_zone_setting_for_test(std::optional<QString> value) {
    std::lock_guard lock(g_replaced_mu);
    g_replaced = std::move(value);
}

}  // namespace detail

bool guard_own_zone() {
    const char* tz = std::getenv("TZ");
    if (!tz) return false;
    const char* tzdir = std::getenv("TZDIR");
    if (!detail::tz_would_block(tz, tzdir ? std::optional<std::string_view>(tzdir) : std::nullopt)) return false;
    // Copied out before setenv, which may invalidate the text getenv returned.
    const QString was = fs_decode(tz);
    ::setenv("TZ", "UTC", 1);
    ::unsetenv("TZDIR");
    std::lock_guard lock(g_replaced_mu);
    g_replaced = was;
    return true;
}

std::optional<QString> replaced_zone_setting() {
    std::lock_guard lock(g_replaced_mu);
    return g_replaced;
}

}  // namespace stamp_engine
