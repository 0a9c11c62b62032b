#include "app/cycle.h"

#include "support/clock.h"
#include "support/log.h"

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
  if (all_ok) *all_ok = ok;
  return payload;
}

Status SendMetrics(const Context& ctx, const CollectorList& collectors, transport::Sender& sender) {
  transport::Payload payload = Gather(ctx, collectors, nullptr);
  Status s = sender.Send(ctx, std::move(payload));
  if (!s) LogWarning("Failed to send metrics: {}", s.error());
  return s;
}

void ShipLogs(const Context& ctx, collector::LogSource* logs, transport::Sender& sender) {
  if (!logs) return;
  std::vector<collector::LogEntry> entries = logs->CollectLogs(ctx);
  if (entries.empty()) return;
  std::vector<transport::LogEntry> wire;
  wire.reserve(entries.size());
  for (auto& e : entries)
    wire.emplace_back(std::move(e.timestamp), std::move(e.source), std::move(e.level),
                      std::move(e.message), std::move(e.unit));
  if (Status s = sender.SendLogs(ctx, wire); !s) {
    LogWarning("Failed to send logs: {}", s.error());
    return;
  }
  Logf("Shipped {} log entries", wire.size());
}

}  // namespace rookvale::app
