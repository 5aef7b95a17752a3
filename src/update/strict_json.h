// The JSON reader for what the self-update receives or finds on disk (the
// manifest, the pending-update marker): strict UTF-8, one optional
// byte-order mark, exactly one RFC 8259 value with white space around it,
// and a nesting limit, so that no input can exhaust the stack of whoever
// walks the value later.
//
// Thread-safety: pure; any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace update {

// Deeper arrays and objects than this are refused as unreadable.
inline constexpr int JSON_MAX_DEPTH = 100;

// The value raw holds, or nothing when raw is not valid UTF-8 (a bad
// sequence, an overlong form, an encoded surrogate, a lone surrogate
// escape), not one JSON value, or nested deeper than JSON_MAX_DEPTH. A
// member named twice keeps its last value. Never throws.
std::optional<nlohmann::json> parse_strict_json(std::string_view raw) noexcept;

}  // namespace update
