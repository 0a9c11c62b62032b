// How many logical CPUs the calling thread may run on, from its affinity set:
// what a process confined by taskset, cgroup cpusets or a container's CPU set
// can actually use, which may be fewer than the host has.
#pragma once

#include <optional>

namespace rookvale::host {

// The count of CPUs in the affinity set; nothing when the set cannot be read
// or is empty. Each caller picks its own fallback, because what a missing
// count should mean differs between them.
std::optional<unsigned> AffinityCpuCount();

}  // namespace rookvale::host
