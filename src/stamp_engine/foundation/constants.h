// The engine's identity and platform: the program's name and version, its
// maker and where to reach them, and which platform this build is for. Each
// other fixed table lives in the header of the unit that owns it.
//
// Thread-safety: constants, immutable.
#pragma once

#include <QString>

#include <string_view>

namespace stamp_engine {

inline constexpr std::string_view APP_NAME = "Krono Frame";
inline constexpr std::string_view APP_VERSION = "1.2.8";
inline constexpr std::string_view APP_ORG = "Tallowmere Labs";
inline constexpr std::string_view APP_ORG_URL = "https://tallowmere-labs.example/kronoframe";
inline constexpr std::string_view SUPPORT_EMAIL = "support@tallowmere-labs.example";
inline constexpr bool IS_MAC = false;
// Windows-only branches (path separators, the WinGet walk) are compiled in
// behind this constant and never reached on Linux.
#ifdef _WIN32
inline constexpr bool IS_WINDOWS = true;
#else
inline constexpr bool IS_WINDOWS = false;
#endif

// Text form of a constexpr string constant.
inline QString qs(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

}  // namespace stamp_engine
