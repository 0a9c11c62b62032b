#include "app/ticker.h"

#include <gtest/gtest.h>

#include <thread>

namespace rookvale::app {
namespace {

using namespace std::chrono_literals;

// A clock that jumps: waiting moves time forward at once.
class FakeClock : public MonotonicClock {
 public:
  MonoTime Now() override { return now_; }
  bool WaitUntil(const Context& ctx, MonoTime t) override {
    if (ctx.Done()) return true;
    if (t > now_) now_ = t;
    return false;
  }
  void Advance(std::chrono::nanoseconds d) { now_ += d; }
  std::chrono::nanoseconds Since(MonoTime start) const { return now_ - start; }

 private:
  MonoTime now_{std::chrono::hours(1)};
};

// Cycle starts, as offsets from the ticker's start, for the given cycle
// lengths; the first cycle runs at once.
std::vector<std::chrono::seconds> Starts(std::vector<std::chrono::seconds> lengths) {
  auto clock = std::make_shared<FakeClock>();
  const auto t0 = clock->Now();
  Ticker ticker(clock, 10s);
  std::vector<std::chrono::seconds> starts;
  Context ctx;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    if (i > 0) {
      EXPECT_TRUE(ticker.Wait(ctx));
    }
    starts.push_back(std::chrono::duration_cast<std::chrono::seconds>(clock->Since(t0)));
    clock->Advance(lengths[i]);
  }
  return starts;
}

TEST(Ticker, PeriodsCountFromStart) {
  EXPECT_EQ(Starts({1s, 3s, 0s, 9s}), (std::vector<std::chrono::seconds>{0s, 10s, 20s, 30s}));
}

TEST(Ticker, OneCatchUpThenBackOnBoundaries) {
  // A 25 s first cycle: one catch-up at 25 s, the next at 30 s.
  EXPECT_EQ(Starts({25s, 1s, 1s}), (std::vector<std::chrono::seconds>{0s, 25s, 30s}));
  // Overrunning several periods still yields a single catch-up.
  EXPECT_EQ(Starts({47s, 0s, 0s}), (std::vector<std::chrono::seconds>{0s, 47s, 50s}));
  // A cycle ending exactly on a boundary.
  EXPECT_EQ(Starts({20s, 0s}), (std::vector<std::chrono::seconds>{0s, 20s}));
}

TEST(Ticker, CancelledContextStopsWaiting) {
  auto clock = std::make_shared<FakeClock>();
  Ticker ticker(clock, 10s);
  Context ctx = Context::WithCancel(Context());
  ctx.Cancel();
  EXPECT_FALSE(ticker.Wait(ctx));
}

TEST(Ticker, RealClockWakesOnCancel) {
  Ticker ticker(SteadyClock(), 1h);
  Context ctx = Context::WithCancel(Context());
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    ctx.Cancel();
  });
  EXPECT_FALSE(ticker.Wait(ctx));
  t.join();
}

}  // namespace
}  // namespace rookvale::app
