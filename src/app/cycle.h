// One metrics cycle and one log cycle of the run loop.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "collector/collector.h"
#include "logs/collector.h"
#include "support/context.h"
#include "transport/records.h"
#include "transport/sender.h"

namespace rookvale::app {

using CollectorList = std::vector<std::unique_ptr<collector::Collector>>;

// Calls every collector in order and assembles the payload stamped with the
// cycle's start; failures are logged as "Collector %s error: %v" and leave
// their key out. Returns the payload and whether every collector succeeded.
transport::Payload Gather(const Context& ctx, const CollectorList& collectors, bool* all_ok);

// How one collector did in one cycle: not ready (what it reads is not
// there), collected, or failed with error; and how long it took.
struct CollectorOutcome {
  std::string name;
  bool ready = true;
  std::optional<Error> error;
  std::chrono::nanoseconds took{0};
};

// Gather, with each collector's outcome appended to outcomes.
transport::Payload Gather(const Context& ctx, const CollectorList& collectors, bool* all_ok,
                          std::vector<CollectorOutcome>* outcomes);

// One metrics cycle: gather, then send; a failed send is logged and dropped.
// Returns how the send went.
Status SendMetrics(const Context& ctx, const CollectorList& collectors, transport::Sender& sender);

// How far one log cycle goes when the sources are behind: a source still
// behind after a delivered batch gets another at once (each within the
// cap), so that a stall of a few cycles drains in a few cycles instead of
// hitting the skip bound; but no more than `batches` in all, nor past
// `time` since the cycle began, so that the metrics keep their pace.
inline constexpr int kMaxLogBatchesPerCycle = 5;
struct LogCycleLimits {
  int batches = kMaxLogBatchesPerCycle;
  std::chrono::steady_clock::duration time = std::chrono::steady_clock::duration::max();
  // Called before each further batch (the watchdog).
  std::function<void()> between;
};

// One log cycle: collect, ship, and settle the sources' positions by the
// outcome, batch after batch while the sources are behind and the limits
// allow. The positions move when the server took the batch, and when it
// refused it for good (a 4xx other than 408 and 429: logged as dropped, so
// that one batch cannot block the rest for ever); after any other failure
// they stay, and the same lines are read again next cycle. Does nothing
// without a log source.
void ShipLogs(const Context& ctx, logs::LogSource* logs, transport::Sender& sender,
              const LogCycleLimits& limits = {});

}  // namespace rookvale::app
