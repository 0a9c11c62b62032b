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

CollectorList BuildCollectors(const config::Config& cfg) {
  CollectorList list;
  list.push_back(std::make_unique<collector::SystemCollector>());
  if (cfg.docker.enabled) {
    auto docker = collector::NewDocker(cfg.docker.socket);
    if (docker) {
      list.push_back(std::move(*docker));
    } else {
      Logf("Warning: Docker collector unavailable: {}", docker.error());
      list.push_back(collector::DockerCollector::Retrying(cfg.docker.socket));
    }
  }
  if (cfg.gpu.enabled) list.push_back(collector::NewGPU());
  if (cfg.smart.enabled) list.push_back(collector::NewSMART());
  if (cfg.zfs.enabled) list.push_back(collector::NewZFS());
  if (!cfg.services.empty()) list.push_back(collector::NewServiceChecker(cfg.services));
  return list;
}

std::unique_ptr<collector::LogSource> BuildLogSource(const config::Config& cfg) {
  // A copy of the logs section, field by field.
  collector::LogSettings s;
  s.enabled = cfg.logs.enabled;
  s.journald = cfg.logs.journald;
  s.docker = cfg.logs.docker;
  s.files = cfg.logs.files;
  s.level_filter = cfg.logs.level_filter;
  s.max_lines_per_push = cfg.logs.max_lines_per_push;
  s.docker_socket = cfg.logs.docker_socket;
  return collector::NewLogCollector(std::move(s));
}

}  // namespace rookvale::app
