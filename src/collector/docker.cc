#include "collector/docker.h"

#include <chrono>
#include <thread>
#include <utility>

#include "host/affinity.h"

namespace rookvale::collector {
namespace {

constexpr auto kPingTimeout = std::chrono::seconds(5);
constexpr std::size_t kShortIdLength = 12;
// Like the host CPU's window: long enough that a container's counters move
// well past their resolution, short enough for one cycle.
constexpr auto kSampleGap = std::chrono::seconds(1);

// A request that ended without an answer in time, or by the end of the
// cycle's context, as opposed to one the daemon refused.
bool GotNoAnswer(const Error& e) { return e.IsDeadlineExceeded() || e.IsCanceled(); }

// An unsigned counter's growth; a counter that went back counts as none.
double Delta(std::uint64_t current, std::uint64_t previous) {
  return previous > current ? 0.0 : static_cast<double>(current - previous);
}

// The CPUs a container's percentage is scaled by. When the affinity set
// cannot be read, the CPUs online stand in, and 0 (not known) leaves the
// percentage at 0 rather than scaling it by a guess; the system collector
// falls back to 1 instead because its payload always states a CPU count.
unsigned UsableCpus() {
  return host::AffinityCpuCount().value_or(std::thread::hardware_concurrency());
}

}  // namespace

void ContainerMetric::WriteJson(JsonWriter& w) const {
  w.BeginObject();
  WriteJsonField(w, "id", id);
  WriteJsonField(w, "name", name);
  WriteJsonField(w, "image", image);
  WriteJsonField(w, "state", state);
  WriteJsonField(w, "status", status);
  WriteJsonField(w, "restart_count", restart_count);
  WriteJsonField(w, "cpu_percent", cpu_percent);
  WriteJsonField(w, "memory_usage_bytes", memory_usage);
  WriteJsonField(w, "memory_limit_bytes", memory_limit);
  WriteJsonField(w, "memory_percent", memory_percent);
  w.EndObject();
}

void DockerMetrics::WriteJson(JsonWriter& w) const {
  w.BeginObject();
  WriteJsonField(w, "running", running);
  WriteJsonField(w, "stopped", stopped);
  WriteJsonField(w, "total", total);
  WriteJsonField(w, "containers", containers);
  w.EndObject();
}

double CpuPercent(const docker::Stats& stats, unsigned usable_cpus) {
  const double cpu_delta = Delta(stats.cpu_stats.total_usage, stats.precpu_stats.total_usage);
  const double system_delta =
      Delta(stats.cpu_stats.system_cpu_usage, stats.precpu_stats.system_cpu_usage);
  if (cpu_delta <= 0 || system_delta <= 0) return 0;
  double cpus = stats.cpu_stats.online_cpus;
  if (cpus == 0) cpus = static_cast<double>(stats.cpu_stats.percpu_count);
  if (cpus == 0) cpus = usable_cpus;
  if (cpus == 0) return 0;
  return (cpu_delta / system_delta) * cpus * 100.0;
}

bool SpansInterval(const docker::Stats& stats, const docker::CpuStats* remembered) {
  // The host's CPU time since boot is never 0 in a real sample.
  if (stats.precpu_stats.system_cpu_usage != 0) return true;
  return remembered != nullptr && remembered->system_cpu_usage < stats.cpu_stats.system_cpu_usage &&
         remembered->total_usage <= stats.cpu_stats.total_usage;
}

double CpuPercentSince(const docker::Stats& stats, const docker::CpuStats* remembered,
                       unsigned usable_cpus) {
  if (stats.precpu_stats.system_cpu_usage != 0 || !SpansInterval(stats, remembered)) {
    return CpuPercent(stats, usable_cpus);
  }
  docker::Stats over_interval = stats;
  over_interval.precpu_stats = *remembered;
  return CpuPercent(over_interval, usable_cpus);
}

void FillMemory(const docker::MemoryStats& memory, ContainerMetric& m) {
  // Only the inactive file pages are left out, as the Docker CLI does: they
  // are what the kernel reclaims first. cgroup v1's `cache` also holds
  // tmpfs and /dev/shm pages, which cannot be reclaimed and count against
  // the limit, so subtracting it hid a container about to be killed. The
  // hierarchical v1 figure comes first, then v2's (v1 also has an
  // `inactive_file` of the group alone); `cache` only for daemons that give
  // neither.
  const std::uint64_t reclaimable =
      memory.total_inactive_file.value_or(memory.inactive_file.value_or(memory.cache.value_or(0)));
  m.memory_usage = reclaimable > memory.usage ? memory.usage : memory.usage - reclaimable;
  m.memory_limit = memory.limit;
  m.memory_percent = 0;
  if (m.memory_limit != 0) {
    m.memory_percent =
        static_cast<double>(m.memory_usage) / static_cast<double>(m.memory_limit) * 100.0;
  }
}

Result<std::optional<docker::Stats>> DockerCollector::ReadStats(const Context& ctx,
                                                                const std::string& id,
                                                                const std::string& short_id) {
  auto body = client_->ContainerStatsOneShot(ctx, id);
  if (!body) {
    if (GotNoAnswer(body.error()))
      return Wrapf(body.error(), "reading statistics of container {}", short_id);
    // Refused: the values stay at 0 by design, and the container is still
    // reported.
    return std::optional<docker::Stats>();
  }
  auto stats = docker::ParseStats(*body);
  if (!stats) return std::optional<docker::Stats>();
  return std::optional<docker::Stats>(std::move(*stats));
}

Status DockerCollector::Sample(const Context& ctx, const std::string& id, ContainerMetric& m,
                               CpuSamples& next, std::vector<Unmeasured>& unmeasured,
                               std::size_t index) {
  const auto remembered = cpu_samples_.find(id);
  const docker::CpuStats* previous =
      remembered == cpu_samples_.end() ? nullptr : &remembered->second;
  // Without a new sample the older one still spans a valid interval.
  if (previous != nullptr) next.insert_or_assign(id, *previous);
  auto stats = ReadStats(ctx, id, m.id);
  if (!stats) return stats.error();
  if (!*stats) return Ok();
  const docker::Stats& sample = **stats;
  // The figure since the container started stands only if the second
  // sample does not come.
  m.cpu_percent = CpuPercentSince(sample, previous, UsableCpus());
  if (!SpansInterval(sample, previous)) unmeasured.push_back({index, id, sample.cpu_stats});
  FillMemory(sample.memory_stats, m);
  next.insert_or_assign(id, sample.cpu_stats);
  return Ok();
}

Status DockerCollector::SampleAgain(const Context& ctx, const std::vector<Unmeasured>& unmeasured,
                                    DockerMetrics& metrics, CpuSamples& next) {
  if (Status s = wait_(ctx); !s) return s;
  for (const Unmeasured& u : unmeasured) {
    ContainerMetric& m = (*metrics.containers)[u.index];
    auto stats = ReadStats(ctx, u.id, m.id);
    if (!stats) return stats.error();
    if (!*stats) continue;
    const docker::Stats& sample = **stats;
    if (!SpansInterval(sample, &u.first)) continue;
    m.cpu_percent = CpuPercentSince(sample, &u.first, UsableCpus());
    FillMemory(sample.memory_stats, m);
    next.insert_or_assign(u.id, sample.cpu_stats);
  }
  return Ok();
}

Result<Metrics> DockerCollector::Collect(const Context& ctx) {
  if (!client_) return Error("not connected to docker");
  auto list = client_->ContainerList(ctx);
  if (!list) return Wrap(list.error(), "listing containers");

  auto metrics = std::make_shared<DockerMetrics>();
  CpuSamples cpu_samples;
  std::vector<Unmeasured> unmeasured;
  metrics->total = static_cast<std::int64_t>(list->size());
  for (const docker::ContainerSummary& c : *list) {
    ContainerMetric m;
    m.id = c.id.substr(0, kShortIdLength);
    if (!c.names.empty()) {
      std::string_view name = c.names.front();
      if (!name.empty() && name.front() == '/') name.remove_prefix(1);
      m.name = std::string(name);
    }
    m.image = c.image;
    m.state = c.state;
    m.status = c.status;

    const std::size_t index = metrics->containers ? metrics->containers->size() : 0;
    if (c.state == "running") {
      ++metrics->running;
      if (Status s = Sample(ctx, c.id, m, cpu_samples, unmeasured, index); !s) return s.error();
    } else {
      ++metrics->stopped;
    }

    auto details = client_->ContainerInspect(ctx, c.id);
    if (details) {
      m.restart_count = details->restart_count;
    } else if (GotNoAnswer(details.error())) {
      return Wrapf(details.error(), "inspecting container {}", m.id);
    }
    if (!metrics->containers) metrics->containers.emplace();
    metrics->containers->push_back(std::move(m));
  }
  if (!unmeasured.empty()) {
    if (Status s = SampleAgain(ctx, unmeasured, *metrics, cpu_samples); !s) return s.error();
  }
  cpu_samples_ = std::move(cpu_samples);
  return Metrics(std::move(metrics));
}

namespace {

// A client for socket whose daemon answered a ping within the limit, bound
// also by ctx.
Result<std::unique_ptr<docker::Client>> Connect(const Context& ctx, const std::string& socket) {
  auto client = docker::Client::New(socket);
  if (!client) return Wrap(client.error(), "creating docker client");
  Context ping_ctx = Context::WithTimeout(ctx, kPingTimeout);
  if (auto s = (*client)->Ping(ping_ctx); !s) {
    (*client)->CloseIdleConnections();
    return Wrap(s.error(), "connecting to docker");
  }
  return client;
}

}  // namespace

DockerCollector::DockerCollector(SampleWait wait)
    : wait_(wait ? std::move(wait) : [](const Context& ctx) -> Status {
        if (ctx.WaitFor(kSampleGap)) return *ctx.Err();
        return Ok();
      }) {}

DockerCollector::DockerCollector(std::unique_ptr<docker::Client> client, SampleWait wait)
    : DockerCollector(std::move(wait)) {
  client_ = std::move(client);
}

std::unique_ptr<DockerCollector> DockerCollector::Retrying(std::string socket, SampleWait wait) {
  std::unique_ptr<DockerCollector> c(new DockerCollector(std::move(wait)));
  c->socket_ = std::move(socket);
  c->skip_next_try_ = true;
  return c;
}

bool DockerCollector::Ready(const Context& ctx) {
  if (client_) return true;
  if (skip_next_try_) {
    skip_next_try_ = false;
    return false;
  }
  // The failure was logged once at start-up; the same words every cycle
  // would say nothing new.
  auto client = Connect(ctx, socket_);
  if (!client) return false;
  client_ = std::move(*client);
  return true;
}

Result<std::unique_ptr<DockerCollector>> NewDocker(const std::string& socket, SampleWait wait) {
  // A context of its own: start-up must not wait longer on a daemon that
  // hangs, and nothing else bounds it yet.
  auto client = Connect(Context(), socket);
  if (!client) return client.error();
  return std::make_unique<DockerCollector>(std::move(*client), std::move(wait));
}

}  // namespace rookvale::collector
