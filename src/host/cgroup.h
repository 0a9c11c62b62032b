// A container's CPU and memory counters, read where the kernel keeps them:
// the files of its control group. The Docker daemon answers a statistics
// request from these very files, but only at its next one-second tick, and
// with work of its own and of containerd for every answer; reading them
// directly costs a few small reads.
//
// Both hierarchies are read. cgroup v1 keeps CPU in the cpuacct controller
// (cpuacct.usage) and memory in the memory controller
// (memory.usage_in_bytes, memory.limit_in_bytes, memory.stat); cgroup v2
// keeps all in one directory (cpu.stat's usage_usec, memory.current,
// memory.max, memory.stat). The directories are found from
// /proc/<pid>/cgroup of the container's first process below the proc root,
// and the files below the sys root's fs/cgroup, so HOST_PROC and HOST_SYS
// apply as for every other reading.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/host_fs.h"
#include "support/result.h"

namespace rookvale::host {

// Where one control group's counter files are.
struct CgroupDirs {
  bool v2 = false;
  std::string cpu;     // v1: the cpuacct directory; v2: the group's directory
  std::string memory;  // v1: the memory directory; v2: the same as cpu
};

// One reading of a control group's counters.
struct CgroupCounters {
  std::uint64_t cpu_usage_ns = 0;
  std::uint64_t memory_usage = 0;  // bytes
  // The group's memory limit in bytes as the kernel states it (v1 states
  // its largest page-rounded value for none); none when v2 says "max".
  std::optional<std::uint64_t> memory_limit;
  // Entries of memory.stat, in bytes, kept apart from zero when absent.
  std::optional<std::uint64_t> total_inactive_file;  // v1, the group and its children
  std::optional<std::uint64_t> inactive_file;        // v1 the group alone; v2
  std::optional<std::uint64_t> cache;                // v1
};

// The control group of the container whose full ID is id (hex) and whose
// first process is pid. The group /proc/<pid>/cgroup names is taken when
// its last path element carries the ID (so a PID that now belongs to some
// other process is never read as the container) and its files are there;
// otherwise, as for an agent in a cgroup namespace of its own, which sees
// such paths relative to its own group, the places the Docker daemon makes
// groups at by default ("docker/<id>", "system.slice/docker-<id>.scope").
// Fails with the reason when none has the files, and for an ID that is not
// hex (it would go into paths).
Result<CgroupDirs> FindContainerCgroup(HostFs& fs, std::int32_t pid, std::string_view id);

// The counters of the group at dirs; fails when any of its files cannot be
// read or does not parse.
Result<CgroupCounters> ReadCgroupCounters(HostFs& fs, const CgroupDirs& dirs);

// Parsers, for tests.
// The path of the v1 hierarchy that carries controller (the field that
// lists it, e.g. "cpu,cpuacct") and the v2 path ("0::"), from the text of
// /proc/<pid>/cgroup.
struct ProcCgroupEntry {
  std::string controllers;  // empty for v2
  std::string path;
};
std::optional<ProcCgroupEntry> FindProcCgroupEntry(std::string_view text,
                                                   std::string_view controller);
Result<CgroupCounters> ParseCgroupMemoryStat(std::string_view text, CgroupCounters counters);

}  // namespace rookvale::host
