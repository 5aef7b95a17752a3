// The guard that keeps the C library's reading of the zone from waiting.
// With a TZ (and TZDIR) that names a file that is there and no regular file
// (a FIFO, a device, a folder), the C library opens and reads that file in
// its first use of local time, and a FIFO with no writer holds it there for
// good. The program reaches that first use long before any window (Qt's
// settings, its clock texts, mktime), so its own TZ is replaced by UTC, and
// TZDIR dropped, before anything reads them; what was replaced is kept so
// that this PC's zone (local_zone.h) and the window can say so. The
// children are handed UTC whatever the setting (runner.h).
//
// Thread-safety: guard_own_zone changes the process environment: call it
// first in main, before any other thread exists. The other functions may be
// called from any thread.
#pragma once

#include <QString>

#include <optional>
#include <string_view>

namespace stamp_engine {

// Puts TZ=UTC in place of a TZ that would make the C library wait, and
// drops TZDIR with it; keeps any other setting. True when it replaced one.
bool guard_own_zone();

// The TZ value that guard_own_zone replaced; nothing when it kept the
// setting.
std::optional<QString> replaced_zone_setting();

namespace detail {

// Whether the C library would wait in its first use of local time with
// this TZ and TZDIR (none: unset): it opens and reads the zone file they
// name (read_tz), so a FIFO, a device or a folder there holds it up. A file
// that is not there is no zone file: the C library reads TZ as a rule
// instead, which takes no wait.
bool tz_would_block(std::string_view tz, std::optional<std::string_view> tzdir);

void set_replaced_zone_setting_for_test(std::optional<QString> value);

}  // namespace detail

}  // namespace stamp_engine
