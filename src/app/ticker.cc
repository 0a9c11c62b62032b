#include "app/ticker.h"

namespace rookvale::app {

Ticker::Ticker(std::shared_ptr<MonotonicClock> clock, std::chrono::nanoseconds period)
    : clock_(std::move(clock)), period_(period), start_(clock_->Now()), next_(start_ + period_) {}

bool Ticker::Wait(const Context& ctx) {
  if (ctx.Done()) return false;
  auto now = clock_->Now();
  if (now < next_) {
    if (clock_->WaitUntil(ctx, next_)) return false;
    now = clock_->Now();
  }
  // Consume the one pending tick; boundaries passed meanwhile are dropped.
  const auto elapsed = now - start_;
  next_ = start_ + period_ * (elapsed / period_ + 1);
  return true;
}

}  // namespace rookvale::app
