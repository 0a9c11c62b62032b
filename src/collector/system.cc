/*
 * Takes one reading of the host per call: Snapshot runs the section readers one after another over
 * a shared file handle and syscall table, and Collect wraps the result. Some readings serve twice,
 * so the order counts: /proc/stat is read before the CPU sampling and feeds both it and the host
 * information, while boot time, total memory and the process listing are handed on to the process
 * pass at the end. A section that cannot be read does not stop the others.
 */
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
#include "host/temperatures.h"

namespace rookvale::collector {
namespace {

constexpr std::size_t kTopProcesses = 10;

}  // namespace

SystemCollector::SystemCollector(host::HostPaths paths)
    : SystemCollector(std::move(paths), Options{}) {}

SystemCollector::SystemCollector(host::HostPaths paths, Options options)
    : SystemCollector(host::HostFs(std::move(paths)), std::move(options)) {}

// The other constructors end up here, where unset options get their defaults. Members are
// initialised in the order the class declares them, so fs_ has to stay declared before platform_,
// which is built from it.
SystemCollector::SystemCollector(host::HostFs fs, Options options)
    : fs_(std::move(fs)),
      sys_(options.syscalls ? std::move(options.syscalls) : host::RealSyscalls()),
      cpu_wait_(options.cpu_wait ? std::move(options.cpu_wait)
                                 : host::WaitInterval(std::chrono::seconds(1))),
      // The payload always states at least one CPU.
      cpu_count_(options.cpu_count ? *options.cpu_count : host::AffinityCpuCount().value_or(1)),
      platform_(fs_) {}

Result<Metrics> SystemCollector::Collect(const Context& ctx) {
  return Metrics(std::make_shared<SystemMetrics>(Snapshot(ctx)));
}

SystemMetrics SystemCollector::Snapshot(const Context& ctx) {
  SystemMetrics m;

  // Must run before ReadHostInfo, which dereferences guest_; later snapshots reuse the first
  // answer.
  if (!guest_) guest_ = host::DetectContainerGuest(fs_, host::GuestProbe{fs_.paths().dockerenv});
  // One reading of /proc/stat gives the boot time and the first end of the
  // CPU sample.
  std::string proc_stat;
  const bool have_stat = fs_.ReadRecordInto(fs_.Proc("stat"), proc_stat).ok();
  auto info = host::ReadHostInfo(fs_, *sys_, *guest_, platform_, have_stat ? &proc_stat : nullptr);

  m.cpu = SampleCpu(ctx, have_stat ? &proc_stat : nullptr);
  auto vm = host::ReadVirtualMemory(fs_);
  FillMemory(vm, m.memory);
  FillDisks(m);
  FillNetwork(m);
  if (auto load = host::ReadLoadAverage(fs_, *sys_)) {
    m.load_average = LoadMetrics{load->load1, load->load5, load->load15};
  }
  FillTemperatures(m);

  // The host information also fails when /proc cannot be listed, as it
  // always has: an unreadable /proc leaves every host field empty rather
  // than half filled. The process pass lists it anyway, and that one listing
  // decides both.
  auto pids = host::ListProcesses(fs_);
  // Only the two strings are moved out of info; its boot time is still read further down.
  if (info && pids) {
    m.hostname = std::move(info->hostname);
    m.platform = std::move(info->platform);
    m.uptime = info->uptime;
  }
  // Without a listing there is nothing to rank, so the process list is present but empty. The file
  // handle's pass is ended on this path as well as on the normal one.
  if (!pids) {
    fs_.EndPass();
    m.processes.emplace();
    return m;
  }
  // This cycle's boot time and total memory serve the process pass too.
  host::ProcessReaderOptions options;
  options.guest = guest_;
  if (info) options.boot_time = info->boot_time;
  // A failed memory reading is passed on as its error, so the reader can tell it from a total of
  // 0.
  options.total_memory = vm ? Result<std::uint64_t>(vm->total) : Result<std::uint64_t>(vm.error());
  options.passwd = &passwd_;
  host::ProcessReader reader(fs_, std::move(options));
  m.processes = TopProcesses(reader, *pids, kTopProcesses);
  fs_.EndPass();
  return m;
}

// The total is the plain mean of the per-CPU figures: 10 and 30 give 40 / 2 = 20. When sampling
// fails, only the count is filled in.
CPUMetrics SystemCollector::SampleCpu(const Context& ctx, const std::string* proc_stat) {
  CPUMetrics cpu;
  cpu.count = cpu_count_;
  const std::vector<host::CpuTimes> first =
      proc_stat != nullptr ? host::ParseCpuTimes(*proc_stat) : std::vector<host::CpuTimes>{};
  if (auto usage = host::SampleCpuPercent(ctx, fs_, cpu_wait_, first)) {
    // An empty sample would divide by zero. The mean has to be taken before the list is moved into
    // the result below.
    if (!usage->empty()) {
      double sum = 0;
      for (double p : *usage) sum += p;
      cpu.total_percent = sum / static_cast<double>(usage->size());
    }
    cpu.usage_percent = std::move(*usage);
  }
  return cpu;
}

// Main memory and swap come from separate readings, so either can fail and leave just its own
// fields at their defaults.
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

// A mount whose usage cannot be read is skipped, and the disk list is created with the first one
// that can, so it stays null when none can. The I/O list is created as soon as its file is read,
// even with no devices in it.
void SystemCollector::FillDisks(SystemMetrics& m) {
  if (auto parts = partitions_.Read(fs_)) {
    for (const host::Partition& p : *parts) {
      auto usage = host::ReadFsUsage(*sys_, p.mountpoint);
      if (!usage) continue;
      if (!m.disk) m.disk.emplace();
      m.disk->push_back(DiskMetrics{p.mountpoint, p.device, p.fstype, usage->total, usage->used,
                                    usage->free, usage->used_percent});
    }
  }
  if (auto io = host::ReadDiskstats(fs_)) {
    // The map is keyed by device name, so this is already byte order.
    m.disk_io.emplace();
    for (const auto& [name, c] : *io) {
      m.disk_io->push_back(DiskIOMetrics{name, c.read_bytes, c.write_bytes, c.read_count,
                                         c.write_count, c.io_time_ms});
    }
  }
}

// Loopback is left out, and a host with no other interface keeps a null list. Names can be moved
// out because the counters are local to this call.
void SystemCollector::FillNetwork(SystemMetrics& m) {
  if (auto net = host::ReadNetDev(fs_)) {
    for (host::NetCounters& n : *net) {
      if (n.name == "lo") continue;
      if (!m.network) m.network.emplace();
      m.network->push_back(NetMetrics{std::move(n.name), n.bytes_sent, n.bytes_recv});
    }
  }
}

// Unlike the disk and network lists, this one is never null: a failed reading gives an empty list,
// and readings that came along with an error are dropped.
void SystemCollector::FillTemperatures(SystemMetrics& m) {
  host::TempReadings temps = host::ReadTemperatures(fs_);
  m.temperatures.emplace();
  if (!temps.error) {
    for (const host::TempReading& t : temps.readings) {
      m.temperatures->push_back(TempMetric{t.key, t.temperature, t.high, t.critical});
    }
  }
}

}  // namespace rookvale::collector
