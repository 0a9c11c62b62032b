/*
 * Builds the starting Config from its member initialisers and the host name.
 */
#include "config/config.h"
#include "support/os.h"

namespace rookvale::config {

Config Defaults() {
  Config cfg;
  if (auto host = OsHostname()) cfg.hostname = *host;
  return cfg;
}

}  // namespace rookvale::config
