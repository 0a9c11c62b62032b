#include "host/affinity.h"

#include <sched.h>

#include <cerrno>

namespace rookvale::host {

std::optional<unsigned> AffinityCpuCount() {
  // The kernel refuses a set smaller than its own CPU mask (EINVAL), which
  // hosts with more CPUs than cpu_set_t holds have: grow it until it fits.
  for (int n = CPU_SETSIZE; n <= (1 << 16); n *= 2) {
    cpu_set_t* set = CPU_ALLOC(n);
    if (set == nullptr) return std::nullopt;
    const std::size_t size = CPU_ALLOC_SIZE(n);
    CPU_ZERO_S(size, set);
    if (sched_getaffinity(0, size, set) == 0) {
      const int count = CPU_COUNT_S(size, set);
      CPU_FREE(set);
      if (count <= 0) return std::nullopt;
      return static_cast<unsigned>(count);
    }
    const int err = errno;
    CPU_FREE(set);
    if (err != EINVAL) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace rookvale::host
