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

namespace {

// A refusal that sending the same batch again would meet again.
bool RefusedForGood(long status) {
  return status >= 400 && status <= 499 && status != 408 && status != 429;
}

}  // namespace

void ShipLogs(const Context& ctx, logs::LogSource* logs, transport::Sender& sender) {
  if (!logs) return;
  logs::LogBatch batch = logs->CollectLogs(ctx);
  const std::size_t count = batch.entries.size();
  auto settle = [&] {
    logs->Commit();
    for (const std::string& w : batch.warnings) LogLine(w);
  };
  if (count == 0) {
    // Lines below the level may still have been read past.
    settle();
    return;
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
      Logf("Dropped {} log entries the server refused: {}", count, s.error());
    } else {
      Logf("Failed to send logs: {}", s.error());
    }
    return;
  }
  settle();
  Logf("Shipped {} log entries", count);
}

}  // namespace rookvale::app
