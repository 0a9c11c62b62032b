// The 1-, 5- and 15-minute load averages from /proc/loadavg, or from
// sysinfo(2) when that file cannot be read or parsed.
#pragma once

#include <optional>
#include <string_view>

#include "host/paths.h"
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
class ProcFileCache;

Result<LoadAverage> ReadLoadAverage(const HostPaths& paths, const Syscalls& sys,
                                    ProcFileCache* files = nullptr);

}  // namespace rookvale::host
