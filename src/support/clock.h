// The agent's two clocks, each as a seam a test can replace, and the one
// text form of a moment that the wire carries. Wall time stamps what is
// reported; monotonic time measures and bounds everything that waits
// (Context's deadlines, the run loop's ticker, a check's response time).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace rookvale {

class Context;

// Monotonic time: every deadline and elapsed time is taken on this clock.
using MonoClock = std::chrono::steady_clock;
using MonoTime = MonoClock::time_point;

// Monotonic time and waiting on it, for code that waits for a moment rather
// than for a length of time; tests substitute a clock that jumps.
class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual MonoTime Now() = 0;
  // Waits until t or until ctx ends; true when ctx ended.
  virtual bool WaitUntil(const Context& ctx, MonoTime t) = 0;
};

// The real monotonic clock, waiting through ctx.
std::shared_ptr<MonotonicClock> SteadyClock();

using WallTime = std::chrono::system_clock::time_point;
// Reads the wall clock; the real one is SystemWallClock, tests pass a fixed
// or stepping one.
using WallClock = std::function<WallTime()>;

WallTime SystemWallClock();

// RFC 3339 in UTC with whole seconds, the fraction dropped (not rounded):
// 2026-05-15T13:11:03Z. Moments before 1970 are written as they fall.
std::string FormatUtcRfc3339(WallTime t);

// The local date and time a log line starts with, whole seconds:
// 2026/05/15 15:11:03.
std::string FormatLocalLogTime(WallTime t);

}  // namespace rookvale
