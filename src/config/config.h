// The agent's configuration record, its defaults, and reading and writing
// the YAML file that holds it. This layer neither logs nor validates beyond
// the interval floor; start-up owns the loaded record and hands sections of
// it to the collectors.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/duration.h"
#include "support/result.h"

namespace rookvale::config {

// The hosted service; registration insists on --server while the
// configuration still points here.
inline constexpr std::string_view kDefaultAPIEndpoint = "https://api.rookvale.dev/api/v1";
inline constexpr std::string_view kDefaultPath = "/etc/rookvale/config.yaml";
inline constexpr std::string_view kDefaultDockerSocket = "/var/run/docker.sock";
inline constexpr Duration kDefaultInterval = std::chrono::seconds(60);
// The loop never runs faster than this.
inline constexpr Duration kMinInterval = std::chrono::seconds(10);

struct DockerConfig {
  bool enabled = true;
  std::string socket{kDefaultDockerSocket};
};

struct GPUConfig {
  bool enabled = true;
};

struct SMARTConfig {
  bool enabled = true;
};

struct ZFSConfig {
  bool enabled = true;
};

struct LogsConfig {
  bool enabled = false;
  bool journald = true;
  bool docker = true;
  std::vector<std::string> files;
  std::string level_filter = "warn";
  std::int64_t max_lines_per_push = 100;
  std::string docker_socket;
};

// One configured service check; the timeout stays text until the checker
// interprets it.
struct ServiceConfig {
  std::string name;
  std::string type;
  std::string endpoint;
  std::string timeout;
};

struct Config {
  std::string api_endpoint;
  std::string token;
  std::string admin_secret;  // used only by registration; never written
  Duration interval{0};
  std::string lab_id;
  std::string hostname;
  DockerConfig docker;
  GPUConfig gpu;
  SMARTConfig smart;
  ZFSConfig zfs;
  LogsConfig logs;
  std::vector<ServiceConfig> services;
};

// The built-in defaults; the host name is asked of the operating system (empty
// when that fails).
Config Defaults();

// Reads the file at path over the defaults. A missing file gives the defaults.
// Errors: "reading config: ..." and "parsing config: ...".
Result<Config> Load(const std::string& path);

// Writes a fresh configuration file from the fixed template, filling in the
// endpoint, lab id, token, host name and interval. Creates the directory
// (0755). The text goes to a temporary file beside the old one, reaches the
// disk and is renamed over it, so the old file stays whole until the new one
// is complete; a new file gets mode 0640, a replaced one keeps its mode.
// Errors: "creating config directory: ..." and "writing config: ...".
Status Write(const std::string& path, const Config& cfg);

// The file text Write would write.
std::string Render(const Config& cfg);

}  // namespace rookvale::config
