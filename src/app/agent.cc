#include "app/agent.h"

#include <memory>
#include <optional>

#include "app/collectors.h"
#include "app/cycle.h"
#include "app/delivery.h"
#include "app/ticker.h"
#include "app/version.h"
#include "support/duration.h"
#include "support/log.h"
#include "transport/sender.h"

namespace rookvale::app {
namespace {

transport::ServerAccount AccountOf(const config::Config& cfg) {
  return {cfg.api_endpoint, cfg.token, cfg.lab_id, cfg.hostname};
}

// Everything a cycle uses that the configuration decides; rebuilt whole on
// a reload.
struct Setup {
  Setup(config::Config c, const host::HostPaths& host_paths,
        std::optional<WallTime> logs_start = std::nullopt,
        std::unique_ptr<collector::Collector> docker = nullptr)
      : cfg(std::move(c)),
        collectors(BuildCollectors(cfg, host_paths, std::move(docker))),
        logs(BuildLogSource(cfg, host_paths.journal, logs_start, LogStateFile())),
        // A retry the server asks for is honoured up to one interval, so a
        // fleet backs off an overloaded server together without skipping a
        // cycle.
        sender(AccountOf(cfg), kVersion, {.max_retry_after = cfg.interval}) {}

  config::Config cfg;
  CollectorList collectors;
  std::unique_ptr<logs::LogSource> logs;
  transport::Sender sender;
};

bool SameLogs(const config::LogsConfig& a, const config::LogsConfig& b) {
  return a.enabled == b.enabled && a.journald == b.journald && a.docker == b.docker &&
         a.docker_socket == b.docker_socket && a.level_filter.word == b.level_filter.word &&
         a.max_lines_per_push == b.max_lines_per_push;
}

bool SameDocker(const config::DockerConfig& a, const config::DockerConfig& b) {
  return a.enabled == b.enabled && a.socket == b.socket;
}

void Pet(const Notifier& notifier) {
  if (notifier.watchdog()) (void)notifier.Send("WATCHDOG=1");
}

}  // namespace

void LogLoadReport(const std::string& path, const config::LoadReport& report) {
  for (const auto& u : report.unknown) {
    if (u.nearest.empty())
      LogWarning("unknown key '{}' in {}", u.key, path);
    else
      LogWarning("unknown key '{}' in {}, did you mean '{}'?", u.key, path, u.nearest);
  }
}

Result<config::Config> LoadWithOverrides(const Options& opts, config::LoadReport* report,
                                         config::LoadMode mode) {
  auto loaded = config::Load(opts.config, report, mode);
  if (!loaded) return loaded;
  if (!opts.server.empty()) loaded->api_endpoint = opts.server;
  return loaded;
}

int RunAgent(const Options& opts, config::Config cfg, const host::HostPaths& host_paths,
             const Context& root, SignalWatcher& signals, const Notifier& notifier,
             WallTime started) {
  Logf("rookvale v{} starting (interval: {})", kVersion, FormatDuration(cfg.interval));
  auto setup = std::make_unique<Setup>(std::move(cfg), host_paths, started);
  // The filter as written: an empty one prints nothing before the "+".
  if (setup->logs) Logf("Log collector enabled (filter: {}+)", setup->cfg.logs.level_filter.word);
  auto delivery = std::make_unique<DeliveryLog>(setup->cfg.api_endpoint);
  signals.Arm();
  if (Status s = notifier.Send("READY=1"); !s) LogWarning("Warning: {}", s.error());
  auto ticker = std::make_unique<Ticker>(SteadyClock(), setup->cfg.interval);
  // A new interval takes over at the tick already due, so that a reload
  // never drops the cycle it falls before.
  bool retime = false;

  auto cycle = [&] {
    Pet(notifier);
    delivery->Record(SendMetrics(root, setup->collectors, setup->sender));
    Pet(notifier);
    // Further batches of a log backlog take at most half the interval.
    ShipLogs(root, setup->logs.get(), setup->sender,
             {.time = setup->cfg.interval / 2, .between = [&notifier] { Pet(notifier); }});
    Pet(notifier);
  };
  auto reload = [&] {
    config::LoadReport report;
    auto loaded = LoadWithOverrides(opts, &report);
    if (loaded && loaded->token.empty()) loaded = Error(fmt::format("no token in {}", opts.config));
    if (!loaded) {
      LogError("Reloading config failed, keeping the settings in use: {}", loaded.error());
      return;
    }
    LogLoadReport(opts.config, report);
    const bool new_interval = loaded->interval != setup->cfg.interval;
    if (loaded->api_endpoint != setup->cfg.api_endpoint)
      delivery = std::make_unique<DeliveryLog>(loaded->api_endpoint);
    // An unchanged logs section keeps its source, and with it how far the
    // logs have been shipped.
    std::unique_ptr<logs::LogSource> logs;
    if (SameLogs(loaded->logs, setup->cfg.logs)) logs = std::move(setup->logs);
    // Likewise the Docker collector, and with it whether the daemon is away:
    // a reload is no news about the daemon.
    std::unique_ptr<collector::Collector> docker;
    if (SameDocker(loaded->docker, setup->cfg.docker))
      docker = TakeCollector(setup->collectors, "docker");
    setup.reset();  // the old collectors let go of what they hold first
    setup =
        std::make_unique<Setup>(std::move(*loaded), host_paths, std::nullopt, std::move(docker));
    if (logs) setup->logs = std::move(logs);
    retime = retime || new_interval;
    LogNotice("Reloaded config from {} (interval: {}); it applies from the next cycle", opts.config,
              FormatDuration(setup->cfg.interval));
  };

  cycle();
  for (;;) {
    // The wait ends at the tick, on SIGHUP, at shutdown, or in time to pet
    // the watchdog at half its interval.
    Context wait = signals.ReloadWake(root);
    if (auto watchdog = notifier.watchdog()) wait = Context::WithTimeout(wait, *watchdog / 2);
    if (ticker->Wait(wait)) {
      if (signals.TakeReload()) reload();
      if (retime) {
        ticker = std::make_unique<Ticker>(SteadyClock(), setup->cfg.interval);
        retime = false;
      }
      cycle();
      continue;
    }
    if (root.Done()) break;
    Pet(notifier);
    if (signals.TakeReload()) reload();
  }
  (void)notifier.Send("STOPPING=1");
  LogLine("Shutdown complete");
  return 0;
}

}  // namespace rookvale::app
