// One metrics cycle and one log cycle of the run loop.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "collector/collector.h"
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

// One log cycle: collect, then ship; does nothing without a log source or
// when nothing is new.
void ShipLogs(const Context& ctx, collector::LogSource* logs, transport::Sender& sender);

}  // namespace rookvale::app
