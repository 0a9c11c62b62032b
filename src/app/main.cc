#include "app/main.h"

#include <malloc.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/agent.h"
#include "app/check.h"
#include "app/flags.h"
#include "app/register.h"
#include "app/safeguards.h"
#include "app/signals.h"
#include "app/version.h"
#include "config/config.h"
#include "host/paths.h"
#include "support/log.h"
#include "support/notify.h"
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

transport::ServerAccount AccountOf(const config::Config& cfg) {
  return {cfg.api_endpoint, cfg.token, cfg.lab_id, cfg.hostname};
}

}  // namespace

int Main(int argc, char** argv) {
  // Before the first line is logged: logs are shipped from here on.
  const WallTime started = SystemWallClock();
  SettleAllocator();
  // Before any other thread exists: the stop signals go to the watcher, which
  // keeps their default effect until the loop is about to start.
  Context root = Context::WithCancel(Context());
  SignalWatcher signals(root);

  ParseResult parsed = ParseArgs(std::vector<std::string>(argv, argv + argc));
  if (!parsed.options) {
    std::fputs(parsed.out_text.c_str(), stdout);
    std::fputs(parsed.err_text.c_str(), stderr);
    return parsed.exit_code;
  }
  const Options& opts = *parsed.options;
  if (opts.version) {
    std::printf("rookvale v%s (built %s)\n", kVersion, kBuildTime);
    return 0;
  }
  if (auto warning = RaiseDescriptorLimit()) LogWarning("{}", *warning);
  config::LoadReport report;
  auto loaded = LoadWithOverrides(
      opts, &report, opts.check ? config::LoadMode::kStrict : config::LoadMode::kLenient);
  if (!loaded) {
    LogError("Failed to load config: {}", loaded.error());
    return 1;
  }
  LogLoadReport(opts.config, report);
  config::Config cfg = std::move(*loaded);
  // Neither the token nor the administrator secret may end up in a core
  // file or another process's view of this one.
  if (!cfg.token.empty() || opts.register_agent) ForbidCoreDumps();

  if (opts.register_agent) {
    if (!opts.secret.empty()) cfg.admin_secret = opts.secret;  // "-": read by registration
    transport::Sender sender(AccountOf(cfg), kVersion);
    return RunRegistration(opts, cfg, sender, stdout);
  }
  if (Status s = host::CheckEnvironmentRoots(); !s) {
    LogError("Invalid host root: {}", s.error());
    return 1;
  }

  // Read once: the collectors get these roots handed down.
  const host::HostPaths host_paths = host::HostPaths::FromEnvironment();
  if (opts.once) {
    if (report.missing) LogWarning("Using the default settings: {} does not exist", opts.config);
    return RunOnce(cfg, host_paths);
  }
  if (report.missing) {
    LogError(
        "config file {} not found: register this host first (rookvale -register -server URL "
        "-secret -)",
        opts.config);
    return 1;
  }
  if (cfg.token.empty()) {
    LogError("No token in {}: register this host (rookvale -register -server URL -secret -)",
             opts.config);
    return 1;
  }
  if (opts.check) {
    transport::Sender sender(AccountOf(cfg), kVersion);
    return RunCheck(cfg, host_paths, sender);
  }
  if (auto warning = ReadableByOthersWarning(opts.config)) LogWarning("{}", *warning);
  return RunAgent(opts, std::move(cfg), host_paths, root, signals, Notifier::FromEnvironment(),
                  started);
}

}  // namespace rookvale::app
