#include "app/main.h"

#include <malloc.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "app/collectors.h"
#include "app/cycle.h"
#include "app/flags.h"
#include "app/register.h"
#include "app/signals.h"
#include "app/ticker.h"
#include "app/version.h"
#include "config/config.h"
#include "host/paths.h"
#include "support/duration.h"
#include "support/log.h"
#include "transport/sender.h"

namespace rookvale::app {
namespace {

// The agent lives for months with a heap of a megabyte or two. glibc raises
// its mmap and trim thresholds for good after the first large block is freed
// (a big server answer, a burst of log lines), after which such blocks come
// from the heap and freed memory stays there between cycles: resident memory
// creeps up. Fixed thresholds keep large blocks mapped and returned, and two
// arenas are plenty for a watcher thread and the short lookup threads.
void SettleAllocator() {
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024);
  mallopt(M_ARENA_MAX, 2);
}

// "-secret -" reads the secret from the first line of standard input, so it
// never shows in the process list.
std::string SecretFromStdin() {
  std::string line;
  std::getline(std::cin, line);
  return line;
}

transport::ServerAccount AccountOf(const config::Config& cfg) {
  return {cfg.api_endpoint, cfg.token, cfg.lab_id, cfg.hostname};
}

// One snapshot printed to standard output; nothing is sent.
int RunOnce(const config::Config& cfg, const host::HostPaths& host_paths) {
  CollectorList collectors = BuildCollectors(cfg, host_paths);
  bool all_ok = true;
  transport::Payload payload = Gather(Context(), collectors, &all_ok);
  transport::StampPayload(payload, AccountOf(cfg));
  auto json = Marshal(&payload);
  if (!json) {
    Logf("Failed to encode payload: {}", json.error());
    return 1;
  }
  std::fwrite(json->data(), 1, json->size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  return all_ok ? 0 : 1;
}

int RunAgent(const config::Config& cfg, const host::HostPaths& host_paths,
             transport::Sender& sender, const Context& root, SignalWatcher& signals) {
  Logf("rookvale v{} starting (interval: {})", kVersion, FormatDuration(cfg.interval));
  CollectorList collectors = BuildCollectors(cfg, host_paths);
  std::unique_ptr<collector::LogSource> logs = BuildLogSource(cfg);
  // The filter as written: an empty one prints nothing before the "+".
  if (logs) Logf("Log collector enabled (filter: {}+)", cfg.logs.level_filter.word);
  signals.Arm();
  Ticker ticker(SteadyClock(), cfg.interval);
  SendMetrics(root, collectors, sender);
  ShipLogs(root, logs.get(), sender);
  while (ticker.Wait(root)) {
    SendMetrics(root, collectors, sender);
    ShipLogs(root, logs.get(), sender);
  }
  LogLine("Shutdown complete");
  return 0;
}

}  // namespace

int Main(int argc, char** argv) {
  SettleAllocator();
  // Before any other thread exists: the stop signals go to the watcher, which
  // keeps their default effect until the loop is about to start.
  Context root = Context::WithCancel(Context());
  SignalWatcher signals(root);

  ParseResult parsed = ParseArgs(std::vector<std::string>(argv, argv + argc));
  if (!parsed.options) {
    std::fputs(parsed.err_text.c_str(), stderr);
    return parsed.exit_code;
  }
  const Options& opts = *parsed.options;
  if (opts.version) {
    std::printf("rookvale v%s (built %s)\n", kVersion, kBuildTime);
    return 0;
  }
  auto loaded = config::Load(opts.config);
  if (!loaded) {
    Logf("Failed to load config: {}", loaded.error());
    return 1;
  }
  config::Config cfg = std::move(*loaded);
  if (!opts.server.empty()) cfg.api_endpoint = opts.server;
  if (!opts.secret.empty()) cfg.admin_secret = opts.secret == "-" ? SecretFromStdin() : opts.secret;

  // Read once: the collectors get these roots handed down.
  const host::HostPaths host_paths = host::HostPaths::FromEnvironment();

  transport::Sender sender(AccountOf(cfg), kVersion);
  if (opts.register_agent) return RunRegistration(opts, cfg, sender, stdout);
  if (opts.once) return RunOnce(cfg, host_paths);
  if (cfg.token.empty()) {
    Logf(
        "No token configured. Run: rookvale --register --server http://YOUR-SERVER:8097/api/v1 "
        "--secret YOUR_ADMIN_SECRET");
    return 1;
  }
  return RunAgent(cfg, host_paths, sender, root, signals);
}

}  // namespace rookvale::app
