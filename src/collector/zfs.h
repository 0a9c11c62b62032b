// The ZFS collector: the host's storage pools as `zpool` reports them — one
// listing of all pools (sizes as exact bytes), then one status report per
// pool for its error counters and last scrub. Problems go into the "zfs"
// object itself, so the object is in every payload while the collector is
// enabled; nothing here fails a cycle or logs. Used from the cycle's thread
// only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "collector/collector.h"
#include "support/context.h"
#include "support/json_writer.h"
#include "support/result.h"
#include "support/tool.h"

namespace rookvale::collector {

// The listing and each pool's status report get this much time apiece.
inline constexpr std::chrono::seconds kZfsRunLimit{5};

struct ZfsPool : JsonMarshaler {
  std::string name;
  std::string health;  // as printed: ONLINE, DEGRADED, ...
  std::int64_t size_bytes = 0;
  std::int64_t used_bytes = 0;  // allocated
  std::int64_t free_bytes = 0;
  double used_percent = 0;
  std::int64_t fragmentation = 0;  // percent
  // The tool's own date text of the last finished scrub, "in progress",
  // "never", or empty.
  std::string last_scrub;
  std::int64_t scrub_errors = 0;
  std::int64_t read_errors = 0;
  std::int64_t write_errors = 0;
  std::int64_t cksum_errors = 0;

  void WriteJson(JsonWriter& w) const override;
};

struct ZfsMetrics : JsonMarshaler {
  std::vector<ZfsPool> pools;  // always an array, never null
  std::string error;           // why there is no pool list

  void WriteJson(JsonWriter& w) const override;
};

class ZfsCollector : public Collector {
 public:
  // zpool as found on PATH (or not found).
  explicit ZfsCollector(Tool zpool);

  std::string Name() const override { return "zfs"; }
  // Never fails; problems are in the object.
  Result<Metrics> Collect(const Context& ctx) override;

  // One line of `zpool list -Hp`; a pool with an empty name means the line
  // is not a pool.
  static ZfsPool ParseLine(std::string_view line);
  // Runs `zpool status <pool>` and reads it into pool; a failed run leaves
  // the counters at 0 and last_scrub empty.
  void AddScrubInfo(const Context& ctx, ZfsPool& pool) const;
  // The pure half of AddScrubInfo: the pool's own device-table row and the
  // "scan:" line of one status report.
  static void ReadPoolStatus(std::string_view report, ZfsPool& pool);

 private:
  Tool zpool_;
};

// Looks zpool up on PATH once.
std::unique_ptr<ZfsCollector> NewZfs(Context::Clock::duration run_limit = kZfsRunLimit);

}  // namespace rookvale::collector
