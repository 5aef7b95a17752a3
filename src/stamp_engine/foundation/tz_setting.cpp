#include "stamp_engine/foundation/tz_setting.h"

namespace stamp_engine::detail {

TzReading read_tz(std::string_view tz, std::optional<std::string_view> tzdir) {
    TzReading r;
    std::string_view name;
    if (tz.empty()) {
        // Set but empty: the C library reads the zone "Universal", UTC.
        name = "Universal";
    } else {
        if (tz.starts_with(':')) tz.remove_prefix(1);
        r.value = std::string(tz);
        name = tz;
    }
    if (name.empty()) return r;  // ":" alone opens no file
    r.by_path = name.starts_with('/');
    const std::string_view dir = tzdir && !tzdir->empty() ? *tzdir : C_LIBRARY_ZONE_DIR;
    r.file = r.by_path ? std::string(name) : std::string(dir) + "/" + std::string(name);
    return r;
}

}  // namespace stamp_engine::detail
