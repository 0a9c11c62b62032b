// The run loop's ticker. Ticks fall on multiples of the period
// counted from the ticker's start; at most one tick is held while a cycle
// runs and the rest are dropped, so after a cycle that overran, the next
// cycle starts at once and later ones fall on the period boundaries again.
#pragma once

#include <chrono>
#include <memory>

#include "support/clock.h"
#include "support/context.h"

namespace rookvale::app {

class Ticker {
 public:
  Ticker(std::shared_ptr<MonotonicClock> clock, std::chrono::nanoseconds period);

  // Waits for the next tick; a tick that fell while the caller was busy is
  // delivered at once. Returns false when ctx ended instead.
  bool Wait(const Context& ctx);

 private:
  std::shared_ptr<MonotonicClock> clock_;
  std::chrono::nanoseconds period_;
  MonoTime start_;
  MonoTime next_;
};

}  // namespace rookvale::app
