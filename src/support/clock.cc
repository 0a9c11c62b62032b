#include "support/clock.h"

#include <fmt/format.h>

#include <ctime>

#include "support/context.h"

namespace rookvale {
namespace {

class Steady : public MonotonicClock {
 public:
  MonoTime Now() override { return MonoClock::now(); }
  bool WaitUntil(const Context& ctx, MonoTime t) override { return ctx.WaitUntil(t); }
};

}  // namespace

std::shared_ptr<MonotonicClock> SteadyClock() { return std::make_shared<Steady>(); }

WallTime SystemWallClock() { return std::chrono::system_clock::now(); }

std::string FormatUtcRfc3339(WallTime t) {
  const std::time_t secs = static_cast<std::time_t>(
      std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count());
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace rookvale
