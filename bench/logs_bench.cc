// The CPU of one log cycle with ten containers, three of them writing five
// lines each per cycle, against the fake Engine API on a Unix socket, the
// journal read from a directory of real journal files (when
// systemd-journal-remote is installed; an empty one otherwise). Counters,
// per cycle: "own_ms", user+system time of the collecting thread (the fake
// daemon's thread is left out: in the agent that is dockerd's work), and
// "children_ms", the programs the cycle starts (none any more).
//
// The old way, for comparison, measured by hand once before it was removed
// (the agent then started `docker ps`, one `docker logs` per container and
// `journalctl` each cycle): against a real dockerd (Debian docker.io
// 20.10.24, its docker command) with ten containers, three writing five
// lines a second, cap 100, interval 10 s, on a busy two-core machine, the
// agent's own CPU per cycle was 15.0 ms with logs on and 3.3 ms with them
// off, its children's 1175 ms. The new agent, same setting: 8.3 ms and
// 5.0 ms of its own, no children. "old_own_ms" and "old_children_ms" repeat
// the old log cycle's share (15.0 - 3.3, and 1175) beside the new figures.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "docker/fake_daemon.h"
#include "logs/collector.h"
#include "logs/fake_containers.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using rookvale::testing::FakeContainers;
using rookvale::testing::FakeDaemon;
using rookvale::testing::TempDir;

constexpr double kOldOwnMs = 11.7;
constexpr double kOldChildrenMs = 1175;

double Ms(const timeval& user, const timeval& sys) {
  return (user.tv_sec + sys.tv_sec) * 1e3 + (user.tv_usec + sys.tv_usec) / 1e3;
}
double ThreadMs() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return Ms(u.ru_utime, u.ru_stime);
}
double ChildrenMs() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return Ms(u.ru_utime, u.ru_stime);
}

// A few journal entries stamped after start, written as the journal daemon
// would.
void WriteJournal(const TempDir& dir, std::int64_t start_us) {
  const char* remote = "/lib/systemd/systemd-journal-remote";
  if (!std::filesystem::exists(remote)) return;
  std::string exported;
  for (int i = 1; i <= 20; ++i) {
    exported += "__REALTIME_TIMESTAMP=" + std::to_string(start_us + i) +
                "\n__MONOTONIC_TIMESTAMP=" + std::to_string(i) +
                "\n_BOOT_ID=0123456789abcdef0123456789abcdef\nPRIORITY=4\nMESSAGE=journal " +
                std::to_string(i) + "\n\n";
  }
  const std::string input = dir.Write("export", exported);
  (void)rookvale::RunCommand(rookvale::Context(),
                             {remote, {"--output=" + dir.Join("j/bench.journal"), input}});
}

void BM_LogCycleTenContainers(benchmark::State& state) {
  TempDir dir;
  FakeDaemon daemon(dir.Join("docker.sock"));
  FakeContainers containers(daemon);
  const auto start = std::chrono::system_clock::now();
  const std::int64_t start_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count();
  for (int i = 0; i < 10; ++i) {
    containers.Add({"c" + std::to_string(i), "svc" + std::to_string(i)});
  }
  std::filesystem::create_directories(dir.Join("j"));
  WriteJournal(dir, start_ns / 1000);

  rookvale::logs::LogSettings settings;
  settings.level_filter = rookvale::logs::LevelFilter::FromWord("info");
  rookvale::logs::LogCollector collector(settings, {dir.Join("j"), daemon.path()},
                                         [start] { return start; });
  std::int64_t stamp = start_ns;
  std::int64_t shipped = 0;
  double own = 0, children = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 3; ++i) {
      for (int n = 0; n < 5; ++n) {
        stamp += 1000;
        containers.Write("c" + std::to_string(i), stamp, "request served " + std::to_string(n));
      }
    }
    state.ResumeTiming();
    const double t0 = ThreadMs(), c0 = ChildrenMs();
    rookvale::logs::LogBatch batch = collector.CollectLogs(rookvale::Context());
    collector.Commit();
    own += ThreadMs() - t0;
    children += ChildrenMs() - c0;
    shipped += static_cast<std::int64_t>(batch.entries.size());
  }
  const double cycles = static_cast<double>(state.iterations());
  state.counters["own_ms"] = own / cycles;
  state.counters["children_ms"] = children / cycles;
  state.counters["lines"] = static_cast<double>(shipped) / cycles;
  state.counters["old_own_ms"] = kOldOwnMs;
  state.counters["old_children_ms"] = kOldChildrenMs;
}
BENCHMARK(BM_LogCycleTenContainers)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
