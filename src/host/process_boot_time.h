// The host's boot time, which turns a process's start tick into a wall-clock
// start. On a host it is the btime line of /proc/stat. Inside a Docker or LXC
// guest that line can describe another kernel view than the guest's clock,
// so there it is the current time less the guest's /proc/uptime.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/host_fs.h"
#include "support/result.h"

namespace rookvale::host {

// The number on the "btime" line of /proc/stat (seconds since the epoch).
Result<std::int64_t> ParseBtime(std::string_view proc_stat);

// The first number of /proc/uptime (seconds, with fractions).
Result<double> ParseUptime(std::string_view proc_uptime);

// now less uptime, with the fractions of the difference dropped.
std::int64_t BootTimeFromUptime(std::chrono::system_clock::time_point now, double uptime);

// Whether PID 1's environment (NUL-separated entries) names a Docker or LXC
// container: an entry "container=docker" or "container=lxc".
bool EnvironNamesContainer(std::string_view environ);

// Whether a /proc/[pid]/cgroup listing places the process in a Docker or LXC
// cgroup: some line's path (after the second ':') mentions docker or lxc.
bool CgroupNamesContainer(std::string_view cgroup);

// Where the guest detection looks besides /proc. docker_env is a file only
// Docker creates in a container's root (HostPaths::dockerenv); HOST_PROC
// does not move it, and tests replace it.
struct GuestProbe {
  std::string docker_env = "/.dockerenv";
};

// Whether the agent runs as a Docker or LXC guest: docker_env exists, or
// PID 1's environ or cgroup (under paths.proc) names a container. Files that
// cannot be read count as "no".
bool DetectContainerGuest(const HostFs& fs, const GuestProbe& probe);

// The boot time in seconds since the epoch by the rule above. Fails when the
// file it needs cannot be read or has no usable number. proc_stat, when not
// null, is /proc/stat as the caller has just read it.
Result<std::int64_t> ReadBootTime(HostFs& fs, bool guest, std::chrono::system_clock::time_point now,
                                  const std::string* proc_stat = nullptr);

}  // namespace rookvale::host
