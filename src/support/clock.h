// The wall clock as a value a test can replace, and the one text form of a
// moment that the wire carries. Monotonic time and waiting on it belong to
// Context (deadlines) and the run loop's ticker.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace rookvale {

using WallTime = std::chrono::system_clock::time_point;
// Reads the wall clock; the real one is SystemWallClock, tests pass a fixed
// or stepping one.
using WallClock = std::function<WallTime()>;

WallTime SystemWallClock();

// RFC 3339 in UTC with whole seconds, the fraction dropped (not rounded):
// 2026-05-15T13:11:03Z. Moments before 1970 are written as they fall.
std::string FormatUtcRfc3339(WallTime t);

}  // namespace rookvale
