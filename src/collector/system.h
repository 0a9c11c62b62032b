// The "system" collector: one snapshot of the host per cycle (identity,
// CPU, memory, filesystems, disk I/O, network, load, temperatures and the
// busiest processes). It never fails: a section whose reading fails keeps
// its zero value or its list stays null, as the wire rules say. The CPU
// count and whether the agent runs as a container guest are fixed for its
// life, and it remembers lsb_release's answer for as long as the files behind
// it stay the same; no reading of one cycle is carried into the next. Called
// from one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "collector/collector.h"
#include "collector/system_metrics.h"
#include "host/cpu.h"
#include "host/host_fs.h"
#include "host/meminfo.h"
#include "host/partitions.h"
#include "host/passwd.h"
#include "host/paths.h"
#include "host/platform.h"
#include "host/syscalls.h"

namespace rookvale::collector {

class SystemCollector : public Collector {
 public:
  // Seams for tests; the defaults are the real host.
  struct Options {
    std::shared_ptr<const host::Syscalls> syscalls;  // null: the kernel's calls
    host::CpuWait cpu_wait;                          // null: one second, cancellable
    std::optional<std::int64_t> cpu_count;           // null: the affinity set
  };

  // paths: the roots to read, HOST_* as start-up found them. The collector
  // reads through its own handle over them (see HostFs).
  explicit SystemCollector(host::HostPaths paths);
  SystemCollector(host::HostPaths paths, Options options);
  SystemCollector(host::HostFs fs, Options options);

  std::string Name() const override { return "system"; }
  Result<Metrics> Collect(const Context& ctx) override;

  // The snapshot itself, for callers that want the record.
  SystemMetrics Snapshot(const Context& ctx);

 private:
  // The sections of a snapshot, in payload order.
  CPUMetrics SampleCpu(const Context& ctx, const std::string* proc_stat);
  void FillMemory(const Result<host::VirtualMemory>& vm, MemoryMetrics& mem);
  void FillDisks(SystemMetrics& m);
  void FillNetwork(SystemMetrics& m);
  void FillTemperatures(SystemMetrics& m);

  // Its descriptors are kept between cycles on a real /proc.
  host::HostFs fs_;
  std::shared_ptr<const host::Syscalls> sys_;
  host::CpuWait cpu_wait_;
  std::int64_t cpu_count_;
  host::PlatformReader platform_;
  std::optional<bool> guest_;  // detected at the first snapshot
  host::PasswdCache passwd_;
  host::PartitionReader partitions_;
};

}  // namespace rookvale::collector
