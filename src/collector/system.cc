#include "collector/system.h"

#include "host/affinity.h"
#include "host/diskstats.h"
#include "host/host_info.h"
#include "host/loadavg.h"
#include "host/meminfo.h"
#include "host/net_dev.h"
#include "host/partitions.h"
#include "host/temperatures.h"

namespace rookvale::collector {
namespace {

constexpr std::size_t kTopProcesses = 10;

}  // namespace

std::int64_t AffinityCpuCount() {
  // The payload always states at least one CPU.
  return host::AffinityCpuCount().value_or(1);
}

SystemCollector::SystemCollector(host::HostPaths paths)
    : SystemCollector(std::move(paths), Options{}) {}

SystemCollector::SystemCollector(host::HostPaths paths, Options options)
    : paths_(std::move(paths)),
      sys_(options.syscalls ? std::move(options.syscalls) : host::RealSyscalls()),
      cpu_wait_(options.cpu_wait ? std::move(options.cpu_wait)
                                 : host::WaitInterval(std::chrono::seconds(1))),
      cpu_count_(options.cpu_count ? *options.cpu_count : AffinityCpuCount()) {}

Result<Metrics> SystemCollector::Collect(const Context& ctx) {
  return Metrics(std::make_shared<SystemMetrics>(Snapshot(ctx)));
}

SystemMetrics SystemCollector::Snapshot(const Context& ctx) const {
  SystemMetrics m;

  if (auto info = host::ReadHostInfo(paths_, *sys_)) {
    m.hostname = std::move(info->hostname);
    m.platform = std::move(info->platform);
    m.uptime = info->uptime;
  }

  m.cpu.count = cpu_count_;
  if (auto usage = host::SampleCpuPercent(ctx, paths_, cpu_wait_)) {
    if (!usage->empty()) {
      double sum = 0;
      for (double p : *usage) sum += p;
      m.cpu.total_percent = sum / static_cast<double>(usage->size());
    }
    m.cpu.usage_percent = std::move(*usage);
  }

  if (auto vm = host::ReadVirtualMemory(paths_)) {
    m.memory.total_bytes = vm->total;
    m.memory.used_bytes = vm->used;
    m.memory.available_bytes = vm->available;
    m.memory.used_percent = vm->used_percent;
  }
  if (auto swap = host::ReadSwapMemory(*sys_)) {
    m.memory.swap_total_bytes = swap->total;
    m.memory.swap_used_bytes = swap->used;
  }

  if (auto parts = host::ReadPartitions(paths_)) {
    for (const host::Partition& p : *parts) {
      auto usage = host::ReadFsUsage(*sys_, p.mountpoint);
      if (!usage) continue;
      if (!m.disk) m.disk.emplace();
      m.disk->push_back(DiskMetrics{p.mountpoint, p.device, p.fstype, usage->total, usage->used,
                                    usage->free, usage->used_percent});
    }
  }

  if (auto io = host::ReadDiskstats(paths_)) {
    // The map is keyed by device name, so this is already byte order.
    m.disk_io.emplace();
    for (const auto& [name, c] : *io) {
      m.disk_io->push_back(DiskIOMetrics{name, c.read_bytes, c.write_bytes, c.read_count,
                                         c.write_count, c.io_time_ms});
    }
  }

  if (auto net = host::ReadNetDev(paths_)) {
    for (host::NetCounters& n : *net) {
      if (n.name == "lo") continue;
      if (!m.network) m.network.emplace();
      m.network->push_back(NetMetrics{std::move(n.name), n.bytes_sent, n.bytes_recv});
    }
  }

  if (auto load = host::ReadLoadAverage(paths_, *sys_)) {
    m.load_average = LoadMetrics{load->load1, load->load5, load->load15};
  }

  host::TempReadings temps = host::ReadTemperatures(paths_);
  m.temperatures.emplace();
  if (!temps.error) {
    for (const host::TempReading& t : temps.readings) {
      m.temperatures->push_back(TempMetric{t.key, t.temperature, t.high, t.critical});
    }
  }

  m.processes = CollectTopProcesses(paths_, kTopProcesses);
  return m;
}

}  // namespace rookvale::collector
