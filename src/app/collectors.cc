#include "app/collectors.h"

namespace rookvale::app {

CollectorList BuildCollectors(const config::Config&) {
  CollectorList list;
  return list;
}

std::unique_ptr<collector::LogSource> BuildLogSource(const config::Config&) { return nullptr; }

}  // namespace rookvale::app
