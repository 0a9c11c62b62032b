// The GPU collector: the host's NVIDIA cards as `nvidia-smi` reports them,
// one CSV line per card, read once per cycle into the "gpu" object. A host
// without the tool or without cards gets count 0 and devices null, never an
// error, so the object is in every payload while the collector is enabled.
// It is the one collector that logs: a failed tool run and each line that
// cannot be parsed. Used from the cycle's thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collector/collector.h"
#include "support/context.h"
#include "support/error.h"
#include "support/json_writer.h"
#include "support/result.h"
#include "support/tool.h"

namespace rookvale::collector {

// A hung driver must not hold the cycle until shutdown; on expiry the run
// fails like any other ("signal: killed").
inline constexpr std::chrono::seconds kGpuRunLimit{10};

struct GpuMemory : JsonMarshaler {
  std::uint64_t total_bytes = 0;
  std::uint64_t used_bytes = 0;
  std::uint64_t free_bytes = 0;
  double used_percent = 0;  // used over total, from the MiB values

  void WriteJson(JsonWriter& w) const override;
};

struct GpuDevice : JsonMarshaler {
  std::int64_t index = 0;
  std::string name;
  double utilization_percent = 0;
  GpuMemory memory;
  double temperature_celsius = 0;
  double power_watts = 0;
  double power_limit_watts = 0;
  double fan_speed_percent = 0;

  void WriteJson(JsonWriter& w) const override;
};

struct GpuMetrics : JsonMarshaler {
  std::int64_t count = 0;
  // Null (nullopt) whenever no card is reported, never [].
  std::optional<std::vector<GpuDevice>> devices;

  void WriteJson(JsonWriter& w) const override;
};

class GpuCollector : public Collector {
 public:
  // smi: nvidia-smi as found on PATH (or not found).
  explicit GpuCollector(Tool smi);

  std::string Name() const override { return "gpu"; }
  // Never fails: a missing or failing tool gives count 0 and devices null.
  Result<Metrics> Collect(const Context& ctx) override;

  // Why one output line is not a card; its error text is
  // "gpu parse error: " followed by msg.
  struct ParseError {
    std::string msg;
    Error ToError() const;
  };

  // One stripped output line into a card, or a ParseError's error.
  static Result<GpuDevice> ParseGpuLine(std::string_view line);
  // One CSV piece; 0 for "[N/A]"-style values and anything not a number.
  static double ParseFloat(std::string_view piece);
  // A MiB count in bytes, fraction dropped; 0 unless mib > 0.
  static std::uint64_t MibToBytes(double mib);

 private:
  Tool smi_;
};

// Looks nvidia-smi up on PATH once; a failed search is silent.
std::unique_ptr<GpuCollector> NewGpu(Context::Clock::duration run_limit = kGpuRunLimit);

}  // namespace rookvale::collector
