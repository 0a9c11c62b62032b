// The 1-, 5- and 15-minute load averages from /proc/loadavg, or from
// sysinfo(2) when that file cannot be read or parsed.
#pragma once

#include <optional>
#include <string_view>

#include "host/host_fs.h"
#include "host/syscalls.h"
#include "support/result.h"

namespace rookvale::host {

struct LoadAverage {
  double load1 = 0;
  double load5 = 0;
  double load15 = 0;
};

std::optional<LoadAverage> ParseLoadavg(std::string_view text);

// sysinfo's fixed-point figures (scaled by 65536).
LoadAverage LoadFromSysInfo(const SysInfo& si);

// Fails only when both sources fail.
Result<LoadAverage> ReadLoadAverage(HostFs& fs, const Syscalls& sys);

}  // namespace rookvale::host
