// Who the host is and how long it has been up: host name, distribution
// identifier and uptime. The reading is all or nothing: when any fact behind
// it (uname, sysinfo, boot time, the process count) cannot be had, it fails
// as a whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/paths.h"
#include "host/syscalls.h"
#include "support/result.h"

namespace rookvale::host {

struct HostInfo {
  std::string hostname;
  std::string platform;      // distribution identifier, may be empty
  std::uint64_t uptime = 0;  // seconds since boot
};

// The node name is used unless it is empty or 64 bytes or longer; then the
// fallback file's text without one trailing line feed.
bool NodenameUsable(std::string_view nodename);

// How many entries of the /proc directory are process IDs.
Result<std::uint64_t> CountProcesses(const HostPaths& paths);

Result<HostInfo> ReadHostInfo(const HostPaths& paths, const Syscalls& sys);

}  // namespace rookvale::host
