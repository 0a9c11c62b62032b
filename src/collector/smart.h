// The SMART collector: each disk's health as its self-monitoring data says,
// read with `smartctl` in JSON mode — one scan for the disk list, then one
// report per disk (two for a SCSI-looking /dev/sd* disk that may really be
// SATA behind a bridge). Problems go into the "smart" object itself, so the
// object is in every payload while the collector is enabled; nothing here
// fails a cycle or logs. Used from the cycle's thread only.
//
// A disk in standby or sleep is not woken (smartctl's power-mode check
// stops first; NVMe drives have none): it is reported with its last
// reading taken while awake, kept for the disks of the latest scan.
//
// The report reading is pure (smart_report.cc) so tests feed it JSON
// directly; this class only runs the tool.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collector/collector.h"
#include "support/context.h"
#include "support/json.h"
#include "support/json_writer.h"
#include "support/result.h"
#include "support/tool.h"

namespace rookvale::collector {

// Each of the scan and a disk's runs (both runs of one disk together) gets
// this much time.
inline constexpr std::chrono::seconds kSmartRunLimit{5};

struct DiskHealth : JsonMarshaler {
  std::string device;                   // always written
  std::string model;                    // left out when empty; SCSI: vendor and product
  std::string serial;                   // shortened; left out when empty
  std::string type;                     // the -d type used; left out when empty
  bool healthy = true;                  // always written
  double temperature_c = 0;             // left out when 0
  std::int64_t power_on_hours = 0;      // left out when 0
  std::int64_t reallocated_sector = 0;  // attribute 5 or NVMe media errors
  std::int64_t pending_sector = 0;      // attribute 197
  std::string error;                    // why the disk could not be read

  void WriteJson(JsonWriter& w) const override;
};

struct SmartMetrics : JsonMarshaler {
  std::vector<DiskHealth> devices;  // always an array, never null
  std::string error;                // why there is no disk list

  void WriteJson(JsonWriter& w) const override;
};

// One entry of `smartctl --scan -j`.
struct SmartScanEntry {
  std::string name;  // device path
  std::string type;  // sat, nvme, scsi, ...
};

// Decodes the whole scan output ({"devices": [{"name", "type"}, ...]});
// other keys are ignored, a value of the wrong kind is an error.
Result<std::vector<SmartScanEntry>> ParseSmartScan(std::string_view out);

// The output of a device run as one JSON object; any other document (or
// none) is the reader's error.
Result<JsonValue> ParseSmartReport(std::string_view out);

// smartctl's own words on why it failed: the first "error" entry of the
// report's smartctl.messages, else its first entry; "" when there is none.
std::string SmartctlMessage(const JsonValue& report);

// Whether the report has a "smart_status" object.
bool HasSmartStatus(const JsonValue& report);

// The power mode named by a report of a run that stopped before touching a
// sleeping disk ("Device is in STANDBY mode, exit(3)" gives "STANDBY");
// nothing for any other report.
std::optional<std::string> SleepMode(const JsonValue& report);

// Why a report without "smart_status" has none when it says SMART is
// unavailable ("smart_support": {"available": false}): smartctl's own
// message, else its wording of that field; "" otherwise.
std::string SmartUnavailable(const JsonValue& report);

// Fills the report's fields into disk; each key counts only with its
// expected kind, otherwise the field keeps its value.
void ReadSmartReport(const JsonValue& report, DiskHealth& disk);

// A serial of at most six bytes whole, else "..." and its last six bytes.
std::string ShortenSerial(std::string_view serial);

class SmartCollector : public Collector {
 public:
  // smartctl as found on PATH (or not found).
  explicit SmartCollector(Tool smartctl);

  std::string Name() const override { return "smart"; }
  // Never fails; problems are in the object.
  Result<Metrics> Collect(const Context& ctx) override;

  // One disk; failures are recorded in the record's error. A sleeping disk
  // gets its last reading taken while awake, if any.
  DiskHealth QueryDevice(const Context& ctx, const std::string& device, const std::string& type);

 private:
  Result<JsonValue> RunDevice(const Context& ctx, const std::string& device,
                              const std::string& type) const;

  Tool smartctl_;
  // Each disk's latest reading without an error, by device path.
  std::map<std::string, DiskHealth> awake_;
};

// Looks smartctl up on PATH once.
std::unique_ptr<SmartCollector> NewSmart(Context::Clock::duration run_limit = kSmartRunLimit);

}  // namespace rookvale::collector
