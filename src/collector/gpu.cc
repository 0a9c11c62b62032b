/*
 * Runs the tool once per Collect and turns each non-blank line of its CSV output into a GpuDevice,
 * which the WriteJson methods then put into the payload. The query and ParseGpuLine are tied by
 * position alone: the columns come back in the order kQueryArg asks for them, and the parser reads
 * them by index. Trouble stays local, so a failed run yields empty metrics and a bad line costs
 * only that one card.
 */
#include "collector/gpu.h"

#include <cmath>
#include <utility>

#include "support/log.h"
#include "support/quote.h"
#include "support/text.h"

namespace rookvale::collector {
namespace {

// The order here is the order of pieces[0] to pieces[9] in ParseGpuLine. Adding, dropping or
// moving a column means changing the indexes there, kFieldCount and the "expected 10 fields" text
// too.
constexpr std::string_view kQueryArg =
    "--query-gpu=index,name,utilization.gpu,memory.total,memory.used,memory.free,"
    "temperature.gpu,power.draw,power.limit,fan.speed";
// Without the header row and units, every line is a card and ParseFloat gets bare numbers.
constexpr std::string_view kFormatArg = "--format=csv,noheader,nounits";
constexpr std::size_t kFieldCount = 10;

// A quotient of finite values can still overflow; a non-finite number
// would make the whole payload unwritable.
double FiniteOrZero(double v) { return std::isfinite(v) ? v : 0; }

}  // namespace

void GpuMemory::WriteJson(JsonWriter& w) const {
  w.BeginObject();
  WriteJsonField(w, "total_bytes", total_bytes);
  WriteJsonField(w, "used_bytes", used_bytes);
  WriteJsonField(w, "free_bytes", free_bytes);
  WriteJsonField(w, "used_percent", used_percent);
  w.EndObject();
}

void GpuDevice::WriteJson(JsonWriter& w) const {
  w.BeginObject();
  WriteJsonField(w, "index", index);
  WriteJsonField(w, "name", name);
  WriteJsonField(w, "utilization_percent", utilization_percent);
  WriteJsonField(w, "memory", memory);
  WriteJsonField(w, "temperature_celsius", temperature_celsius);
  WriteJsonField(w, "power_watts", power_watts);
  WriteJsonField(w, "power_limit_watts", power_limit_watts);
  WriteJsonField(w, "fan_speed_percent", fan_speed_percent);
  w.EndObject();
}

void GpuMetrics::WriteJson(JsonWriter& w) const {
  w.BeginObject();
  WriteJsonField(w, "count", count);
  WriteJsonField(w, "devices", devices);
  w.EndObject();
}

Error GpuCollector::ParseError::ToError() const { return Error("gpu parse error: " + msg); }

GpuCollector::GpuCollector(Tool smi) : smi_(std::move(smi)) {}

std::unique_ptr<GpuCollector> NewGpu(Context::Clock::duration run_limit) {
  return std::make_unique<GpuCollector>(Tool::Find("nvidia-smi", run_limit));
}

Result<Metrics> GpuCollector::Collect(const Context& ctx) {
  auto metrics = std::make_shared<GpuMetrics>();
  // A host without the tool has no cards to report: not an error.
  if (!smi_.installed()) return Metrics(metrics);

  ToolOutput run = smi_.Run(ctx, {std::string(kQueryArg), std::string(kFormatArg)});
  // The metrics are still empty here, so a failed run reports the same as a host without the tool;
  // only the log tells them apart.
  if (run.failure) {
    Logf("GPU collector: nvidia-smi failed: {}", run.failure->error.Message());
    return Metrics(metrics);
  }

  std::vector<GpuDevice> devices;
  for (std::string_view piece : SplitAll(TrimSpace(run.out), "\n")) {
    const std::string_view line = TrimSpace(piece);
    if (line.empty()) continue;
    Result<GpuDevice> device = ParseGpuLine(line);
    if (!device) {
      Logf("GPU collector: failed to parse line {}: {}", Quote(line), device.error().Message());
      continue;
    }
    devices.push_back(std::move(*device));
  }
  // devices is set only when a line parsed, so it stays null even when the tool ran but every line
  // was rejected. count is the number of parsed cards, not of output lines.
  if (!devices.empty()) {
    metrics->count = static_cast<std::int64_t>(devices.size());
    metrics->devices = std::move(devices);
  }
  return Metrics(metrics);
}

Result<GpuDevice> GpuCollector::ParseGpuLine(std::string_view line) {
  // Splitting on comma plus space first keeps a bare comma inside a name intact. Output without
  // the spaces gives too few pieces that way, for example 1 for "0,X,5,...", and is split again on
  // the comma alone. Pieces past the tenth are ignored.
  std::vector<std::string_view> pieces = SplitAll(line, ", ");
  if (pieces.size() < kFieldCount) pieces = SplitAll(line, ",");
  for (std::string_view& p : pieces) p = TrimSpace(p);
  if (pieces.size() < kFieldCount) {
    return ParseError{"expected 10 fields, got " + std::to_string(pieces.size())}.ToError();
  }

  GpuDevice d;
  // From here on nothing fails: an index that is not a number becomes 0 and the card is still
  // reported.
  d.index = ParseInt(pieces[0]).value_or(0);
  d.name = std::string(pieces[1]);
  d.utilization_percent = ParseFloat(pieces[2]);
  const double total = ParseFloat(pieces[3]);
  const double used = ParseFloat(pieces[4]);
  const double free = ParseFloat(pieces[5]);
  d.memory.total_bytes = MibToBytes(total);
  d.memory.used_bytes = MibToBytes(used);
  d.memory.free_bytes = MibToBytes(free);
  // The guard avoids dividing by zero when the total is unknown, which ParseFloat gives as 0. With
  // 2048 used of 8192 the result is 25.
  if (total > 0) d.memory.used_percent = FiniteOrZero(used / total * 100);
  d.temperature_celsius = ParseFloat(pieces[6]);
  d.power_watts = ParseFloat(pieces[7]);
  d.power_limit_watts = ParseFloat(pieces[8]);
  d.fan_speed_percent = ParseFloat(pieces[9]);
  return d;
}

double GpuCollector::ParseFloat(std::string_view piece) {
  piece = TrimSpace(piece);
  // "[N/A]", "[Not Supported]", "[Unknown Error]" and the like.
  if (!piece.empty() && piece.front() == '[') return 0;
  return ParseDouble(piece).value_or(0);
}

std::uint64_t GpuCollector::MibToBytes(double mib) {
  // Written as a negated comparison so that NaN, for which every comparison is false, also ends
  // here and is never converted to an integer. For 1.5 the next line gives 1572864.
  if (!(mib > 0)) return 0;
  return TruncateToUint64(mib * 1024 * 1024);
}

}  // namespace rookvale::collector
