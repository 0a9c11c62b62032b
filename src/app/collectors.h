// Assembling the collectors from the configuration, in the payload's fixed
// order: system, docker, gpu, smart, zfs, services.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/cycle.h"
#include "collector/collector.h"
#include "config/config.h"
#include "host/paths.h"
#include "logs/collector.h"

namespace rookvale::app {

// Logs a warning for a collector that cannot be built and goes on without it.
// host_paths are the roots the system collector reads (HOST_* at start-up).
// docker, when given, is the Docker collector of the same docker section,
// kept across a reload: its state (away or not) is not news and is not
// logged again.
CollectorList BuildCollectors(const config::Config& cfg, const host::HostPaths& host_paths,
                              std::unique_ptr<collector::Collector> docker = nullptr);

// Takes the collector named name out of list (null when there is none).
std::unique_ptr<collector::Collector> TakeCollector(CollectorList& list, std::string_view name);

// c, which logs `back` once each time c delivers again after cycles in
// which it could not (not ready, or a failed collection, which the run loop
// logs as it happens). away: whether it starts out unavailable.
std::unique_ptr<collector::Collector> AnnounceReturn(std::unique_ptr<collector::Collector> c,
                                                     std::string back, bool away);

// Where the agent keeps its log positions without $STATE_DIRECTORY.
inline constexpr std::string_view kDefaultStateDirectory = "/var/lib/rookvale";

// The log positions file: positions.json in the first directory of
// $STATE_DIRECTORY (systemd's StateDirectory=), else in
// kDefaultStateDirectory.
std::string LogStateFile();

// The log source when logs are enabled, or null. journal_directory is
// HOST_JOURNAL at start-up ("" for the system journal); the source reads
// from start on (from now when none is given); state_file keeps the
// positions between runs ("" keeps them in memory).
std::unique_ptr<logs::LogSource> BuildLogSource(const config::Config& cfg,
                                                const std::string& journal_directory,
                                                std::optional<WallTime> start = std::nullopt,
                                                const std::string& state_file = "");

}  // namespace rookvale::app
