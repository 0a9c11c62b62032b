// The container source of the log collector: the containers' output read
// from the Docker Engine API over the daemon's Unix socket. Per container
// it remembers how far it has shipped, as the newest Docker time stamp
// shipped (nanoseconds since the epoch), and reads the lines after it,
// oldest first. A read shares its line budget between the containers with
// something to say, an equal share first and the unused part to those with
// more, so a chatty container delays only its own lines. A container that
// stopped is read once more up to its end, then left alone until it runs
// again. Like the journal source, a read does not move the positions:
// Commit does, once the server has taken the batch.
//
// Not thread-safe: one read at a time.
#pragma once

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
    std::map<std::string, std::int64_t> shipped;  // by container ID, nanoseconds
    std::set<std::string> finished;               // stopped and read to the end
    std::set<std::string> listed;                 // the rest are forgotten
  };
  struct Batch {
    std::vector<LogEntry> entries;
    Positions positions;
    // One line per container that was more than `bound` lines behind.
    std::vector<std::string> warnings;
  };
  // At most `budget` (> 0) entries whose level ranks at least `min_rank`;
  // lines below it are read and passed over. A container with more than
  // `bound` lines waiting has its oldest passed over so that `bound` remain.
  // A container whose log cannot be read this time is left for the next.
  // Errors: the container listing's.
  Result<Batch> Read(const Context& ctx, std::int64_t budget, std::int64_t bound, int min_rank);

  void Commit(const Positions& positions);

 private:
  struct Known {
    std::int64_t shipped = 0;  // nanoseconds since the epoch
    bool tty = false;
    bool finished = false;
  };
  struct Waiting;
  // The lines of one container after its position, or nothing when its log
  // cannot be read.
  std::optional<Waiting> ReadContainer(const Context& ctx, const std::string& id,
                                       const std::string& source, const Known& known,
                                       std::int64_t budget, std::int64_t bound, int min_rank);

  std::unique_ptr<docker::Client> client_;
  const std::int64_t start_ns_;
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
