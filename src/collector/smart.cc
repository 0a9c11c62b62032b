#include "collector/smart.h"

#include <algorithm>
#include <utility>

namespace rookvale::collector {
namespace {

constexpr int kNoReadingBits = 0x3;
// The exit status asked of smartctl for a disk it did not wake. Its manual
// suggests 3 as one no other outcome gives (bits 0 and 1 never come
// together otherwise); the default, 2, is also a failed open.
constexpr int kAsleepStatus = 3;
constexpr const char* kNoWake = "standby,3";

// NVMe has no power-mode check; smartctl's -n is for ATA and SCSI.
bool IsNvme(const std::string& device, const std::string& type) {
  return type == "nvme" || (type.empty() && device.starts_with("/dev/nvme"));
}

}  // namespace

void DiskHealth::WriteJson(JsonWriter& w) const {
  w.BeginObject();
  WriteJsonField(w, "device", device);
  if (!model.empty()) WriteJsonField(w, "model", model);
  if (!serial.empty()) WriteJsonField(w, "serial", serial);
  if (!type.empty()) WriteJsonField(w, "type", type);
  WriteJsonField(w, "healthy", healthy);
  if (temperature_c != 0) WriteJsonField(w, "temperature_c", temperature_c);
  if (power_on_hours != 0) WriteJsonField(w, "power_on_hours", power_on_hours);
  if (reallocated_sector != 0) WriteJsonField(w, "reallocated_sector_ct", reallocated_sector);
  if (pending_sector != 0) WriteJsonField(w, "pending_sector_ct", pending_sector);
  if (!error.empty()) WriteJsonField(w, "error", error);
  w.EndObject();
}

void SmartMetrics::WriteJson(JsonWriter& w) const {
  w.BeginObject();
  WriteJsonField(w, "devices", devices);
  if (!error.empty()) WriteJsonField(w, "error", error);
  w.EndObject();
}

SmartCollector::SmartCollector(Tool smartctl) : smartctl_(std::move(smartctl)) {}

std::unique_ptr<SmartCollector> NewSmart(Context::Clock::duration run_limit) {
  return std::make_unique<SmartCollector>(Tool::Find("smartctl", run_limit));
}

Result<Metrics> SmartCollector::Collect(const Context& ctx) {
  auto metrics = std::make_shared<SmartMetrics>();
  const ToolOutput scan = smartctl_.Run(ctx, {"--scan", "-j"});
  if (scan.failure && scan.failure->kind == ToolFailure::kNotInstalled) {
    metrics->error = "smartctl not installed";
    return Metrics(metrics);
  }
  if (scan.failure) {
    metrics->error = "scan failed: " + scan.failure->error.Message();
    return Metrics(metrics);
  }
  Result<std::vector<SmartScanEntry>> entries = ParseSmartScan(scan.out);
  if (!entries) {
    metrics->error = "scan parse: " + entries.error().Message();
    return Metrics(metrics);
  }
  // Each disk gets the cycle's context: the scan's limit is spent already.
  for (const SmartScanEntry& e : *entries) {
    metrics->devices.push_back(QueryDevice(ctx, e.name, e.type));
  }
  // Readings of disks that left the scan are not kept.
  std::erase_if(awake_, [&entries](const auto& kept) {
    return std::none_of(entries->begin(), entries->end(),
                        [&kept](const SmartScanEntry& e) { return e.name == kept.first; });
  });
  return Metrics(metrics);
}

DiskHealth SmartCollector::QueryDevice(const Context& ctx, const std::string& device,
                                       const std::string& type) {
  DiskHealth disk;
  disk.device = device;
  disk.type = type;

  // One limit for both runs of this disk.
  const Context disk_ctx = Context::WithTimeout(ctx, smartctl_.limit());
  Result<JsonValue> report = RunDevice(disk_ctx, device, type);
  if (!report) {
    disk.error = report.error().Message();
    return disk;
  }
  if (std::optional<std::string> mode = SleepMode(*report)) {
    if (auto kept = awake_.find(device); kept != awake_.end()) return kept->second;
    disk.error = fmt::format("disk is asleep ({} mode) and was not woken to read it", *mode);
    return disk;
  }

  // A SCSI answer without SMART status is often a SATA disk behind a USB or
  // SAS bridge, which speaks SMART only through SAT pass-through.
  if (type == "scsi" && device.starts_with("/dev/sd") && !HasSmartStatus(*report)) {
    Result<JsonValue> sat = RunDevice(disk_ctx, device, "sat");
    if (sat && HasSmartStatus(*sat)) {
      report = std::move(sat);
      disk.type = "sat";
    }
  }

  ReadSmartReport(*report, disk);
  // Healthy with no error would show a disk that was never checked as a
  // good one.
  if (!HasSmartStatus(*report)) disk.error = SmartUnavailable(*report);
  if (disk.error.empty()) awake_.insert_or_assign(device, disk);
  return disk;
}

Result<JsonValue> SmartCollector::RunDevice(const Context& ctx, const std::string& device,
                                            const std::string& type) const {
  std::vector<std::string> args = {"-a", "-j"};
  if (!IsNvme(device, type)) {
    args.push_back("-n");
    args.push_back(kNoWake);
  }
  if (!type.empty()) {
    args.push_back("-d");
    args.push_back(type);
  }
  args.push_back(device);
  const ToolOutput run = smartctl_.Run(ctx, std::move(args));
  Result<JsonValue> report = ParseSmartReport(run.out);

  // smartctl's exit status is a bit mask. Bits 0 and 1 say the command line
  // did not parse or the device could not be opened (also what an agent
  // without the rights gets): there is no reading, whatever document came
  // with it, and a missing smart_status must not pass for a healthy disk.
  // The higher bits flag disk trouble the report describes in full, so a
  // complete report wins over them. A disk left asleep is no failure.
  if (run.exit_status == kAsleepStatus && report && SleepMode(*report)) return report;
  if (run.exit_status && (*run.exit_status & kNoReadingBits) != 0) {
    std::string why = report ? SmartctlMessage(*report) : "";
    if (why.empty()) why = run.failure->error.Message();
    return Error("smartctl failed: " + why);
  }
  if (report) return report;
  if (run.failure) return Error("smartctl failed: " + run.failure->error.Message());
  return Error("parse: " + report.error().Message());
}

}  // namespace rookvale::collector
