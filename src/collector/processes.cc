#include "collector/processes.h"

#include <algorithm>
#include <utility>

namespace rookvale::collector {
namespace {

// A process that passed the name, CPU and memory readings, with its handle
// kept for the status and user reads.
struct Candidate {
  ProcessMetric metric;
  host::ProcessHandle handle;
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

std::optional<std::vector<ProcessMetric>> CollectTopProcesses(const host::HostPaths& paths,
                                                              std::size_t limit) {
  return CollectTopProcesses(paths, limit, {});
}

std::optional<std::vector<ProcessMetric>> CollectTopProcesses(const host::HostPaths& paths,
                                                              std::size_t limit,
                                                              host::ProcessReaderOptions options) {
  host::ProcessReader reader(paths, std::move(options));
  auto pids = reader.List();
  if (!pids) return std::vector<ProcessMetric>{};

  std::vector<Candidate> passed;
  passed.reserve(pids->size());
  for (std::int32_t pid : *pids) {
    host::ProcessHandle handle(reader, pid);
    auto name = handle.Name();
    if (!name) continue;
    auto cpu = handle.CpuPercent();
    if (!cpu) continue;
    auto memory = handle.MemoryPercent();
    if (!memory) continue;
    auto resident = handle.ResidentBytes();
    ProcessMetric m;
    m.pid = pid;
    m.name = std::move(*name);
    m.cpu_percent = *cpu;
    m.memory_percent = *memory;
    m.memory_bytes = resident ? *resident : 0;
    passed.push_back({std::move(m), std::move(handle)});
  }
  if (passed.empty()) return std::nullopt;

  // Only the processes that stay in the list need their status and user:
  // neither can drop a process, so reading them for the rest would be wasted
  // work on every cycle.
  std::size_t keep = std::min(limit, passed.size());
  std::partial_sort(passed.begin(), passed.begin() + static_cast<std::ptrdiff_t>(keep),
                    passed.end(), [](const Candidate& a, const Candidate& b) {
                      return a.metric.cpu_percent > b.metric.cpu_percent;
                    });
  std::vector<ProcessMetric> top;
  top.reserve(keep);
  for (std::size_t i = 0; i < keep; ++i) {
    Candidate& c = passed[i];
    auto status = c.handle.Status();
    if (status) c.metric.status.assign(*status);
    c.metric.username = c.handle.Username();
    top.push_back(std::move(c.metric));
  }
  return top;
}

}  // namespace rookvale::collector
