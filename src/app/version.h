// The version and build time texts, fixed when the program is built.
#pragma once

namespace rookvale::app {

#ifdef ROOKVALE_VERSION_TEXT
inline constexpr char kVersion[] = ROOKVALE_VERSION_TEXT;
#else
inline constexpr char kVersion[] = "0.3.3";
#endif

#ifdef ROOKVALE_BUILD_TIME
inline constexpr char kBuildTime[] = ROOKVALE_BUILD_TIME;
#else
inline constexpr char kBuildTime[] = "unknown";
#endif

}  // namespace rookvale::app
