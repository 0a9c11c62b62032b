// The log collector: once per cycle it gathers the lines after the shipped
// positions from the systemd journal and from the containers, keeps those
// at or above the configured level and caps their number. Positions move
// only on Commit, which the run loop calls once the server took the batch
// (or refused it for good), so a batch that was not delivered is read again
// from the sources next cycle instead of being held in memory. With a state
// file the positions are written there after each settled batch and read
// back at the first collection, so that a restart ships what was written
// while the agent was away, once; without one (or when it cannot be read)
// collection starts at the agent's start.
//
// Thread safety: CollectLogs and Commit hold a lock for their whole run.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "logs/containers.h"
#include "logs/journal.h"
#include "logs/lines.h"
#include "logs/settings.h"
#include "support/clock.h"
#include "support/context.h"

namespace rookvale::logs {

struct LogBatch {
  std::vector<LogEntry> entries;
  // Lines for the agent's log once the batch is settled (a source that fell
  // too far behind says how much it skipped).
  std::vector<std::string> warnings;
  // A source still has lines the cap left out: another batch may follow
  // at once.
  bool behind = false;
};

class LogSource {
 public:
  virtual ~LogSource() = default;
  // The entries after the committed positions, filtered and capped; a
  // source that fails contributes nothing. Never fails.
  virtual LogBatch CollectLogs(const Context& ctx) = 0;
  // Moves the positions past the batch of the last CollectLogs.
  virtual void Commit() = 0;
};

// Where the sources read.
struct LogPlaces {
  // A directory of journal files (HOST_JOURNAL); "" for this machine's
  // system journal.
  std::string journal_directory;
  // The Docker daemon's socket; "" for the default.
  std::string docker_socket;
  // Where the positions are kept between runs; "" keeps them in memory.
  std::string state_file;
  // The ID of the container the agent runs in; "" when it runs in none.
  // Its own lines in that container's log are shipped only from warnings
  // up, like its own lines in the journal.
  std::string own_container;
};

// A source further behind than this many times the cap skips its oldest
// lines: a server away for hours must not be answered with hours of logs
// trickling in at the cap per cycle.
inline constexpr std::int64_t kBehindBoundInCaps = 10;

class LogCollector : public LogSource {
 public:
  // Collection starts at start, or at clock() when none is given.
  LogCollector(LogSettings settings, LogPlaces places, WallClock clock = SystemWallClock,
               std::optional<WallTime> start = std::nullopt);

  // Journal first, then the containers with the room the journal left.
  LogBatch CollectLogs(const Context& ctx) override;
  void Commit() override;

  const LogSettings& settings() const { return cfg_; }

 private:
  const LogSettings cfg_;
  const LogPlaces places_;
  const WallClock clock_;
  const WallTime start_;
  std::mutex mu_;
  // Opened at the first collection, and again at the next after a failure.
  std::unique_ptr<JournalSource> journal_;
  std::unique_ptr<ContainerSource> containers_;
  std::string journal_cursor_;  // shipped up to here; "" before the first
  // What the last collection read, for Commit.
  std::optional<std::string> pending_cursor_;
  std::optional<ContainerSource::Positions> pending_positions_;

  // Reads the state file once, at the first collection.
  void LoadState();
  void SaveState();
  bool loaded_ = false;
  // Where reading starts for what the state file does not name.
  WallTime since_;
  // The state file's journal cursor, checked once the journal is open.
  std::optional<std::string> resume_cursor_;
  // The state file's containers, until the container source exists.
  std::optional<std::map<std::string, ContainerSource::Known>> resume_containers_;
  // Lines for the log that wait for the next settled batch.
  std::vector<std::string> notes_;
  std::string written_;  // the state file as last written, without its time
  bool save_failing_ = false;
};

}  // namespace rookvale::logs
