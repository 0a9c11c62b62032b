// The run loop's clock and ticker. Ticks fall on multiples of the period
// counted from the ticker's start; at most one tick is held while a cycle
// runs and the rest are dropped, so after a cycle that overran, the next
// cycle starts at once and later ones fall on the period boundaries again.
#pragma once

#include <chrono>
#include <memory>

#include "support/context.h"

namespace rookvale::app {

// Monotonic time and waiting on it; tests substitute a clock that jumps.
class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual TimePoint Now() = 0;
  // Waits until t or until ctx ends; true when ctx ended.
  virtual bool WaitUntil(const Context& ctx, TimePoint t) = 0;
};

// The real monotonic clock.
std::shared_ptr<Clock> SteadyClock();

class Ticker {
 public:
  Ticker(std::shared_ptr<Clock> clock, std::chrono::nanoseconds period);

  // Waits for the next tick; a tick that fell while the caller was busy is
  // delivered at once. Returns false when ctx ended instead.
  bool Wait(const Context& ctx);

 private:
  std::shared_ptr<Clock> clock_;
  std::chrono::nanoseconds period_;
  Clock::TimePoint start_;
  Clock::TimePoint next_;
};

}  // namespace rookvale::app
