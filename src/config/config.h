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

#include "collector/services.h"
#include "docker/socket.h"
#include "logs/settings.h"
#include "support/duration.h"
#include "support/result.h"
#include "support/unique_fd.h"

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
// start-up reads. `files` is read and type-checked like every key, and used
// by nothing: no file source exists. `docker_socket`, when set, is where the
// container log source asks the daemon; else it uses the docker section's.
struct LogsConfig : logs::LogSettings {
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

// A key the file holds that no setting has, with its section's path
// ("docker.sockett"), and the known key it most likely means ("docker.socket";
// empty when none is near).
struct UnknownKey {
  std::string key;
  std::string nearest;
};

// What a load noticed besides the record: start-up words these for the user.
struct LoadReport {
  bool missing = false;  // no file at the path: the record holds the defaults
  std::vector<UnknownKey> unknown;
};

enum class LoadMode {
  kLenient,  // unknown keys are reported and skipped
  kStrict,   // unknown keys are errors, listed with the type errors
};

// The built-in defaults; the host name is asked of the operating system (empty
// when that fails).
Config Defaults();

// A configuration is a few hundred bytes; a thousand service checks stay
// far below this. Anything larger is a mistake (a wrong path, /dev/zero, a
// log file), and parsing it would cost memory in proportion.
inline constexpr std::size_t kMaxConfigBytes = 1 << 20;

// Reads the file at path over the defaults. A missing file gives the defaults.
// A service's timeout falls back to 5 seconds unless it is a positive
// duration, an empty level filter means "warn", a line cap of zero or less
// means 100, and an interval below 10 seconds means 10 seconds. report, when
// given, receives what start-up should tell the user.
// Errors: "reading config: ..." and "parsing config <path>: yaml: ..." (a
// syntax error names its line, as does each type error).
Result<Config> Load(const std::string& path, LoadReport* report = nullptr,
                    LoadMode mode = LoadMode::kLenient);

// Writes a fresh configuration file from the fixed template, filling in the
// endpoint, lab id, token, host name and interval; every other setting is
// written at its default. Creates the directory (0755). The text goes to a
// temporary file beside the old one, reaches the disk and is renamed over
// it, so the old file stays whole until the new one is complete; a new file
// gets mode 0640, a replaced one keeps its mode with the group's write and
// every other bit of others cleared (at most 0640), since the file holds the
// token. A symbolic link stays a link; one that points nowhere is an error.
// Errors: "creating config directory: ..." and "writing config: ...".
Status Write(const std::string& path, const Config& cfg);

// Write in two steps, for a caller that must know the file can be written
// before it does something that cannot be undone (registration asks the
// server for a token that would be lost). Begin creates the temporary file
// beside the target; Commit writes the text and renames it over the target.
// Destroyed without a Commit, the temporary file is removed.
class PendingWrite {
 public:
  static Result<PendingWrite> Begin(const std::string& path);
  Status Commit(std::string_view text);

  PendingWrite(PendingWrite&& o) noexcept;
  PendingWrite& operator=(PendingWrite&&) = delete;
  ~PendingWrite();

 private:
  PendingWrite() = default;
  std::string target_;
  std::string tmp_;  // "" once renamed or given up
  UniqueFd fd_;
};

// Registration's write, into a write begun before the server was asked: an
// existing file keeps everything but the endpoint, lab id and token, which
// replace the top-level lines that held them (or are added at its end);
// comments, service checks and disabled collectors stay as the user wrote
// them. Without a file it is Write's text.
// Errors: as Write, and "reading config: ...".
Status WriteRegistration(PendingWrite& pending, const std::string& path, const Config& cfg);

// The text of an existing file after registration: its top-level
// api_endpoint, lab_id and token lines (with any indented lines that
// continue them) replaced by cfg's values, missing ones appended, and its
// admin_secret line removed the same way.
std::string UpdateRegistration(std::string_view text, const Config& cfg);

// The file text Write would write.
std::string Render(const Config& cfg);

}  // namespace rookvale::config
