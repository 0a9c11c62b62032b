// A process's CPU use over its whole life, from /proc/[pid]/stat: the user,
// system and delayed block I/O ticks against the time since it started.
// Ticks are taken at 100 per second whatever the kernel's USER_HZ, which is
// 100 on every Linux architecture the agent runs on.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "support/result.h"

namespace rookvale::host {

inline constexpr std::uint64_t kClockTicksPerSecond = 100;

// The fields of a stat line that the CPU percentage uses, in ticks.
struct ProcessCpuTimes {
  std::uint64_t user = 0;     // field 14
  std::uint64_t system = 0;   // field 15
  std::uint64_t io_wait = 0;  // field 42; 0 when absent or unparsable
  std::uint64_t start = 0;    // field 22, since boot
};

// Parses one /proc/[pid]/stat line. Fields are counted after the command
// name, which ends at the last ")" (a name may itself contain ")" or blanks),
// so that field 3 is the state letter. Fails when there is no ")" or one of
// fields 4, 7, 10 to 15, 18 and 22 is missing or not a decimal number.
Result<ProcessCpuTimes> ParseProcessStat(std::string_view stat);

// The command name of a stat line: the text between the first "(" and the
// last ")"; empty when the line has no such pair.
std::string_view StatCommandName(std::string_view stat);

// 100 × (user + system + I/O wait seconds) ÷ seconds since the start, where
// the start is boot_time plus the whole seconds of the start ticks; 0 when
// the start is not before now (a clock set back, for instance).
double LifetimeCpuPercent(const ProcessCpuTimes& t, std::int64_t boot_time,
                          std::chrono::system_clock::time_point now);

}  // namespace rookvale::host
