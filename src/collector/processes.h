// The busiest processes of the host, for the "processes" list of the system
// metrics object: the processes whose name, CPU and memory readings succeed,
// ordered by lifetime CPU use and cut to a limit. The order needs only each
// process's stat file, so that is all a call reads of every process; the
// name, memory, status and user are read only for the busiest, from the top
// down, until the limit is filled with processes whose reads succeed. The
// result is the same as reading every process in full. Nothing is kept
// between calls and nothing is logged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/process_reader.h"
#include "support/json_writer.h"

namespace rookvale::collector {

// One process as it travels; all fields are always written.
struct ProcessMetric {
  std::int32_t pid = 0;
  std::string name;
  // Percent of one CPU averaged over the process's whole life; above 100 for
  // a process that kept several CPUs busy.
  double cpu_percent = 0;
  // Resident memory over total memory, in percent, at 32-bit width.
  float memory_percent = 0;
  // Resident set size in bytes; 0 when it could not be read.
  std::uint64_t memory_bytes = 0;
  // State word ("running", "sleep", ...); empty when unknown or unreadable.
  std::string status;
  // Real user's name from /etc/passwd; empty when unknown or unreadable.
  std::string username;

  void WriteJson(JsonWriter& w) const;
};

// Found by argument-dependent lookup from the list writers in json_writer.h.
inline void WriteJsonValue(JsonWriter& w, const ProcessMetric& p) { p.WriteJson(w); }

// Of the processes listed in pids (ascending order), the at most `limit`
// with the highest lifetime CPU use, highest first, read through reader;
// nullopt (written as null) when no process passes the name, CPU and memory
// readings. Never fails. (A process table that cannot be listed is the
// caller's empty list, written as [].)
std::optional<std::vector<ProcessMetric>> TopProcesses(host::ProcessReader& reader,
                                                       const std::vector<std::int32_t>& pids,
                                                       std::size_t limit);

}  // namespace rookvale::collector
