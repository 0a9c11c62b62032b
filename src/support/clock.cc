#include "support/clock.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <limits>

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

namespace {

// The civil date and time of a count of seconds since the epoch, through
// <chrono>'s calendar, whose 64-bit counts reach past 2038 where a 32-bit
// time_t (Debian's armhf) wraps.
struct Civil {
  std::chrono::year_month_day date;
  std::chrono::hh_mm_ss<std::chrono::seconds> time;
};

Civil ToCivil(std::chrono::sys_seconds t) {
  const auto day = std::chrono::floor<std::chrono::days>(t);
  return {std::chrono::year_month_day(day), std::chrono::hh_mm_ss(t - day)};
}

}  // namespace

std::string FormatUtcRfc3339(WallTime t) {
  const Civil c = ToCivil(std::chrono::floor<std::chrono::seconds>(t));
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z", static_cast<int>(c.date.year()),
                     static_cast<unsigned>(c.date.month()), static_cast<unsigned>(c.date.day()),
                     c.time.hours().count(), c.time.minutes().count(), c.time.seconds().count());
}

std::string FormatLocalLogTime(WallTime t) {
  // The zone's offset comes from localtime_r, which takes a time_t; past
  // what a 32-bit time_t holds, the offset in force at its end is used, and
  // the date itself is still counted in 64 bits.
  const auto secs = std::chrono::floor<std::chrono::seconds>(t);
  const std::time_t probe = static_cast<std::time_t>(std::clamp<std::int64_t>(
      secs.time_since_epoch().count(), std::numeric_limits<std::time_t>::min(),
      std::numeric_limits<std::time_t>::max()));
  std::tm local{};
  const long offset = localtime_r(&probe, &local) ? local.tm_gmtoff : 0;
  const Civil c = ToCivil(secs + std::chrono::seconds(offset));
  return fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d}", static_cast<int>(c.date.year()),
                     static_cast<unsigned>(c.date.month()), static_cast<unsigned>(c.date.day()),
                     c.time.hours().count(), c.time.minutes().count(), c.time.seconds().count());
}

}  // namespace rookvale
