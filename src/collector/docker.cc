#include "collector/docker.h"

#include <chrono>
#include <thread>
#include <utility>

#include "host/affinity.h"

namespace rookvale::collector {
namespace {

constexpr auto kPingTimeout = std::chrono::seconds(5);
constexpr std::size_t kShortIdLength = 12;

// A request that ended without an answer in time, or by the end of the
// cycle's context, as opposed to one the daemon refused.
bool GotNoAnswer(const Error& e) { return e.IsDeadlineExceeded() || e.IsCanceled(); }

// An unsigned counter's growth; a counter that went back counts as none.
double Delta(std::uint64_t current, std::uint64_t previous) {
  return previous > current ? 0.0 : static_cast<double>(current - previous);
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

double CpuPercentSince(const docker::Stats& stats, const docker::CpuStats* remembered,
                       unsigned usable_cpus) {
  // The host's CPU time since boot is never 0 in a real sample.
  const bool own_previous = stats.precpu_stats.system_cpu_usage != 0;
  const bool usable = remembered != nullptr &&
                      remembered->system_cpu_usage < stats.cpu_stats.system_cpu_usage &&
                      remembered->total_usage <= stats.cpu_stats.total_usage;
  if (own_previous || !usable) return CpuPercent(stats, usable_cpus);
  docker::Stats over_interval = stats;
  over_interval.precpu_stats = *remembered;
  return CpuPercent(over_interval, usable_cpus);
}

void FillMemory(const docker::MemoryStats& memory, ContainerMetric& m) {
  // cgroup v1 reports the page cache as `cache`, v2 only as `inactive_file`.
  std::uint64_t cache = memory.cache.value_or(memory.inactive_file.value_or(0));
  m.memory_usage = cache > memory.usage ? memory.usage : memory.usage - cache;
  m.memory_limit = memory.limit;
  m.memory_percent = 0;
  if (m.memory_limit != 0) {
    m.memory_percent =
        static_cast<double>(m.memory_usage) / static_cast<double>(m.memory_limit) * 100.0;
  }
}

Status DockerCollector::Sample(const Context& ctx, const std::string& id, ContainerMetric& m,
                               CpuSamples& next) {
  const auto remembered = cpu_samples_.find(id);
  const docker::CpuStats* previous =
      remembered == cpu_samples_.end() ? nullptr : &remembered->second;
  // Without a new sample the older one still spans a valid interval.
  if (previous != nullptr) next.insert_or_assign(id, *previous);
  auto body = client_->ContainerStatsOneShot(ctx, id);
  if (!body) {
    if (GotNoAnswer(body.error()))
      return Wrapf(body.error(), "reading statistics of container {}", m.id);
    // Refused: the values stay at 0 by design, and the container is still
    // reported.
    return Ok();
  }
  auto stats = docker::ParseStats(*body);
  if (!stats) return Ok();
  // When the affinity set cannot be read, the CPUs online stand in, and 0
  // (not known) leaves the percentage at 0 rather than scaling it by a
  // guess; the system collector falls back to 1 instead because its payload
  // always states a CPU count.
  const unsigned usable = host::AffinityCpuCount().value_or(std::thread::hardware_concurrency());
  m.cpu_percent = CpuPercentSince(*stats, previous, usable);
  FillMemory(stats->memory_stats, m);
  next.insert_or_assign(id, stats->cpu_stats);
  return Ok();
}

Result<Metrics> DockerCollector::Collect(const Context& ctx) {
  if (!client_) return Error("not connected to docker");
  auto list = client_->ContainerList(ctx);
  if (!list) return Wrap(list.error(), "listing containers");

  auto metrics = std::make_shared<DockerMetrics>();
  CpuSamples cpu_samples;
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

    if (c.state == "running") {
      ++metrics->running;
      if (Status s = Sample(ctx, c.id, m, cpu_samples); !s) return s.error();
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

std::unique_ptr<DockerCollector> DockerCollector::Retrying(std::string socket) {
  std::unique_ptr<DockerCollector> c(new DockerCollector());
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

Result<std::unique_ptr<DockerCollector>> NewDocker(const std::string& socket) {
  // A context of its own: start-up must not wait longer on a daemon that
  // hangs, and nothing else bounds it yet.
  auto client = Connect(Context(), socket);
  if (!client) return client.error();
  return std::make_unique<DockerCollector>(std::move(*client));
}

}  // namespace rookvale::collector
