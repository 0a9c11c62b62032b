#include "collector/system.h"

#include "host/affinity.h"
#include "host/diskstats.h"
#include "host/host_info.h"
#include "host/loadavg.h"
#include "host/meminfo.h"
#include "host/net_dev.h"
#include "host/partitions.h"
#include "host/process_boot_time.h"
#include "host/process_list.h"
#include "host/process_reader.h"
#include "host/read_file.h"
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
      cpu_count_(options.cpu_count ? *options.cpu_count : AffinityCpuCount()),
      platform_(paths_),
      partitions_(paths_) {
  if (host::ProcFileCache::Suits(paths_.proc)) {
    proc_files_.emplace(host::ProcFileCache::DefaultLimit());
  }
}

Result<Metrics> SystemCollector::Collect(const Context& ctx) {
  return Metrics(std::make_shared<SystemMetrics>(Snapshot(ctx)));
}

SystemMetrics SystemCollector::Snapshot(const Context& ctx) {
  SystemMetrics m;

  if (!guest_) guest_ = host::DetectContainerGuest(paths_, host::GuestProbe{paths_.dockerenv});
  // The host information also fails when /proc cannot be listed; the process
  // pass lists it anyway, and that one listing decides both.
  // One reading of /proc/stat gives the boot time and the first end of the
  // CPU sample.
  host::ProcFileCache* files = Files();
  std::string proc_stat;
  const bool have_stat = host::ReadProcText(files, paths_.Proc("stat"), proc_stat).ok();
  host::HostInfoSources sources;
  sources.platform = &platform_;
  sources.guest = guest_;
  sources.proc_stat = have_stat ? &proc_stat : nullptr;
  sources.count_processes = false;
  sources.files = files;
  auto info = host::ReadHostInfo(paths_, *sys_, sources);

  m.cpu = SampleCpu(ctx, have_stat ? &proc_stat : nullptr);
  auto vm = host::ReadVirtualMemory(paths_, files);
  FillMemory(vm, m.memory);
  FillDisks(m);
  FillNetwork(m);
  if (auto load = host::ReadLoadAverage(paths_, *sys_, files)) {
    m.load_average = LoadMetrics{load->load1, load->load5, load->load15};
  }
  FillTemperatures(m);

  auto pids = host::ListProcesses(paths_, files);
  if (info && pids) {
    m.hostname = std::move(info->hostname);
    m.platform = std::move(info->platform);
    m.uptime = info->uptime;
  }
  if (!pids) {
    if (files != nullptr) files->EndPass();
    m.processes.emplace();
    return m;
  }
  // This cycle's boot time and total memory serve the process pass too.
  host::ProcessReaderOptions options;
  options.guest = guest_;
  if (info) options.boot_time = info->boot_time;
  options.total_memory = vm ? Result<std::uint64_t>(vm->total) : Result<std::uint64_t>(vm.error());
  options.files = files;
  options.passwd = &passwd_;
  // The kept descriptors are there exactly when the root is procfs.
  options.procfs = proc_files_.has_value();
  host::ProcessReader reader(paths_, std::move(options));
  m.processes = TopProcesses(reader, *pids, kTopProcesses);
  if (files != nullptr) files->EndPass();
  return m;
}

CPUMetrics SystemCollector::SampleCpu(const Context& ctx, const std::string* proc_stat) {
  CPUMetrics cpu;
  cpu.count = cpu_count_;
  const std::vector<host::CpuTimes> first =
      proc_stat != nullptr ? host::ParseCpuTimes(*proc_stat) : std::vector<host::CpuTimes>{};
  if (auto usage = host::SampleCpuPercent(ctx, paths_, cpu_wait_, first, Files())) {
    if (!usage->empty()) {
      double sum = 0;
      for (double p : *usage) sum += p;
      cpu.total_percent = sum / static_cast<double>(usage->size());
    }
    cpu.usage_percent = std::move(*usage);
  }
  return cpu;
}

void SystemCollector::FillMemory(const Result<host::VirtualMemory>& vm, MemoryMetrics& mem) {
  if (vm) {
    mem.total_bytes = vm->total;
    mem.used_bytes = vm->used;
    mem.available_bytes = vm->available;
    mem.used_percent = vm->used_percent;
  }
  if (auto swap = host::ReadSwapMemory(*sys_)) {
    mem.swap_total_bytes = swap->total;
    mem.swap_used_bytes = swap->used;
  }
}

void SystemCollector::FillDisks(SystemMetrics& m) {
  host::ProcFileCache* files = Files();
  if (auto parts = partitions_.Read(files)) {
    for (const host::Partition& p : *parts) {
      auto usage = host::ReadFsUsage(*sys_, p.mountpoint);
      if (!usage) continue;
      if (!m.disk) m.disk.emplace();
      m.disk->push_back(DiskMetrics{p.mountpoint, p.device, p.fstype, usage->total, usage->used,
                                    usage->free, usage->used_percent});
    }
  }
  if (auto io = host::ReadDiskstats(paths_, files)) {
    // The map is keyed by device name, so this is already byte order.
    m.disk_io.emplace();
    for (const auto& [name, c] : *io) {
      m.disk_io->push_back(DiskIOMetrics{name, c.read_bytes, c.write_bytes, c.read_count,
                                         c.write_count, c.io_time_ms});
    }
  }
}

void SystemCollector::FillNetwork(SystemMetrics& m) {
  if (auto net = host::ReadNetDev(paths_, Files())) {
    for (host::NetCounters& n : *net) {
      if (n.name == "lo") continue;
      if (!m.network) m.network.emplace();
      m.network->push_back(NetMetrics{std::move(n.name), n.bytes_sent, n.bytes_recv});
    }
  }
}

void SystemCollector::FillTemperatures(SystemMetrics& m) {
  host::TempReadings temps = host::ReadTemperatures(paths_, Files());
  m.temperatures.emplace();
  if (!temps.error) {
    for (const host::TempReading& t : temps.readings) {
      m.temperatures->push_back(TempMetric{t.key, t.temperature, t.high, t.critical});
    }
  }
}

}  // namespace rookvale::collector
