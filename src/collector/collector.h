// The interface between the run loop and the metrics collectors. A Collector
// produces one named metrics object per cycle; an error leaves its key out
// of that cycle's payload and never stops the other collectors.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/context.h"
#include "support/json_writer.h"
#include "support/result.h"

namespace rookvale::collector {

// One metrics object; null is allowed and is written as null.
using Metrics = std::shared_ptr<const JsonMarshaler>;

class Collector {
 public:
  virtual ~Collector() = default;
  // The object's fixed key in the payload: "system", "docker", ...
  virtual std::string Name() const = 0;
  // Called once per cycle before Collect. False means that the collector
  // has nothing to report this cycle and nothing to say about it (what it
  // reads is not there yet): its key is left out of the payload and nothing
  // is logged, where a failed Collect is logged every cycle.
  virtual bool Ready(const Context& /*ctx*/) { return true; }
  // Called once per cycle, for every collector, before any collector's
  // Ready and Collect: a collector whose readings wait on a peer's own clock
  // may start asking here, in a thread of its own, so that the wait runs
  // beside the other collectors' instead of after them. It must return at
  // once, and Collect (or the destructor) ends what it started.
  virtual void Begin(const Context& /*ctx*/) {}
  // Called from the main thread only, one collector at a time.
  virtual Result<Metrics> Collect(const Context& ctx) = 0;
};

}  // namespace rookvale::collector
