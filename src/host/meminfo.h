// Virtual memory from /proc/meminfo (with /proc/zoneinfo for the estimate
// of available memory on kernels that do not report it) and swap from
// sysinfo(2). All amounts are in bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "host/host_fs.h"
#include "host/syscalls.h"
#include "support/result.h"

namespace rookvale::host {

// The /proc/meminfo keys the agent uses, in bytes; has_* tells a key that is
// absent apart from one that is 0.
struct MemInfo {
  std::uint64_t total = 0;
  std::uint64_t free = 0;
  std::uint64_t available = 0;
  std::uint64_t buffers = 0;
  std::uint64_t cached = 0;
  std::uint64_t sreclaimable = 0;
  std::uint64_t active_file = 0;
  std::uint64_t inactive_file = 0;
  bool has_available = false;
  bool has_sreclaimable = false;
  bool has_active_file = false;
  bool has_inactive_file = false;
};

struct VirtualMemory {
  std::uint64_t total = 0;
  std::uint64_t available = 0;
  std::uint64_t used = 0;
  double used_percent = 0;  // 0 to 100; 0 when total is 0
};

struct SwapMemory {
  std::uint64_t total = 0;
  std::uint64_t used = 0;
};

// Fails when a used key's value is not an unsigned decimal.
Result<MemInfo> ParseMemInfo(std::string_view text);

// The sum of the "low" watermarks of every zone, in pages.
std::uint64_t ParseZoneinfoLowPages(std::string_view text);

// Derives the reported figures. low_watermark_bytes is nullopt when
// /proc/zoneinfo could not be read; it is consulted only when MemAvailable
// is absent.
VirtualMemory ComputeVirtualMemory(const MemInfo& m,
                                   std::optional<std::uint64_t> low_watermark_bytes);

// An unreadable /proc/meminfo is no failure: every figure is then 0.
Result<VirtualMemory> ReadVirtualMemory(HostFs& fs);

// MemTotal alone, in bytes; fails when /proc/meminfo cannot be read or
// lacks it.
Result<std::uint64_t> ReadMemTotal(HostFs& fs);

// Fails only when sysinfo(2) does.
Result<SwapMemory> ReadSwapMemory(const Syscalls& sys);

}  // namespace rookvale::host
