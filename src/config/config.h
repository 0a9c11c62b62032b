// The agent's configuration record, its defaults, and reading and writing
// the YAML file that holds it. Every setting is parsed, defaulted and checked
// here once and leaves typed, as the value the layer below takes (the
// collectors' settings records, the Docker socket path, the interval as a
// duration); a value that cannot be used is reported by Load. This layer
// does not log; start-up owns the loaded record and hands each part of it to
// its user.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "collector/logs.h"
#include "collector/services.h"
#include "docker/socket.h"
#include "support/duration.h"
#include "support/result.h"

namespace rookvale::config {

// The hosted service; registration insists on --server while the
// configuration still points here.
inline constexpr std::string_view kDefaultAPIEndpoint = "https://api.rookvale.dev/api/v1";
inline constexpr std::string_view kDefaultPath = "/etc/rookvale/config.yaml";
inline constexpr Duration kDefaultInterval = std::chrono::seconds(60);
// The loop never runs faster than this.
inline constexpr Duration kMinInterval = std::chrono::seconds(10);

struct DockerConfig {
  bool enabled = true;
  std::string socket{docker::kDefaultSocketPath};
};

struct GpuConfig {
  bool enabled = true;
};

struct SmartConfig {
  bool enabled = true;
};

struct ZfsConfig {
  bool enabled = true;
};

// The logs section: the log collector's own settings, plus what only
// start-up reads. `files` and `docker_socket` are read and type-checked like
// every key, and used by nothing: no file source exists, and the container
// log source uses the docker command's own connection settings.
struct LogsConfig : collector::LogSettings {
  bool enabled = false;
  std::vector<std::string> files;
  std::string docker_socket;
};

// Every field holds its default; Defaults() adds the host name.
struct Config {
  std::string api_endpoint{kDefaultAPIEndpoint};
  std::string token;
  std::string admin_secret;  // used only by registration; never written
  Duration interval = kDefaultInterval;
  std::string lab_id;
  std::string hostname;
  DockerConfig docker;
  GpuConfig gpu;
  SmartConfig smart;
  ZfsConfig zfs;
  LogsConfig logs;
  std::vector<collector::ServiceCheck> services;
};

// The built-in defaults; the host name is asked of the operating system (empty
// when that fails).
Config Defaults();

// Reads the file at path over the defaults. A missing file gives the defaults.
// A service's timeout falls back to 5 seconds unless it is a positive
// duration, an empty level filter means "warn", a line cap of zero or less
// means 100, and an interval below 10 seconds means 10 seconds.
// Errors: "reading config: ..." and "parsing config: ...".
Result<Config> Load(const std::string& path);

// Writes a fresh configuration file from the fixed template, filling in the
// endpoint, lab id, token, host name and interval; every other setting is
// written at its default. Creates the directory (0755). The text goes to a
// temporary file beside the old one, reaches the disk and is renamed over
// it, so the old file stays whole until the new one is complete; a new file
// gets mode 0640, a replaced one keeps its mode.
// Errors: "creating config directory: ..." and "writing config: ...".
Status Write(const std::string& path, const Config& cfg);

// The file text Write would write.
std::string Render(const Config& cfg);

}  // namespace rookvale::config
