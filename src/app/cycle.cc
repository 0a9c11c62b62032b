#include "app/cycle.h"

#include "support/clock.h"
#include "support/log.h"
#include "support/os.h"

namespace rookvale::app {

transport::Payload Gather(const Context& ctx, const CollectorList& collectors, bool* all_ok) {
  return Gather(ctx, collectors, all_ok, nullptr);
}

transport::Payload Gather(const Context& ctx, const CollectorList& collectors, bool* all_ok,
                          std::vector<CollectorOutcome>* outcomes) {
  transport::Payload payload;
  // The moment the cycle starts, not the moment of sending.
  payload.timestamp = FormatUtcRfc3339(SystemWallClock());
  bool ok = true;
  const std::uint64_t shortages = DescriptorShortages();
  for (const auto& c : collectors) c->Begin(ctx);
  for (const auto& c : collectors) {
    const auto start = std::chrono::steady_clock::now();
    CollectorOutcome outcome{c->Name()};
    outcome.ready = c->Ready(ctx);
    if (outcome.ready) {
      auto metrics = c->Collect(ctx);
      if (!metrics) {
        LogWarning("Collector {} error: {}", c->Name(), metrics.error());
        ok = false;
        outcome.error = metrics.error();
      } else {
        payload.collectors[c->Name()] = *metrics;
      }
    }
    outcome.took = std::chrono::steady_clock::now() - start;
    if (outcomes) outcomes->push_back(std::move(outcome));
  }
  if (const std::uint64_t n = DescriptorShortages() - shortages; n > 0) {
    LogWarning(
        "Out of file descriptors: {} opens failed with \"too many open files\" in this cycle, so "
        "readings are missing; raise the open-file limit (LimitNOFILE=)",
        n);
  }
  if (all_ok) *all_ok = ok;
  return payload;
}

Status SendMetrics(const Context& ctx, const CollectorList& collectors, transport::Sender& sender) {
  transport::Payload payload = Gather(ctx, collectors, nullptr);
  Status s = sender.Send(ctx, std::move(payload));
  // A send cut short by shutdown did not fail: the agent stopped it.
  if (!s && !ctx.Done()) LogWarning("Failed to send metrics: {}", s.error());
  return s;
}

namespace {

// A refusal that sending the same batch again would meet again.
bool RefusedForGood(long status) {
  return status >= 400 && status <= 499 && status != 408 && status != 429;
}

}  // namespace

namespace {

// One batch: collect, ship, settle. True when it was delivered and a source
// is still behind.
bool ShipOneBatch(const Context& ctx, logs::LogSource* logs, transport::Sender& sender) {
  logs::LogBatch batch = logs->CollectLogs(ctx);
  const std::size_t count = batch.entries.size();
  auto settle = [&] {
    logs->Commit();
    for (const std::string& w : batch.warnings) LogWarning("{}", w);
  };
  if (count == 0) {
    // Lines below the level may still have been read past.
    settle();
    return batch.behind;
  }
  std::vector<transport::LogEntry> wire;
  wire.reserve(count);
  for (auto& e : batch.entries)
    wire.emplace_back(std::move(e.timestamp), std::move(e.source), std::move(e.level),
                      std::move(e.message), std::move(e.unit));
  long status = 0;
  if (Status s = sender.SendLogs(ctx, wire, &status); !s) {
    if (RefusedForGood(status)) {
      settle();
      LogWarning("Dropped {} log entries the server refused: {}", count, s.error());
    } else if (ctx.Done()) {
      // Cut short by shutdown, not failed; the positions stay unmoved.
    } else {
      LogWarning("Failed to send logs: {}", s.error());
    }
    return false;
  }
  settle();
  Logf("Shipped {} log entries", count);
  return batch.behind;
}

}  // namespace

void ShipLogs(const Context& ctx, logs::LogSource* logs, transport::Sender& sender,
              const LogCycleLimits& limits) {
  if (!logs) return;
  const auto start = std::chrono::steady_clock::now();
  for (int n = 1; ShipOneBatch(ctx, logs, sender) && n < limits.batches && !ctx.Done(); ++n) {
    if (std::chrono::steady_clock::now() - start >= limits.time) return;
    if (limits.between) limits.between();
  }
}

}  // namespace rookvale::app
