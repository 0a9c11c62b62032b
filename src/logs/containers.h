// The container source of the log collector: the containers' output read
// from the Docker Engine API over the daemon's Unix socket. Per container
// it remembers how far it has shipped, as the newest time stamp shipped
// (nanoseconds since the epoch) and how many lines carrying exactly that
// stamp were shipped, and reads the lines after it, oldest first: Podman
// stamps whole seconds, so many lines share one stamp, and neither
// re-shipping them nor skipping the later ones may follow. A read shares its
// line budget between the containers with something to say, an equal share
// first and the unused part to those with more, so a chatty container delays
// only its own lines. A container that stopped is read once more up to its
// end, then left alone until it runs again. A container removed while lines
// it had already given were still unshipped keeps them (up to the bound in
// all) until a delivered batch carries them. Like the journal source, a read
// does not move the positions: Commit does, once the server has taken the
// batch.
//
// Not thread-safe: one read at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "docker/client.h"
#include "logs/lines.h"
#include "support/clock.h"
#include "support/context.h"
#include "support/result.h"

namespace rookvale::logs {

// Positions kept from an earlier run older than this are not resumed: a
// host that was down for days is not answered with days of logs.
inline constexpr std::chrono::hours kResumeBound{24};

// A place in a container's log: the stamp, and how many lines with exactly
// that stamp lie at or before it.
struct LogMark {
  std::int64_t ns = 0;
  std::int64_t same = 0;
  auto operator<=>(const LogMark&) const = default;
};

class ContainerSource {
 public:
  // Before a container's first Commit its lines are read from `start` on.
  // own_container is the ID of the container the agent runs in ("" for
  // none): its lines are read only from warnings up, whatever the level
  // asked for, or each "Shipped" line would be shipped in turn.
  ContainerSource(std::unique_ptr<docker::Client> client, WallTime start, WallClock clock,
                  std::string own_container = "");

  // Where a read left each listed container; Commit takes it.
  struct Positions {
    std::map<std::string, LogMark> shipped;  // by container ID
    std::set<std::string> finished;          // stopped and read to the end
    std::set<std::string> listed;            // the rest are forgotten
  };
  struct Batch {
    std::vector<LogEntry> entries;
    Positions positions;
    // One line per container that was more than `bound` lines behind, or
    // removed with more unshipped lines than could be kept.
    std::vector<std::string> warnings;
    // Lines the budget left waiting.
    bool behind = false;
  };
  // At most `budget` (> 0) entries whose level ranks at least `min_rank`;
  // lines below it are read and passed over. A container with more than
  // `bound` lines waiting has its oldest passed over so that `bound` remain.
  // A container whose log cannot be read this time is left for the next.
  // Errors: the container listing's.
  Result<Batch> Read(const Context& ctx, std::int64_t budget, std::int64_t bound, int min_rank);

  void Commit(const Positions& positions);

  // A line read and not yet shipped, kept for a container that may go.
  struct HeldLine {
    LogMark at;
    LogEntry entry;
  };
  // What the source knows of one container, as the state file keeps it.
  struct Known {
    LogMark shipped;
    bool tty = false;
    bool inspected = false;  // tty is known
    bool finished = false;
    // Removed, with `held` still to ship.
    bool gone = false;
    // From a state file: older than `floor` is skipped at the first read.
    bool restored = false;
    std::string source;
    std::vector<HeldLine> held;
  };
  const std::map<std::string, Known>& known() const { return known_; }
  // Takes the positions of an earlier run: a listed container found in
  // `known` goes on from its position, one not found (started while the
  // agent was away) is read from `since`, and a restored position older
  // than `floor` passes over the lines before `floor` with one warning.
  void Restore(std::map<std::string, Known> known, WallTime since, WallTime floor);

 private:
  struct Waiting;
  // The lines of one container after its position, or nothing when its log
  // cannot be read.
  std::optional<Waiting> ReadContainer(const Context& ctx, const std::string& id,
                                       const Known& known, std::int64_t bound, int min_rank);
  // Lines a restored position passes over: those before the floor.
  std::int64_t SkipToFloor(const Context& ctx, const std::string& id, Known& known, int min_rank);

  std::unique_ptr<docker::Client> client_;
  std::int64_t start_ns_;
  std::int64_t floor_ns_ = 0;
  const WallClock clock_;
  const std::string own_container_;
  std::map<std::string, Known> known_;
};

// How many of each demand a budget grants: an equal share first, and what
// a smaller demand leaves unused shared among the larger ones. The grants
// never exceed the demands nor, in all, the budget.
std::vector<std::int64_t> ShareBudget(const std::vector<std::int64_t>& demands,
                                      std::int64_t budget);

}  // namespace rookvale::logs
