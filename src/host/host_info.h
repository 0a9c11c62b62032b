// Who the host is and how long it has been up: host name, distribution
// identifier and uptime. The reading is all or nothing: when any fact behind
// it (uname, sysinfo, boot time, the process count) cannot be had, it fails
// as a whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/paths.h"
#include "host/platform.h"
#include "host/syscalls.h"
#include "support/result.h"

namespace rookvale::host {

struct HostInfo {
  std::string hostname;
  std::string platform;      // distribution identifier, may be empty
  std::uint64_t uptime = 0;  // seconds since boot
  // Seconds since the epoch, by the rule of the process reader (which may
  // take it from here instead of reading it again).
  std::int64_t boot_time = 0;
};

// What a caller that reads the host information cycle after cycle keeps
// between readings, and what it takes care of itself.
class ProcFileCache;

struct HostInfoSources {
  // Null: a fresh reader for this reading alone.
  PlatformReader* platform = nullptr;
  // Whether the agent runs as a container guest; null: detected now.
  std::optional<bool> guest;
  // /proc/stat as the caller has just read it; null: read here.
  const std::string* proc_stat = nullptr;
  // False for a caller that lists /proc itself in the same cycle and treats
  // a failed listing as a failure of this reading; the count is then not
  // taken a second time.
  bool count_processes = true;
  // Descriptors kept between cycles; null: files opened per read.
  ProcFileCache* files = nullptr;
};

// The node name is used unless it is empty or 64 bytes or longer; then the
// fallback file's text without one trailing line feed.
bool NodenameUsable(std::string_view nodename);

// How many entries of the /proc directory are process IDs.
Result<std::uint64_t> CountProcesses(const HostPaths& paths);

Result<HostInfo> ReadHostInfo(const HostPaths& paths, const Syscalls& sys,
                              const HostInfoSources& sources = {});

}  // namespace rookvale::host
