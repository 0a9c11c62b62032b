// Who the host is and how long it has been up: host name, distribution
// identifier and uptime. The reading is all or nothing: when any fact behind
// it (uname, sysinfo, boot time) cannot be had, it fails as a whole. (The
// system collector also drops it when /proc cannot be listed; it lists /proc
// for the process pass anyway.)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/host_fs.h"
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

// The node name is used unless it is empty or 64 bytes or longer; then the
// fallback file's text without one trailing line feed.
bool NodenameUsable(std::string_view nodename);

// guest tells whether the agent runs as a container guest (it decides the
// boot-time rule); platform is the caller's reader, kept from cycle to
// cycle; proc_stat, when not null, is /proc/stat as the caller has just
// read it.
Result<HostInfo> ReadHostInfo(HostFs& fs, const Syscalls& sys, bool guest, PlatformReader& platform,
                              const std::string* proc_stat = nullptr);

}  // namespace rookvale::host
