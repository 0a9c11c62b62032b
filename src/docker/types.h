// The parts of the Docker Engine API's answers that the agent reads, and the
// pure parsers that decode them from the answer bodies. Unknown keys are
// ignored; a missing key or null leaves the zero value; a value of the wrong
// type (a text where a number belongs, a negative or fractional number where
// an unsigned counter belongs) makes the whole answer undecodable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace rookvale::docker {

// One entry of the container list.
struct ContainerSummary {
  std::string id;                  // `Id`, the full ID
  std::vector<std::string> names;  // `Names`, each usually with a leading "/"
  std::string image;               // `Image`
  std::string state;               // `State`, e.g. "running", "exited"
  std::string status;              // `Status`, e.g. "Up 2 hours"
};

// What the agent reads of a container's inspection.
struct ContainerDetails {
  std::int64_t restart_count = 0;  // `RestartCount`
  bool tty = false;                // `Config`/`Tty`: the log stream is raw, not multiplexed
  // `State`/`Pid`: the host's PID of the container's first process; 0 when
  // it is not running.
  std::int64_t pid = 0;
};

// `cpu_stats` or `precpu_stats` of a statistics sample. Times in
// nanoseconds.
struct CpuStats {
  std::uint64_t total_usage = 0;       // `cpu_usage`/`total_usage`
  std::size_t percpu_count = 0;        // elements of `cpu_usage`/`percpu_usage`
  std::uint64_t system_cpu_usage = 0;  // `system_cpu_usage`
  std::uint32_t online_cpus = 0;       // `online_cpus`
};

// `memory_stats` of a statistics sample, in bytes. The page-cache entries of
// `stats` are kept apart from zero: a present 0 is not a missing key.
struct MemoryStats {
  std::uint64_t usage = 0;
  std::uint64_t limit = 0;
  std::optional<std::uint64_t> cache;                // `stats`/`cache` (cgroup v1)
  std::optional<std::uint64_t> total_inactive_file;  // `stats`/`total_inactive_file` (v1)
  std::optional<std::uint64_t> inactive_file;        // `stats`/`inactive_file`
};

// One statistics sample: the current CPU counters, the previous ones the
// daemon kept, and memory.
struct Stats {
  CpuStats cpu_stats;
  CpuStats precpu_stats;
  MemoryStats memory_stats;
};

// The body of GET /containers/json. A null body is an empty list.
Result<std::vector<ContainerSummary>> ParseContainerList(std::string_view body);
// The body of GET /containers/{id}/json.
Result<ContainerDetails> ParseContainerDetails(std::string_view body);
// The first JSON value of a statistics body; whatever follows is ignored.
Result<Stats> ParseStats(std::string_view body);

}  // namespace rookvale::docker
