#include "app/collectors.h"

#include "collector/docker.h"
#include "collector/gpu.h"
#include "collector/logs.h"
#include "collector/services.h"
#include "collector/smart.h"
#include "collector/system.h"
#include "collector/zfs.h"
#include "support/log.h"

namespace rookvale::app {

CollectorList BuildCollectors(const config::Config& cfg, const host::HostPaths& host_paths) {
  CollectorList list;
  list.push_back(std::make_unique<collector::SystemCollector>(host_paths));
  if (cfg.docker.enabled) {
    auto docker = collector::NewDocker(cfg.docker.socket);
    if (docker) {
      list.push_back(std::move(*docker));
    } else {
      Logf("Warning: Docker collector unavailable: {}", docker.error());
      list.push_back(collector::DockerCollector::Retrying(cfg.docker.socket));
    }
  }
  if (cfg.gpu.enabled) list.push_back(collector::NewGpu());
  if (cfg.smart.enabled) list.push_back(collector::NewSmart());
  if (cfg.zfs.enabled) list.push_back(collector::NewZfs());
  if (!cfg.services.empty()) list.push_back(collector::NewServiceCollector(cfg.services));
  return list;
}

std::unique_ptr<collector::LogSource> BuildLogSource(const config::Config& cfg) {
  if (!cfg.logs.enabled) return nullptr;
  // The collector takes its own part of the section; the rest is start-up's.
  return collector::NewLogCollector(static_cast<const collector::LogSettings&>(cfg.logs));
}

}  // namespace rookvale::app
