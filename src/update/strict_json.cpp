#include "update/strict_json.h"

namespace update {

namespace {
struct TooDeep {};
}  // namespace

std::optional<nlohmann::json> parse_strict_json(std::string_view raw) noexcept {
    try {
        // The reader skips one leading byte-order mark itself, checks every
        // string for well-formed UTF-8 and refuses any other byte above
        // ASCII, comments and trailing commas.
        // The outermost value has depth 0.
        return nlohmann::json::parse(raw, [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
            if (depth >= JSON_MAX_DEPTH) throw TooDeep{};
            return true;
        });
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace update
