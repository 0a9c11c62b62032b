// The log collector: once per cycle it gathers the log lines that appeared
// since its previous collection from the systemd journal (through the
// journalctl tool) and from the running containers (through the docker
// tool), gives each line a level word, keeps those at or above the
// configured level and caps their number. It is the only collector that
// keeps state between cycles: the newest journal cursor taken and the time
// of the last collection, both in memory only.
//
// Thread safety: CollectLogs holds a lock for its whole run, so collections
// never overlap. The source functions and the free helpers take no lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collector/collector.h"
#include "support/clock.h"
#include "support/context.h"
#include "support/json.h"
#include "support/result.h"

namespace rookvale {
class Tool;
}  // namespace rookvale

namespace rookvale::collector {

// Local-time texts follow the process's time zone (TZ) when they are
// written.
using rookvale::WallClock;
using rookvale::WallTime;

// The level words the filter knows. kUnlisted stands for any other word.
enum class LogLevel { kDebug, kInfo, kWarn, kError, kUnlisted };

// The level a word names; case does not matter: debug; info; warn, warning;
// error, fatal, critical; anything else, the empty word included, kUnlisted.
LogLevel ParseLogLevel(std::string_view word);

// The filter rank of a level: debug 0, info 1, warn 2, error 3, unlisted 1.
int LevelRank(LogLevel level);

// journalctl's -p argument for a level filter: "debug", "info", "warning",
// "err"; unlisted "warning".
//
// An unlisted word is ranked like info but asks journalctl from warning on,
// and that difference is deliberate: the rank answers "how important is a
// line whose level has no name here" (an ordinary one, so an info filter
// never hides it), while the journal argument answers "how much journal does
// a filter without meaning want", where the agent's default, warning, keeps
// a typo from turning into a flood of journal lines. A filter word such as
// "notice" therefore reads the journal from warning and lets container lines
// of info through, as it always has.
std::string_view JournalctlPriority(LogLevel level);

inline constexpr std::string_view kDefaultLevelFilter = "warn";
inline constexpr std::int64_t kDefaultMaxLinesPerPush = 100;

// The configured level filter: the word as written, which the start-up line
// shows ("" prints nothing), and the level it stands for. An empty word
// stands for the default.
struct LevelFilter {
  std::string word{kDefaultLevelFilter};
  LogLevel level = ParseLogLevel(kDefaultLevelFilter);

  static LevelFilter FromWord(std::string word);
};

// What the log collector does, typed and defaulted when the configuration is
// loaded.
struct LogSettings {
  bool journald = true;  // run the journal source
  bool docker = true;    // run the container log source
  LevelFilter level_filter;
  // Cap on the entries of one collection, also journalctl's line limit;
  // positive.
  std::int64_t max_lines_per_push = kDefaultMaxLinesPerPush;
};

// How long one run of each log tool may take. journalctl asked for at most
// max_lines_per_push entries after a cursor or a time answers in well under
// a second even from a slow SD card (the journal's entry arrays are sorted),
// and `docker logs --tail N` reads from the end of the container's log, so
// 20 s is far beyond any healthy run. A wedged tool thus costs a collection
// at most 20 s for the journal and 20 s for the containers: the container
// source gives up at the first run that reaches its limit.
struct LogToolLimits {
  std::chrono::steady_clock::duration journalctl = std::chrono::seconds(20);
  std::chrono::steady_clock::duration docker = std::chrono::seconds(20);  // each docker run
};

class LogCollector : public LogSource {
 public:
  // The last collection time starts at clock() and no cursor is held.
  LogCollector(LogSettings settings, WallClock clock, LogToolLimits limits = {});

  // Journal first, then the containers with the room the journal left; the
  // level filter and the cap come last, journal entries before container
  // entries. A failing source contributes nothing and is not reported.
  std::vector<LogEntry> CollectLogs(const Context& ctx) override;

  const LogSettings& settings() const { return cfg_; }

  // The two sources on their own, for tests; CollectLogs is the only other
  // caller. Neither takes the lock nor changes the collector's state.

  struct JournalBatch {
    std::vector<LogEntry> entries;  // in journalctl's order
    std::string cursor;             // of the newest entry taken; "" if none
  };
  // Errors: "journalctl not found: ...", "journalctl pipe: ...",
  // "journalctl start: ...". The tool's exit status is ignored.
  Result<JournalBatch> CollectJournald(const Context& ctx, std::int64_t limit);

  struct DockerBatch {
    std::vector<LogEntry> entries;
    // Per listed container ID, the newest Docker time stamp shipped so far
    // (nanoseconds since the epoch), this run's lines included.
    std::map<std::string, std::int64_t> last_shipped;
  };
  // budget > 0. Lines at or before the container's last shipped stamp are
  // left out. Errors: "docker not found: ...", "docker ps failed: ...",
  // "docker logs <id>: ..." (a run that reached its time limit).
  Result<DockerBatch> CollectDocker(const Context& ctx, std::int64_t budget);

 private:
  // One container's new lines (at most tail) into batch. True when the
  // batch reached budget; an error ends the container source.
  Result<bool> ReadContainerLog(const Context& ctx, const Tool& docker, std::string_view listed,
                                const std::string& since, std::int64_t tail, std::int64_t budget,
                                DockerBatch& batch);

  const LogSettings cfg_;
  const WallClock clock_;
  const LogToolLimits limits_;
  std::mutex mu_;
  std::string last_cursor_;
  WallTime last_time_;
  // The container source's own window: where its last successful run began
  // (a failed run must not lose the lines docker still has), and per
  // container the newest stamp shipped, since --since takes whole seconds.
  WallTime docker_since_;
  std::map<std::string, std::int64_t> docker_last_shipped_;
};

std::unique_ptr<LogCollector> NewLogCollector(LogSettings settings,
                                              WallClock clock = SystemWallClock,
                                              LogToolLimits limits = {});

// Rank of a level word for the filter: LevelRank(ParseLogLevel(level)).
int LevelPriority(std::string_view level);

// The level word of a journal PRIORITY text: "0".."3" error, "4" warn,
// "7" debug, anything else info.
std::string JournaldPriorityToLevel(std::string_view priority);

// journalctl's -p argument for a level filter word: JournalctlPriority of
// its level.
std::string JournaldPriorityName(std::string_view level_filter);

// The text of object[key]: "" when absent, a string as itself, any other
// value in its generic printed form (numbers as 64-bit floats, shortest,
// exponent form when the decimal exponent is below -4 or at least 6:
// 1e+06, 1e-05; true/false; <nil>; arrays as [27 91 48 109]; objects as
// map[k:v k2:v2] in key order).
std::string GetString(const JsonValue& object, std::string_view key);

// At most n bytes of s; may cut a multi-byte character (the JSON writer
// turns the broken bytes into U+FFFD).
std::string Truncate(std::string_view s, std::size_t n);
// What both sources cut every message to, in bytes.
inline constexpr std::size_t kMaxMessageBytes = 4096;

// One journalctl JSON line: its entry (none for a line that is not a JSON
// object or has no MESSAGE) and the cursor it carries, entry or not. Fields
// journalctl writes as arrays of byte values are taken as those bytes. `now`
// stamps a line without __REALTIME_TIMESTAMP.
struct JournalLine {
  std::optional<LogEntry> entry;
  std::string cursor;
};
JournalLine ParseJournalLine(std::string_view line, WallTime now);

// Docker's time stamp and the message of one `docker logs --timestamps`
// line; a line without a recognisable stamp is the message, whole, stamped
// with `now` (UTC).
struct DockerLogLine {
  std::string timestamp;
  std::string message;
};
DockerLogLine ParseDockerLogLine(std::string_view line, WallTime now);

// "error", "warn", "debug" or "info", from plain substrings of the
// lower-cased message, first matching row wins.
std::string GuessLogLevel(std::string_view message);

// Local time texts the sources write, whole seconds, the fraction dropped
// (the UTC form is FormatUtcRfc3339).
// 2026-05-15T15:11:03+02:00, or ...Z when the local offset is zero.
std::string FormatLocalRfc3339(WallTime t);
// 2026-05-15 15:11:03 (journalctl's --since form, local time).
std::string FormatLocalSince(WallTime t);

}  // namespace rookvale::collector
