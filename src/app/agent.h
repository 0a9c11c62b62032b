// The service itself: the run loop from start-up to shutdown. It tells the
// service manager when it is ready and when it stops, pets the watchdog at
// every step of a cycle and during the wait between cycles (a loop that
// wedges stops petting, and systemd restarts it), and on SIGHUP reads the
// configuration again: valid, it is used from the next cycle on; invalid,
// the error is logged and the settings in use stay.
#pragma once

#include <string>

#include "app/flags.h"
#include "app/signals.h"
#include "config/config.h"
#include "host/paths.h"
#include "support/clock.h"
#include "support/context.h"
#include "support/notify.h"

namespace rookvale::app {

// Runs until root ends; returns the exit status. cfg is the configuration
// loaded at start-up (with the command line's overrides applied), opts the
// command line that reloads apply again.
// started is the moment the process began, before it logged anything: the
// logs are shipped from there, so that what start-up said is in range
// whenever the journal stamped it.
int RunAgent(const Options& opts, config::Config cfg, const host::HostPaths& host_paths,
             const Context& root, SignalWatcher& signals, const Notifier& notifier,
             WallTime started);

// Start-up's words for what a load noticed: one warning per unknown key
// ("unknown key 'intervall' in <path>, did you mean 'interval'?").
void LogLoadReport(const std::string& path, const config::LoadReport& report);

// The configuration at opts.config with the command line's overrides.
Result<config::Config> LoadWithOverrides(const Options& opts, config::LoadReport* report,
                                         config::LoadMode mode = config::LoadMode::kLenient);

}  // namespace rookvale::app
