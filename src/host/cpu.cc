/*
 * Turns the text of /proc/stat into per-CPU tick counts, busy percentages and the host's total CPU
 * time. The per-CPU and the aggregate path share one line parser. The counters are totals since
 * boot, so a load figure needs two readings: sampling reads, waits, reads again and works on the
 * differences. Nothing is kept between calls.
 */
#include "host/cpu.h"

#include <unistd.h>

#include <algorithm>

#include "host/proc_file_cache.h"
#include "host/read_file.h"
#include "support/text.h"

namespace rookvale::host {
namespace {

bool ParseCpuLine(std::string_view line, CpuTimes& t) {
  // One label and ten counters. A line must reach at least softirq, the eighth field; steal, guest
  // and guest_nice stay zero when it ends before them.
  std::string_view f[11];
  std::size_t n = SplitFields(line, f);
  if (n < 8) return false;
  std::uint64_t* dst[10] = {&t.user, &t.nice,    &t.system, &t.idle,  &t.iowait,
                            &t.irq,  &t.softirq, &t.steal,  &t.guest, &t.guest_nice};
  for (std::size_t i = 1; i < std::min<std::size_t>(n, 11); ++i) {
    auto v = ParseUint(f[i]);
    if (!v) return false;
    *dst[i - 1] = *v;
  }
  return true;
}

// The kernel already counts guest time in user and nice, so adding the guest fields would count it
// twice.
std::uint64_t Total(const CpuTimes& t) {
  return t.user + t.nice + t.system + t.idle + t.iowait + t.irq + t.softirq + t.steal;
}

std::uint64_t Busy(const CpuTimes& t) { return Total(t) - t.idle - t.iowait; }

double Percent(const CpuTimes& a, const CpuTimes& b) {
  const std::uint64_t busy1 = Busy(a), busy2 = Busy(b);
  const std::uint64_t total1 = Total(a), total2 = Total(b);
  // The counters are unsigned, so both checks must precede the subtractions, which could wrap.
  // Busy going from 100 to 150 while the total goes from 1000 to 1200 gives 50 / 200, or 25
  // percent.
  if (busy2 <= busy1) return 0;
  if (total2 <= total1) return 100;
  double p = static_cast<double>(busy2 - busy1) / static_cast<double>(total2 - total1) * 100.0;
  return std::clamp(p, 0.0, 100.0);
}

}  // namespace

std::vector<CpuTimes> ParseCpuTimes(std::string_view stat) {
  std::vector<CpuTimes> out;
  Lines lines(stat);
  std::string_view line;
  if (!lines.Next(line)) return out;  // the aggregate line
  while (lines.Next(line) && line.starts_with("cpu")) {
    CpuTimes t;
    if (ParseCpuLine(line, t)) out.push_back(t);
  }
  return out;
}

std::vector<CpuTimes> ReadCpuTimes(HostFs& fs) {
  std::string text;
  if (!fs.ReadRecordInto(fs.Proc("stat"), text)) return {};
  return ParseCpuTimes(text);
}

Result<HostCpuTime> ParseHostCpuTime(std::string_view stat, long ticks_per_second) {
  Lines lines(stat);
  std::string_view line;
  CpuTimes t;
  // The trailing space keeps a cpu0 line from passing as the aggregate.
  if (!lines.Next(line) || !line.starts_with("cpu ")) return Error("/proc/stat: no cpu line");
  if (!ParseCpuLine(line, t)) return Error("/proc/stat: bad cpu line");
  HostCpuTime out;
  const std::uint64_t ticks = t.user + t.nice + t.system + t.idle + t.iowait + t.irq + t.softirq;
  // At 100 ticks a second one tick is 10,000,000 ns. A rate of zero or -1, sysconf's failure
  // value, leaves total_ns at zero.
  if (ticks_per_second > 0)
    out.total_ns = ticks * (1'000'000'000ull / static_cast<std::uint64_t>(ticks_per_second));
  while (lines.Next(line) && line.starts_with("cpu")) ++out.online_cpus;
  return out;
}

Result<HostCpuTime> ReadHostCpuTime(HostFs& fs) {
  std::string text;
  if (Status s = fs.ReadRecordInto(fs.Proc("stat"), text); !s) return s.error();
  return ParseHostCpuTime(text, sysconf(_SC_CLK_TCK));
}

Result<std::vector<double>> CpuBusyPercent(const std::vector<CpuTimes>& first,
                                           const std::vector<CpuTimes>& second) {
  if (first.size() != second.size()) {
    return Errorf("received two CPU counts: {} != {}", first.size(), second.size());
  }
  std::vector<double> out;
  out.reserve(first.size());
  // Readings are paired by position, not by CPU number.
  for (std::size_t i = 0; i < first.size(); ++i) out.push_back(Percent(first[i], second[i]));
  return out;
}

CpuWait WaitInterval(Context::Clock::duration interval) {
  return [interval](const Context& ctx) -> Status {
    if (ctx.WaitFor(interval)) return *ctx.Err();
    return Ok();
  };
}

Result<std::vector<double>> SampleCpuPercent(const Context& ctx, HostFs& fs, const CpuWait& wait) {
  // The argument is evaluated before the call, so the first reading precedes the wait.
  return SampleCpuPercent(ctx, fs, wait, ReadCpuTimes(fs));
}

Result<std::vector<double>> SampleCpuPercent(const Context& ctx, HostFs& fs, const CpuWait& wait,
                                             const std::vector<CpuTimes>& first) {
  if (Status st = wait(ctx); !st) return st.error();
  return CpuBusyPercent(first, ReadCpuTimes(fs));
}

}  // namespace rookvale::host
