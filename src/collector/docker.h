// The "docker" collector: every cycle it lists all containers of the local
// Docker daemon, counts the running and the stopped ones, and reports each
// container's identity, state, restart count and, for running containers,
// one sample of CPU and memory use (two, a second apart, for a container
// it has no earlier sample of, so that CPU is always a rate over an
// interval; all such containers share one wait).
//
// The daemon is asked for the listing and each container's inspection
// (restart count, first process). The samples come from the container's
// control group files when the agent can see them (see host/cgroup.h),
// with the daemon's own formulas; where it cannot, from the daemon's
// statistics requests, which each wait for the daemon's next one-second
// tick, so they are made side by side (at most kStatsInFlight at once)
// and the cycle waits about once, not once per container.
//
// A failed listing fails the cycle, and so does any request that got no
// answer within its time limit (the daemon is wedged, and asking it again
// would only wait longer); a sample or inspection the daemon refuses or
// garbles leaves that container's values at 0.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "collector/collector.h"
#include "docker/client.h"
#include "docker/types.h"
#include "host/cgroup.h"
#include "host/cpu.h"
#include "host/host_fs.h"
#include "host/paths.h"
#include "support/context.h"
#include "support/json_writer.h"
#include "support/result.h"

namespace rookvale::collector {

// One container.
struct ContainerMetric : JsonMarshaler {
  std::string id;    // the first 12 characters of the full ID
  std::string name;  // the first name less one leading "/"
  std::string image;
  std::string state;
  std::string status;
  std::int64_t restart_count = 0;
  double cpu_percent = 0;          // 100 is one CPU fully used
  std::uint64_t memory_usage = 0;  // bytes, inactive file pages not counted
  std::uint64_t memory_limit = 0;  // bytes
  double memory_percent = 0;

  void WriteJson(JsonWriter& w) const override;
};

struct DockerMetrics : JsonMarshaler {
  std::int64_t running = 0;
  std::int64_t stopped = 0;
  std::int64_t total = 0;
  // Null when the daemon lists no containers.
  std::optional<std::vector<ContainerMetric>> containers;

  void WriteJson(JsonWriter& w) const override;
};

// The CPU use of one sample in percent of one CPU. usable_cpus stands in
// when the sample states neither online_cpus nor per-CPU counters.
double CpuPercent(const docker::Stats& stats, unsigned usable_cpus);
// Whether stats spans an interval: the answer brings its previous sample
// (a one-shot answer's precpu_stats is all zero), or `remembered`, the
// container's CPU counters from an earlier sample, can stand in for it
// (its counters did not go back, as they do when the container restarts).
// Without one, the formula would divide the container's CPU time since it
// started by the host's since boot.
bool SpansInterval(const docker::Stats& stats, const docker::CpuStats* remembered);
// The CPU use over the interval SpansInterval found; without one it is
// CpuPercent of the answer alone.
double CpuPercentSince(const docker::Stats& stats, const docker::CpuStats* remembered,
                       unsigned usable_cpus);
// Fills the four memory fields of m from one sample.
void FillMemory(const docker::MemoryStats& memory, ContainerMetric& m);

// Statistics requests in flight at once when the control group files cannot
// be read: enough that a host's containers are usually all asked within one
// tick of the daemon, few enough to bound the connections and threads.
inline constexpr std::size_t kStatsInFlight = 32;

// The pause between a container's two samples when it has no earlier one
// to measure from; it ends early, with the context's error, when the
// context ends. Null stands for one second.
using SampleWait = std::function<Status(const Context& ctx)>;

class DockerCollector : public Collector {
 public:
  // A collector on a client whose daemon answered. With host, containers'
  // control group files are looked for below its roots; without, every
  // sample is asked of the daemon.
  explicit DockerCollector(std::unique_ptr<docker::Client> client, SampleWait wait = nullptr,
                           std::optional<host::HostPaths> host = std::nullopt);

  // A collector for a daemon that did not answer at start-up (boot order,
  // socket activation, a restart). It tries to connect again in Ready, at
  // most once per cycle and not in the cycle right after start-up, which
  // the failed try stood for; until one succeeds it is not ready, quietly.
  static std::unique_ptr<DockerCollector> Retrying(
      std::string socket, SampleWait wait = nullptr,
      std::optional<host::HostPaths> host = std::nullopt);

  ~DockerCollector() override;

  std::string Name() const override { return "docker"; }
  // When the previous cycle had to ask the daemon for samples, asks it
  // again for those containers at once, so that the daemon's tick passes
  // while the collectors before this one work.
  void Begin(const Context& ctx) override;
  bool Ready(const Context& ctx) override;
  Result<Metrics> Collect(const Context& ctx) override;

 private:
  DockerCollector(SampleWait wait, std::optional<host::HostPaths> host);

  using CpuSamples = std::unordered_map<std::string, docker::CpuStats>;
  // A running container to sample.
  struct Target {
    std::size_t index;  // in the object's container list
    std::string id;     // full ID
    std::int64_t pid;   // its first process, 0 when not known
  };
  // A sample of a target; nothing when it could not be had (the values
  // stay at 0). Fails only when a request got no answer.
  using Sample = std::optional<docker::Stats>;
  // One sample of each target, in their order; machine_memory (bytes, 0
  // when unknown) caps the limits read from control groups.
  Result<std::vector<Sample>> SampleAll(const Context& ctx, const std::vector<Target>& targets,
                                        std::uint64_t machine_memory);
  // From the control group files; nothing when they cannot be found or read.
  Sample ReadCgroup(const Target& t, const host::HostCpuTime& host_cpu,
                    std::uint64_t machine_memory);
  // From the daemon, side by side, on client and on clients of their own;
  // results in the order of ids. Errors name the container by its short ID.
  static std::vector<Result<Sample>> AskDaemon(const Context& ctx, docker::Client& client,
                                               const std::vector<std::string>& ids);
  // Ends the requests Begin started and keeps their answers.
  void EndEarlyRequests();

  // Null until connected.
  std::unique_ptr<docker::Client> client_;
  SampleWait wait_;
  // What Retrying was given: where to try again.
  std::string socket_;
  bool skip_next_try_ = false;
  // Each running container's CPU counters from the latest sample, by full
  // ID. Rebuilt every cycle from the listing, so containers that went away
  // are forgotten.
  CpuSamples cpu_samples_;
  // Null when samples come from the daemon alone.
  std::unique_ptr<host::HostFs> host_;
  // The control group found for each running container, by full ID;
  // rebuilt every cycle like cpu_samples_.
  std::unordered_map<std::string, host::CgroupDirs> cgroups_;
  // The containers the daemon was asked about in the latest cycle, by full
  // ID, and the requests Begin started for them.
  std::vector<std::string> asked_daemon_;
  std::thread early_;
  // What early_ asks about, in the order of its answers.
  std::vector<std::string> early_ids_;
  std::vector<Result<Sample>> early_answers_;
  // The answers of early_, by full ID, for this cycle's Collect.
  std::unordered_map<std::string, Result<Sample>> early_by_id_;
};

// Creates the client for socket ("" for /var/run/docker.sock) and pings the
// daemon with a 5-second limit of its own. Errors: "creating docker client:
// ..." or "connecting to docker: ...".
Result<std::unique_ptr<DockerCollector>> NewDocker(
    const std::string& socket, SampleWait wait = nullptr,
    std::optional<host::HostPaths> host = std::nullopt);

}  // namespace rookvale::collector
