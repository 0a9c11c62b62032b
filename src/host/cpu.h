// Per-CPU busy percentages from two readings of /proc/stat taken an
// interval apart. The wait between them is a parameter, so the collector
// can stop it when its context ends and tests need not sleep.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "host/host_fs.h"
#include "support/context.h"
#include "support/result.h"

namespace rookvale::host {

// One per-CPU line of /proc/stat, in clock ticks.
struct CpuTimes {
  std::uint64_t user = 0;
  std::uint64_t nice = 0;
  std::uint64_t system = 0;
  std::uint64_t idle = 0;
  std::uint64_t iowait = 0;
  std::uint64_t irq = 0;
  std::uint64_t softirq = 0;
  std::uint64_t steal = 0;
  std::uint64_t guest = 0;
  std::uint64_t guest_nice = 0;
};

// The per-CPU lines (cpu0, cpu1, ...) that follow the aggregate line, in
// file order; lines that do not parse are dropped.
std::vector<CpuTimes> ParseCpuTimes(std::string_view stat);

// Empty when /proc/stat cannot be read.
std::vector<CpuTimes> ReadCpuTimes(HostFs& fs);

// The host's CPU time since boot as the aggregate line of /proc/stat gives
// it, and the CPUs that line sums.
struct HostCpuTime {
  // user + nice + system + idle + iowait + irq + softirq, in nanoseconds:
  // the sum Docker's statistics answers carry as system_cpu_usage.
  std::uint64_t total_ns = 0;
  unsigned online_cpus = 0;  // the cpuN lines
};

// Fails when the first line is not a readable aggregate line.
Result<HostCpuTime> ParseHostCpuTime(std::string_view stat, long ticks_per_second);

// From /proc/stat below the proc root.
Result<HostCpuTime> ReadHostCpuTime(HostFs& fs);

// The busy percentage (0 to 100) of each CPU between two readings. Fails
// when the readings have different numbers of CPUs.
Result<std::vector<double>> CpuBusyPercent(const std::vector<CpuTimes>& first,
                                           const std::vector<CpuTimes>& second);

// Waits between the two readings; returns an error to abandon the sample.
using CpuWait = std::function<Status(const Context& ctx)>;

// A wait of the given length that ends early, with the context's error,
// when the context ends.
CpuWait WaitInterval(Context::Clock::duration interval);

// Reads, waits, reads again.
Result<std::vector<double>> SampleCpuPercent(const Context& ctx, HostFs& fs, const CpuWait& wait);

// The same from a first reading the caller has just made.
Result<std::vector<double>> SampleCpuPercent(const Context& ctx, HostFs& fs, const CpuWait& wait,
                                             const std::vector<CpuTimes>& first);

}  // namespace rookvale::host
