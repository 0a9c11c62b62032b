/*
 * Turns the configuration into what a cycle works with: the ordered collector list and the log
 * source. The Docker collector sits in a wrapper that remembers whether it is away. On a reload
 * the caller lifts that wrapper out of the old list by name, before the list is destroyed, and
 * hands it to the next build, so the remembered state carries over.
 */
#include "app/collectors.h"

#include <cstdlib>

#include "collector/docker.h"
#include "collector/gpu.h"
#include "collector/services.h"
#include "collector/smart.h"
#include "collector/system.h"
#include "collector/zfs.h"
#include "host/own_container.h"
#include "support/log.h"

namespace rookvale::app {
namespace {

// Forwards to inner_ and keeps one flag between cycles. Not ready in cycle 1, a failed Collect in
// cycle 2 and a success in cycle 3 give one message, in cycle 3; a success in cycle 4 is silent
// because the flag is down again.
class ReturnAnnouncer : public collector::Collector {
 public:
  ReturnAnnouncer(std::unique_ptr<Collector> inner, std::string back, bool away)
      : inner_(std::move(inner)), back_(std::move(back)), away_(away) {}

  // The inner name shows through, so TakeCollector and the payload key see the same name with or
  // without the wrapper.
  std::string Name() const override { return inner_->Name(); }
  void Begin(const Context& ctx) override { inner_->Begin(ctx); }
  bool Ready(const Context& ctx) override {
    const bool ready = inner_->Ready(ctx);
    // Readiness can raise the flag but not lower it: being ready does not prove that Collect will
    // deliver.
    away_ = away_ || !ready;
    return ready;
  }
  Result<collector::Metrics> Collect(const Context& ctx) override {
    auto metrics = inner_->Collect(ctx);
    if (!metrics) {
      away_ = true;
    } else if (away_) {
      Logf("{}", back_);
      away_ = false;
    }
    return metrics;
  }

 private:
  std::unique_ptr<Collector> inner_;
  std::string back_;
  bool away_;
};

}  // namespace

std::unique_ptr<collector::Collector> AnnounceReturn(std::unique_ptr<collector::Collector> c,
                                                     std::string back, bool away) {
  return std::make_unique<ReturnAnnouncer>(std::move(c), std::move(back), away);
}

std::unique_ptr<collector::Collector> TakeCollector(CollectorList& list, std::string_view name) {
  for (auto it = list.begin(); it != list.end(); ++it) {
    if ((*it)->Name() != name) continue;
    // Ownership moves out before erase destroys the slot; the remaining collectors keep their
    // order.
    std::unique_ptr<collector::Collector> c = std::move(*it);
    list.erase(it);
    return c;
  }
  return nullptr;
}

CollectorList BuildCollectors(const config::Config& cfg, const host::HostPaths& host_paths,
                              std::unique_ptr<collector::Collector> docker_kept) {
  CollectorList list;
  list.push_back(std::make_unique<collector::SystemCollector>(host_paths));
  // A kept collector is used as it is, with no new connection attempt or warning. If the section
  // is disabled, it is destroyed when this call ends.
  if (cfg.docker.enabled && docker_kept) {
    list.push_back(std::move(docker_kept));
  } else if (cfg.docker.enabled) {
    // The daemon may be down at start-up or go away later (a restart, an
    // upgrade): each failure is logged when it happens, and its end once.
    constexpr const char* kBack = "Docker collector available again";
    auto docker = collector::NewDocker(cfg.docker.socket, nullptr, host_paths);
    if (docker) {
      list.push_back(AnnounceReturn(std::move(*docker), kBack, false));
    } else {
      LogWarning("Warning: Docker collector unavailable: {}", docker.error());
      // Starts out away, since the warning above has just reported the outage; the first
      // successful Collect then logs the return.
      list.push_back(AnnounceReturn(
          collector::DockerCollector::Retrying(cfg.docker.socket, nullptr, host_paths), kBack,
          true));
    }
  }
  if (cfg.gpu.enabled) list.push_back(collector::NewGpu());
  if (cfg.smart.enabled) list.push_back(collector::NewSmart());
  if (cfg.zfs.enabled) list.push_back(collector::NewZfs());
  if (!cfg.services.empty()) list.push_back(collector::NewServiceCollector(cfg.services));
  return list;
}

std::string LogStateFile() {
  // systemd's StateDirectory= hands over its directories colon-separated.
  const char* dirs = std::getenv("STATE_DIRECTORY");
  std::string dir = dirs && *dirs ? std::string(dirs) : std::string(kDefaultStateDirectory);
  // "/var/lib/a:/var/lib/b" has its colon at index 10, which leaves "/var/lib/a". Without a colon,
  // find gives npos and substr keeps the whole text.
  dir = dir.substr(0, dir.find(':'));
  return dir + "/positions.json";
}

std::unique_ptr<logs::LogSource> BuildLogSource(const config::Config& cfg,
                                                const std::string& journal_directory,
                                                std::optional<WallTime> start,
                                                const std::string& state_file) {
  if (!cfg.logs.enabled) return nullptr;
  // An empty logs socket falls back to the docker section's, even when that section is disabled.
  // The container id is read through default HostPaths, not the roots given to the collectors.
  logs::LogPlaces places{
      journal_directory,
      cfg.logs.docker_socket.empty() ? cfg.docker.socket : cfg.logs.docker_socket, state_file,
      host::ReadOwnContainerId(host::HostPaths{})};
  // The collector takes its own part of the section; the rest is start-up's.
  return std::make_unique<logs::LogCollector>(static_cast<const logs::LogSettings&>(cfg.logs),
                                              std::move(places), SystemWallClock, start);
}

}  // namespace rookvale::app
