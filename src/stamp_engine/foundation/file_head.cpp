/*
 * Reads a file's start through read_regular_file with cut set, so a longer file is shortened, not
 * refused.
 */
#include "stamp_engine/foundation/file_head.h"

#include "stamp_engine/foundation/file_io.h"

namespace stamp_engine {

std::optional<std::string> read_head(const QString& path, std::int64_t max_bytes) {
    // Cast to size_t, a negative limit would become a huge one.
    if (max_bytes < 0) return std::nullopt;
    return read_regular_file(path, {.max_bytes = static_cast<std::size_t>(max_bytes), .cut = true});
}

}  // namespace stamp_engine
