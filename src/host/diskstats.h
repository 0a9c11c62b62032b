// Cumulative block-device I/O counters from /proc/diskstats, one entry per
// device that has done any I/O since boot.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "host/host_fs.h"
#include "support/result.h"

namespace rookvale::host {

struct DiskIOCounters {
  std::uint64_t read_count = 0;
  std::uint64_t read_bytes = 0;  // sectors read times 512
  std::uint64_t write_count = 0;
  std::uint64_t write_bytes = 0;  // sectors written times 512
  std::uint64_t io_time_ms = 0;
};

// Keyed by kernel device name, so iteration is in byte order of names.
// Fails on a counter that is not an unsigned decimal.
Result<std::map<std::string, DiskIOCounters>> ParseDiskstats(std::string_view text);

Result<std::map<std::string, DiskIOCounters>> ReadDiskstats(HostFs& fs);

}  // namespace rookvale::host
