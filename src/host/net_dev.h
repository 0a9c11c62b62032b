// Cumulative per-interface traffic counters from /proc/net/dev, in the
// file's order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_fs.h"
#include "support/result.h"

namespace rookvale::host {

struct NetCounters {
  std::string name;
  std::uint64_t bytes_recv = 0;
  std::uint64_t bytes_sent = 0;
};

// Fails on a counter that is not an unsigned decimal, or a line with fewer
// counters than the transmit-bytes column needs.
Result<std::vector<NetCounters>> ParseNetDev(std::string_view text);

Result<std::vector<NetCounters>> ReadNetDev(HostFs& fs);

}  // namespace rookvale::host
