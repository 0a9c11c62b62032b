// Cost of the process pass, which every metrics cycle makes over the whole
// process table: over generated /proc trees of 100, 1,000 and 5,000
// processes (beside the bare reads of the same files), over this machine's
// own /proc, and (for scale) one whole "system" collection with the
// one-second CPU wait left out.
//
// The per_process counter is the time of one pass divided by the number of
// processes in it.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "collector/processes.h"
#include "collector/system.h"
#include "host/host_fs.h"
#include "host/process_list.h"
#include "host/read_file.h"
#include "support/context.h"

namespace {

namespace fs = std::filesystem;
using rookvale::host::HostPaths;

void WriteFile(const fs::path& p, const std::string& content) {
  std::ofstream(p, std::ios::binary) << content;
}

// The status file as a 6.x kernel writes it, about 1.4 KiB.
std::string StatusText(int pid, const std::string& name, int uid) {
  return fmt::format(
      "Name:\t{0}\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t{1}\nNgid:\t0\nPid:\t{1}\n"
      "PPid:\t1\nTracerPid:\t0\nUid:\t{2}\t{2}\t{2}\t{2}\nGid:\t{2}\t{2}\t{2}\t{2}\n"
      "FDSize:\t64\nGroups:\t \nNStgid:\t{1}\nNSpid:\t{1}\nNSpgid:\t{1}\nNSsid:\t{1}\n"
      "Kthread:\t0\nVmPeak:\t   12000 kB\nVmSize:\t   11000 kB\nVmLck:\t       0 kB\n"
      "VmPin:\t       0 kB\nVmHWM:\t   10240 kB\nVmRSS:\t   10240 kB\nRssAnon:\t     112 kB\n"
      "RssFile:\t    1632 kB\nRssShmem:\t       0 kB\nVmData:\t     360 kB\n"
      "VmStk:\t     132 kB\nVmExe:\t      20 kB\nVmLib:\t    1528 kB\nVmPTE:\t      48 kB\n"
      "VmSwap:\t       0 kB\nHugetlbPages:\t       0 kB\nCoreDumping:\t0\nTHP_enabled:\t1\n"
      "untag_mask:\t0xffffffffffffffff\nThreads:\t1\nSigQ:\t0/63535\n"
      "SigPnd:\t0000000000000000\nShdPnd:\t0000000000000000\nSigBlk:\t0000000000000000\n"
      "SigIgn:\t0000000000001000\nSigCgt:\t0000000180004a02\nCapInh:\t0000000000000000\n"
      "CapPrm:\t000001ffffffffff\nCapEff:\t000001ffffffffff\nCapBnd:\t000001ffffffffff\n"
      "CapAmb:\t0000000000000000\nNoNewPrivs:\t0\nSeccomp:\t0\nSeccomp_filters:\t0\n"
      "Cpus_allowed:\tf\nCpus_allowed_list:\t0-3\nMems_allowed:\t00000001\n"
      "Mems_allowed_list:\t0\nvoluntary_ctxt_switches:\t120\nnonvoluntary_ctxt_switches:\t7\n",
      name, pid, uid);
}

// A /proc tree of n processes (plus stat, uptime and meminfo) and a passwd
// file in a temporary directory.
class FixtureTree {
 public:
  explicit FixtureTree(int n) {
    std::string tmpl = (fs::temp_directory_path() / "rookvale-bench-XXXXXX").string();
    root_ = mkdtemp(tmpl.data());
    const fs::path proc = root_ / "proc";
    fs::create_directories(proc);
    WriteFile(proc / "stat", "cpu  1 2 3 4 5 6 7 0 0 0\nbtime 1700000000\nprocesses 9\n");
    WriteFile(proc / "uptime", "500.25 900.10\n");
    WriteFile(proc / "meminfo",
              "MemTotal:       16384000 kB\nMemFree:         8000000 kB\n"
              "MemAvailable:   12000000 kB\nBuffers:          200000 kB\n"
              "Cached:          3000000 kB\nSReclaimable:     300000 kB\n"
              "Active(file):    1500000 kB\nInactive(file):  1000000 kB\n");
    std::string passwd = "root:x:0:0:root:/root:/bin/bash\n";
    for (int u = 1; u < 40; ++u) {
      passwd += fmt::format("user{0}:x:{0}:{0}::/home/user{0}:/bin/sh\n", 1000 + u);
    }
    WriteFile(root_ / "passwd", passwd);
    for (int pid = 1; pid <= n; ++pid) {
      const fs::path d = proc / std::to_string(pid);
      fs::create_directory(d);
      // Every 50th name is 15 bytes long, so that its status and command
      // line are read as on a real host with long names.
      const bool long_name = pid % 50 == 0;
      const std::string name = long_name ? "long-named-daem" : fmt::format("proc{}", pid % 97);
      const int uid = pid % 3 == 0 ? 0 : 1000 + pid % 40;
      WriteFile(d / "comm", name + "\n");
      WriteFile(d / "status", StatusText(pid, name, uid));
      WriteFile(d / "stat",
                fmt::format("{0} ({1}) S 1 {0} {0} 0 -1 4194560 1200 0 3 0 {2} {3} 0 0 20 0 1 0 "
                            "{4} 11264000 2560 18446744073709551615 1 1 0 0 0 0 0 4096 17922 0 "
                            "0 0 17 0 0 0 {5} 0 0 0 0 0 0 0 0 0 0\n",
                            pid, name, pid * 7 % 10000, pid * 3 % 5000, pid * 11 % 50000, pid % 5));
      WriteFile(d / "statm", fmt::format("2816 {} 400 5 0 300 0\n", 100 + pid % 2000));
      WriteFile(d / "cmdline", std::string(long_name ? "/usr/sbin/long-named-daemon" : "/bin/x") +
                                   std::string("\0--flag\0", 8));
    }
  }
  ~FixtureTree() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  HostPaths Paths() const {
    HostPaths p;
    p.proc = (root_ / "proc").string();
    p.passwd = (root_ / "passwd").string();
    p.dockerenv = (root_ / "no-dockerenv").string();
    return p;
  }

 private:
  fs::path root_;
};

// One tree per size, shared by the benchmarks and removed at exit.
const FixtureTree& TreeOf(int n) {
  static std::map<int, std::unique_ptr<FixtureTree>> trees;
  auto& tree = trees[n];
  if (!tree) tree = std::make_unique<FixtureTree>(n);
  return *tree;
}

// One pass as the system collector makes it.
std::optional<std::vector<rookvale::collector::ProcessMetric>> Top(rookvale::host::HostFs& fs) {
  rookvale::host::ProcessReader reader(fs);
  auto pids = reader.List();
  if (!pids) return std::nullopt;
  return rookvale::collector::TopProcesses(reader, *pids, 10);
}

void BM_ProcessPass(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  rookvale::host::HostFs fs(TreeOf(n).Paths());
  for (auto _ : state) {
    auto top = Top(fs);
    benchmark::DoNotOptimize(top);
  }
  state.counters["per_process"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}
BENCHMARK(BM_ProcessPass)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

// The floor: the same tree's stat files (the one read every process needs;
// the others are read for the busiest alone) opened, read to the end and
// closed, and nothing else.
void BM_ReadsOnly(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const HostPaths paths = TreeOf(n).Paths();
  std::string buf;
  for (auto _ : state) {
    for (int pid = 1; pid <= n; ++pid) {
      auto st =
          rookvale::host::ReadProcFileInto(paths.proc + "/" + std::to_string(pid) + "/stat", buf);
      benchmark::DoNotOptimize(st);
    }
  }
  state.counters["per_process"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReadsOnly)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

// This machine's own /proc: the kernel formats every file on demand, which
// costs more than reading a plain file. Each file is opened per read here
// (no kept descriptors), but the busiest are read as on procfs.
void BM_ProcessPassHostProc(benchmark::State& state) {
  const HostPaths paths = HostPaths::FromEnvironment();
  rookvale::host::HostFs fs(paths, rookvale::host::HostFs::IsProcfs(paths.proc), /*keep=*/0);
  auto pids = rookvale::host::ListProcesses(fs);
  const double n = pids.ok() ? static_cast<double>(pids->size()) : 1;
  for (auto _ : state) {
    auto top = Top(fs);
    benchmark::DoNotOptimize(top);
  }
  state.counters["processes"] = n;
  state.counters["per_process"] = benchmark::Counter(
      n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ProcessPassHostProc)->Unit(benchmark::kMillisecond);

// One whole Collect on this machine with the CPU sample's wait replaced by
// nothing: what a cycle costs beyond that one second.
void BM_SystemCollectNoCpuWait(benchmark::State& state) {
  rookvale::collector::SystemCollector::Options o;
  o.cpu_wait = [](const rookvale::Context&) { return rookvale::Ok(); };
  rookvale::collector::SystemCollector c(HostPaths::FromEnvironment(), o);
  const rookvale::Context ctx;
  for (auto _ : state) {
    auto m = c.Collect(ctx);
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_SystemCollectNoCpuWait)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
