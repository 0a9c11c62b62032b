#include "app/cycle.h"

#include "support/clock.h"
#include "support/log.h"

namespace rookvale::app {

transport::Payload Gather(const Context& ctx, const CollectorList& collectors, bool* all_ok) {
  transport::Payload payload;
  // The moment the cycle starts, not the moment of sending.
  payload.timestamp = FormatUtcRfc3339(SystemWallClock());
  bool ok = true;
  for (const auto& c : collectors) {
    if (!c->Ready(ctx)) continue;
    auto metrics = c->Collect(ctx);
    if (!metrics) {
      Logf("Collector {} error: {}", c->Name(), metrics.error());
      ok = false;
      continue;
    }
    payload.collectors[c->Name()] = *metrics;
  }
  if (all_ok) *all_ok = ok;
  return payload;
}

void SendMetrics(const Context& ctx, const CollectorList& collectors, transport::Sender& sender) {
  transport::Payload payload = Gather(ctx, collectors, nullptr);
  if (Status s = sender.Send(ctx, std::move(payload)); !s)
    Logf("Failed to send metrics: {}", s.error());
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
    Logf("Failed to send logs: {}", s.error());
    return;
  }
  Logf("Shipped {} log entries", wire.size());
}

}  // namespace rookvale::app
