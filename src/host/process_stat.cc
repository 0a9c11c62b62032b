#include "host/process_stat.h"

#include "host/text.h"

namespace rookvale::host {
namespace {

// The last field the CPU percentage looks at, numbered as in the kernel's
// documentation.
constexpr int kLastField = 42;

}  // namespace

Result<ProcessCpuTimes> ParseProcessStat(std::string_view stat) {
  std::size_t paren = stat.rfind(')');
  if (paren == std::string_view::npos) return Error("stat: no command name");
  // fields[n] is field n; fields 1 and 2 are the PID and the command name.
  std::string_view fields[kLastField + 1];
  int count = 2;
  text::Fields rest(stat.substr(paren + 1));
  while (count < kLastField && rest.Next(fields[count + 1])) ++count;
  auto bad = [&](int n) {
    return Errorf("stat: field {} {}", n, n > count ? "missing" : "not a number");
  };
  // Signed fields: parent PID, controlling terminal, priority.
  for (int n : {4, 7, 18}) {
    if (n > count || !text::ParseInt(fields[n])) return bad(n);
  }
  std::uint64_t faults_and_times[6];
  for (int n = 10; n <= 15; ++n) {
    auto v = n <= count ? text::ParseUint(fields[n]) : std::nullopt;
    if (!v) return bad(n);
    faults_and_times[n - 10] = *v;
  }
  auto start = 22 <= count ? text::ParseUint(fields[22]) : std::nullopt;
  if (!start) return bad(22);
  ProcessCpuTimes t;
  t.user = faults_and_times[4];
  t.system = faults_and_times[5];
  t.start = *start;
  if (count >= 42) t.io_wait = text::ParseUint(fields[42]).value_or(0);
  return t;
}

double LifetimeCpuPercent(const ProcessCpuTimes& t, std::int64_t boot_time,
                          std::chrono::system_clock::time_point now) {
  constexpr double kTicks = kClockTicksPerSecond;
  double busy = static_cast<double>(t.user) / kTicks + static_cast<double>(t.system) / kTicks +
                static_cast<double>(t.io_wait) / kTicks;
  // In doubles, so that absurd tick or boot-time values cannot overflow;
  // realistic second counts are exact there.
  double start_s =
      static_cast<double>(t.start / kClockTicksPerSecond) + static_cast<double>(boot_time);
  auto since_epoch = now.time_since_epoch();
  auto whole = std::chrono::floor<std::chrono::seconds>(since_epoch);
  double fraction = std::chrono::duration<double>(since_epoch - whole).count();
  double elapsed = (static_cast<double>(whole.count()) - start_s) + fraction;
  if (!(elapsed > 0)) return 0;
  return 100 * busy / elapsed;
}

}  // namespace rookvale::host
