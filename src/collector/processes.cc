#include "collector/processes.h"

#include <algorithm>
#include <utility>

namespace rookvale::collector {
namespace {

// A process whose CPU reading succeeded.
struct Busy {
  std::int32_t pid;
  double cpu_percent;
  // Kept from the stat line for the name (see ProcessHandle::stat_name).
  std::optional<host::ShortName> stat_name;
};

}  // namespace

void ProcessMetric::WriteJson(JsonWriter& w) const {
  w.BeginObject();
  w.Key("pid");
  w.Int(pid);
  w.Key("name");
  w.String(name);
  w.Key("cpu_percent");
  w.Double(cpu_percent);
  w.Key("memory_percent");
  w.Float(memory_percent);
  w.Key("memory_bytes");
  w.Uint(memory_bytes);
  w.Key("status");
  w.String(status);
  w.Key("username");
  w.String(username);
  w.EndObject();
}

std::optional<std::vector<ProcessMetric>> TopProcesses(host::ProcessReader& reader,
                                                       const std::vector<std::int32_t>& pids,
                                                       std::size_t limit) {
  std::vector<Busy> busy;
  busy.reserve(pids.size());
  for (std::int32_t pid : pids) {
    host::ProcessHandle handle(reader, pid);
    auto cpu = handle.CpuPercent();
    if (cpu) busy.push_back({pid, *cpu, handle.stat_name()});
  }
  // Equal percentages have no defined order; lower PIDs first keeps it
  // the same from run to run.
  std::sort(busy.begin(), busy.end(), [](const Busy& a, const Busy& b) {
    return a.cpu_percent != b.cpu_percent ? a.cpu_percent > b.cpu_percent : a.pid < b.pid;
  });

  // A process whose name or memory reading fails drops out as it would from
  // the full table, and the next busiest takes its place.
  std::optional<std::vector<ProcessMetric>> top;
  for (const Busy& b : busy) {
    if (top && top->size() >= limit) break;
    host::ProcessHandle handle(reader, b.pid, b.stat_name);
    auto name = handle.Name();
    if (!name) continue;
    auto memory = handle.MemoryPercent();
    if (!memory) continue;
    if (!top) {
      top.emplace();
      top->reserve(std::min(limit, busy.size()));
      // A limit of 0 still tells a table with passing processes ([]) from
      // one without (null).
      if (limit == 0) break;
    }
    auto resident = handle.ResidentBytes();
    auto status = handle.Status();
    ProcessMetric& m = top->emplace_back();
    m.pid = b.pid;
    m.name = std::move(*name);
    m.cpu_percent = b.cpu_percent;
    m.memory_percent = *memory;
    m.memory_bytes = resident ? *resident : 0;
    if (status) m.status.assign(*status);
    m.username = handle.Username();
  }
  return top;
}

}  // namespace rookvale::collector
