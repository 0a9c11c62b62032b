// The "docker" collector: every cycle it lists all containers of the local
// Docker daemon, counts the running and the stopped ones, and reports each
// container's identity, state, restart count and, for running containers,
// one sample of CPU and memory use (two, a second apart, for a container
// it has no earlier sample of, so that CPU is always a rate over an
// interval; all such containers share one wait). A failed listing fails
// the cycle, and so does any request that got no answer within its time
// limit (the daemon is wedged, and asking it container after container
// would only wait longer); a sample or inspection the daemon refuses or
// garbles leaves that container's values at 0.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "collector/collector.h"
#include "docker/client.h"
#include "docker/types.h"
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

// The pause between a container's two samples when it has no earlier one
// to measure from; it ends early, with the context's error, when the
// context ends. Null stands for one second.
using SampleWait = std::function<Status(const Context& ctx)>;

class DockerCollector : public Collector {
 public:
  // A collector on a client whose daemon answered.
  explicit DockerCollector(std::unique_ptr<docker::Client> client, SampleWait wait = nullptr);

  // A collector for a daemon that did not answer at start-up (boot order,
  // socket activation, a restart). It tries to connect again in Ready, at
  // most once per cycle and not in the cycle right after start-up, which
  // the failed try stood for; until one succeeds it is not ready, quietly.
  static std::unique_ptr<DockerCollector> Retrying(std::string socket, SampleWait wait = nullptr);

  std::string Name() const override { return "docker"; }
  bool Ready(const Context& ctx) override;
  Result<Metrics> Collect(const Context& ctx) override;

 private:
  explicit DockerCollector(SampleWait wait);

  using CpuSamples = std::unordered_map<std::string, docker::CpuStats>;
  // A running container whose first sample spans no interval.
  struct Unmeasured {
    std::size_t index;  // in the object's container list
    std::string id;     // full ID
    docker::CpuStats first;
  };
  // One statistics sample of container id (short_id names it in errors);
  // nothing when the daemon refused it or its body does not decode. Fails
  // only when the request got no answer.
  Result<std::optional<docker::Stats>> ReadStats(const Context& ctx, const std::string& id,
                                                 const std::string& short_id);
  // Fills m's CPU and memory from one sample of container id and records
  // its CPU counters in next; a sample that spans no interval is added to
  // unmeasured instead of giving a rate.
  Status Sample(const Context& ctx, const std::string& id, ContainerMetric& m, CpuSamples& next,
                std::vector<Unmeasured>& unmeasured, std::size_t index);
  // Waits once, then samples every unmeasured container again, so that
  // their CPU too is a rate over the wait.
  Status SampleAgain(const Context& ctx, const std::vector<Unmeasured>& unmeasured,
                     DockerMetrics& metrics, CpuSamples& next);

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
};

// Creates the client for socket ("" for /var/run/docker.sock) and pings the
// daemon with a 5-second limit of its own. Errors: "creating docker client:
// ..." or "connecting to docker: ...".
Result<std::unique_ptr<DockerCollector>> NewDocker(const std::string& socket,
                                                   SampleWait wait = nullptr);

}  // namespace rookvale::collector
