#include "collector/docker.h"

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

#include "host/affinity.h"
#include "host/meminfo.h"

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

DockerCollector::Sample DockerCollector::ReadCgroup(const Target& t,
                                                    const host::HostCpuTime& host_cpu,
                                                    std::uint64_t machine_memory) {
  auto found = cgroups_.find(t.id);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (found == cgroups_.end()) {
      auto dirs = host::FindContainerCgroup(*host_, static_cast<std::int32_t>(t.pid), t.id);
      if (!dirs) return std::nullopt;
      found = cgroups_.insert_or_assign(t.id, std::move(*dirs)).first;
    }
    auto counters = host::ReadCgroupCounters(*host_, found->second);
    if (!counters) {
      // The group may have been made anew (a restart with another cgroup
      // parent): look once more before asking the daemon.
      cgroups_.erase(found);
      found = cgroups_.end();
      continue;
    }
    docker::Stats s;
    s.cpu_stats.total_usage = counters->cpu_usage_ns;
    s.cpu_stats.system_cpu_usage = host_cpu.total_ns;
    s.cpu_stats.online_cpus = host_cpu.online_cpus;
    s.memory_stats.usage = counters->memory_usage;
    // The daemon states no limit as the host's memory, and a limit above
    // the host's memory as that too.
    std::uint64_t limit = counters->memory_limit.value_or(machine_memory);
    if (machine_memory != 0 && limit > machine_memory) limit = machine_memory;
    s.memory_stats.limit = limit;
    s.memory_stats.cache = counters->cache;
    s.memory_stats.total_inactive_file = counters->total_inactive_file;
    s.memory_stats.inactive_file = counters->inactive_file;
    return s;
  }
  return std::nullopt;
}

std::vector<Result<DockerCollector::Sample>> DockerCollector::AskDaemon(
    const Context& ctx, docker::Client& client, const std::vector<std::string>& ids) {
  std::vector<Result<Sample>> out(ids.size(), Sample());
  auto ask = [&](docker::Client& c, std::size_t i) {
    auto body = c.ContainerStatsOneShot(ctx, ids[i]);
    if (!body) {
      // Refused: the values stay at 0 by design, and the container is
      // still reported.
      if (GotNoAnswer(body.error())) {
        out[i] = Wrapf(body.error(), "reading statistics of container {}",
                       std::string_view(ids[i]).substr(0, kShortIdLength));
      }
      return;
    }
    auto stats = docker::ParseStats(*body);
    if (stats) out[i] = Sample(std::move(*stats));
  };
  const std::size_t workers = std::min(ids.size(), kStatsInFlight);
  if (workers <= 1) {
    for (std::size_t i = 0; i < ids.size(); ++i) ask(client, i);
    return out;
  }
  // Each worker asks on a connection of its own; this thread is one of them.
  std::atomic<std::size_t> next{0};
  auto work = [&](docker::Client& c) {
    for (std::size_t i = next++; i < ids.size(); i = next++) ask(c, i);
  };
  std::vector<std::unique_ptr<docker::Client>> clients;
  std::vector<std::thread> threads;
  for (std::size_t w = 1; w < workers; ++w) {
    clients.push_back(client.Another());
    try {
      threads.emplace_back(work, std::ref(*clients.back()));
    } catch (const std::system_error&) {
      // No thread to be had: the ones started, and this one, ask the rest.
      break;
    }
  }
  work(client);
  for (std::thread& t : threads) t.join();
  return out;
}

void DockerCollector::Begin(const Context& ctx) {
  EndEarlyRequests();
  early_by_id_.clear();
  if (!client_ || asked_daemon_.empty()) return;
  early_ids_ = asked_daemon_;
  try {
    early_ = std::thread([this, ctx, client = client_->Another()] {
      early_answers_ = AskDaemon(ctx, *client, early_ids_);
    });
  } catch (const std::system_error&) {
    // Collect asks them itself.
  }
}

void DockerCollector::EndEarlyRequests() {
  if (!early_.joinable()) return;
  early_.join();
  // Collect may have changed asked_daemon_ since: the answers follow
  // early_ids_.
  for (std::size_t i = 0; i < early_ids_.size() && i < early_answers_.size(); ++i) {
    early_by_id_.insert_or_assign(early_ids_[i], std::move(early_answers_[i]));
  }
  early_answers_.clear();
}

DockerCollector::~DockerCollector() {
  if (early_.joinable()) early_.join();
}

Result<std::vector<DockerCollector::Sample>> DockerCollector::SampleAll(
    const Context& ctx, const std::vector<Target>& targets, std::uint64_t machine_memory) {
  std::vector<Sample> samples(targets.size());
  if (targets.empty()) return samples;
  std::vector<const Target*> ask;
  std::optional<host::HostCpuTime> host_cpu;
  if (host_) {
    if (auto t = host::ReadHostCpuTime(*host_)) host_cpu = *t;
  }
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (host_cpu && targets[i].pid > 0) {
      samples[i] = ReadCgroup(targets[i], *host_cpu, machine_memory);
    }
    if (!samples[i]) ask.push_back(&targets[i]);
  }
  if (ask.empty()) return samples;
  // What Begin asked for is taken once; the rest is asked now.
  EndEarlyRequests();
  std::vector<std::string> ids;
  std::vector<std::size_t> slots;
  for (const Target* t : ask) {
    const std::size_t slot = static_cast<std::size_t>(t - targets.data());
    if (auto it = early_by_id_.find(t->id); it != early_by_id_.end()) {
      Result<Sample> answer = std::move(it->second);
      early_by_id_.erase(it);
      if (!answer) return answer.error();
      if (*answer) {
        samples[slot] = std::move(*answer);
        continue;
      }
    }
    ids.push_back(t->id);
    slots.push_back(slot);
  }
  auto answers = AskDaemon(ctx, *client_, ids);
  for (std::size_t k = 0; k < ids.size(); ++k) {
    if (!answers[k]) return answers[k].error();
    samples[slots[k]] = std::move(*answers[k]);
  }
  return samples;
}

Result<Metrics> DockerCollector::Collect(const Context& ctx) {
  if (!client_) return Error("not connected to docker");
  // The host-wide files stay open from cycle to cycle; a container's
  // /proc/<pid>/cgroup, read once, does not.
  if (host_) host_->EndPass();
  auto list = client_->ContainerList(ctx);
  if (!list) return Wrap(list.error(), "listing containers");

  auto metrics = std::make_shared<DockerMetrics>();
  std::vector<Target> running;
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

    std::int64_t pid = 0;
    auto details = client_->ContainerInspect(ctx, c.id);
    if (details) {
      m.restart_count = details->restart_count;
      pid = details->pid;
    } else if (GotNoAnswer(details.error())) {
      return Wrapf(details.error(), "inspecting container {}", m.id);
    }
    if (!metrics->containers) metrics->containers.emplace();
    if (c.state == "running") {
      ++metrics->running;
      running.push_back({metrics->containers->size(), c.id, pid});
    } else {
      ++metrics->stopped;
    }
    metrics->containers->push_back(std::move(m));
  }

  // Only the containers running now are remembered.
  CpuSamples next;
  std::unordered_map<std::string, host::CgroupDirs> cgroups;
  for (const Target& t : running) {
    if (auto it = cgroups_.find(t.id); it != cgroups_.end()) cgroups.insert(*it);
  }
  cgroups_ = std::move(cgroups);

  // The host's memory bounds every group's limit; it does not change
  // between a cycle's two samples.
  std::uint64_t machine_memory = 0;
  if (host_ && !running.empty()) {
    if (auto total = host::ReadMemTotal(*host_)) machine_memory = *total;
  }
  auto samples = SampleAll(ctx, running, machine_memory);
  if (!samples) return samples.error();
  asked_daemon_.clear();
  for (const Target& t : running) {
    if (!cgroups_.contains(t.id)) asked_daemon_.push_back(t.id);
  }
  // Containers whose sample spans no interval, with their first counters.
  std::vector<Target> again;
  std::vector<docker::CpuStats> first;
  for (std::size_t i = 0; i < running.size(); ++i) {
    const Target& t = running[i];
    const auto remembered = cpu_samples_.find(t.id);
    const docker::CpuStats* previous =
        remembered == cpu_samples_.end() ? nullptr : &remembered->second;
    // Without a new sample the older one still spans a valid interval.
    if (previous != nullptr) next.insert_or_assign(t.id, *previous);
    if (!(*samples)[i]) continue;
    const docker::Stats& sample = *(*samples)[i];
    ContainerMetric& m = (*metrics->containers)[t.index];
    // The figure since the container started stands only if the second
    // sample does not come.
    m.cpu_percent = CpuPercentSince(sample, previous, UsableCpus());
    FillMemory(sample.memory_stats, m);
    if (!SpansInterval(sample, previous)) {
      again.push_back(t);
      first.push_back(sample.cpu_stats);
    }
    next.insert_or_assign(t.id, sample.cpu_stats);
  }

  if (!again.empty()) {
    if (Status s = wait_(ctx); !s) return s.error();
    auto second = SampleAll(ctx, again, machine_memory);
    if (!second) return second.error();
    for (std::size_t i = 0; i < again.size(); ++i) {
      if (!(*second)[i] || !SpansInterval(*(*second)[i], &first[i])) continue;
      const docker::Stats& sample = *(*second)[i];
      ContainerMetric& m = (*metrics->containers)[again[i].index];
      m.cpu_percent = CpuPercentSince(sample, &first[i], UsableCpus());
      FillMemory(sample.memory_stats, m);
      next.insert_or_assign(again[i].id, sample.cpu_stats);
    }
  }
  cpu_samples_ = std::move(next);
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

DockerCollector::DockerCollector(SampleWait wait, std::optional<host::HostPaths> host)
    : wait_(wait ? std::move(wait) : [](const Context& ctx) -> Status {
        if (ctx.WaitFor(kSampleGap)) return *ctx.Err();
        return Ok();
      }) {
  if (host) host_ = std::make_unique<host::HostFs>(std::move(*host));
}

DockerCollector::DockerCollector(std::unique_ptr<docker::Client> client, SampleWait wait,
                                 std::optional<host::HostPaths> host)
    : DockerCollector(std::move(wait), std::move(host)) {
  client_ = std::move(client);
}

std::unique_ptr<DockerCollector> DockerCollector::Retrying(std::string socket, SampleWait wait,
                                                           std::optional<host::HostPaths> host) {
  std::unique_ptr<DockerCollector> c(new DockerCollector(std::move(wait), std::move(host)));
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

Result<std::unique_ptr<DockerCollector>> NewDocker(const std::string& socket, SampleWait wait,
                                                   std::optional<host::HostPaths> host) {
  // A context of its own: start-up must not wait longer on a daemon that
  // hangs, and nothing else bounds it yet.
  auto client = Connect(Context(), socket);
  if (!client) return client.error();
  return std::make_unique<DockerCollector>(std::move(*client), std::move(wait), std::move(host));
}

}  // namespace rookvale::collector
