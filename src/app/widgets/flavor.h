// The edition marker: which edition this build is. The app-store edition
// (STORE "mac") has no self-update; this Linux build is the direct edition.
//
// Immutable constants.
#pragma once

#include <string_view>

namespace kronoframe::_flavor {

inline constexpr std::string_view STORE = "";

}  // namespace kronoframe::_flavor

namespace kronoframe {

// True only in the app-store edition.
inline constexpr bool APP_STORE = (_flavor::STORE == "mac");

}  // namespace kronoframe
