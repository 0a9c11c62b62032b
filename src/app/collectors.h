// Assembling the collectors from the configuration, in the payload's fixed
// order: system, docker, gpu, smart, zfs, services.
#pragma once

#include <memory>

#include "app/cycle.h"
#include "collector/collector.h"
#include "config/config.h"

namespace rookvale::app {

// Logs a warning for a collector that cannot be built and goes on without it.
CollectorList BuildCollectors(const config::Config& cfg);

// The log source when logs are enabled, or null.
std::unique_ptr<collector::LogSource> BuildLogSource(const config::Config& cfg);

}  // namespace rookvale::app
