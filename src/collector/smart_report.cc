// The pure half of the SMART collector: smartctl's scan and report JSON.
#include <utility>

#include "collector/smart.h"
#include "support/text.h"

namespace rookvale::collector {
namespace {

constexpr std::size_t kSerialKeep = 6;
constexpr std::int64_t kReallocatedSectorId = 5;
constexpr std::int64_t kPendingSectorId = 197;

// smartctl.messages, or nothing.
const JsonValue* Messages(const JsonValue& report) {
  // A report without a smartctl object and one whose object has no messages array look the same to
  // callers: both give null, which they test before looping.
  const JsonValue* tool = FindObject(report, "smartctl");
  return tool != nullptr ? FindArray(*tool, "messages") : nullptr;
}

// Picks two raw counters out of the ATA attribute table by id. A row without a numeric id gets id
// 0 and matches neither, while a matching row without a raw value stores 0, even over a count from
// an earlier row with that id.
void ReadAttributeTable(const JsonValue& table, DiskHealth& disk) {
  for (const JsonValue& attr : table) {
    if (!attr.is_object()) continue;
    const std::int64_t id = TruncateToInt64(FindNumber(attr, "id").value_or(0));
    std::int64_t raw = 0;
    if (const JsonValue* raw_obj = FindObject(attr, "raw")) {
      raw = TruncateToInt64(FindNumber(*raw_obj, "value").value_or(0));
    }
    // Later rows overwrite earlier ones: the last occurrence of an id wins.
    if (id == kReallocatedSectorId) disk.reallocated_sector = raw;
    if (id == kPendingSectorId) disk.pending_sector = raw;
  }
}

}  // namespace

// Stricter than the report readers below: one entry with a field of the wrong kind ends the whole
// scan with an error, so Collect reports a parse failure instead of a partial disk list.
Result<std::vector<SmartScanEntry>> ParseSmartScan(std::string_view out) {
  constexpr JsonDecoder kJson;
  Result<JsonValue> doc = ParseJson(out);
  if (!doc) return doc.error();
  std::vector<SmartScanEntry> entries;
  // null decodes as "nothing set", as for any record.
  auto devices = kJson.Member(*doc, "devices", "");
  if (!devices) return devices.error();
  if ((*devices)->is_null()) return entries;
  if (!(*devices)->is_array()) return kJson.TypeError(**devices, "devices", "array");
  for (const JsonValue& d : **devices) {
    SmartScanEntry e;
    if (Status s = kJson.Field(d, "", "name", e.name); !s) return s.error();
    if (Status s = kJson.Field(d, "", "type", e.type); !s) return s.error();
    entries.push_back(std::move(e));
  }
  return entries;
}

Result<JsonValue> ParseSmartReport(std::string_view out) {
  Result<JsonValue> doc = ParseJson(out);
  if (!doc) return doc.error();
  if (!doc->is_object()) return JsonDecoder().TypeError(*doc, "", "object");
  return doc;
}

// An entry without text is skipped whatever its severity. An information entry "a" followed by an
// error entry "b" gives "b"; without the error entry the loop runs out and "a" is returned.
std::string SmartctlMessage(const JsonValue& report) {
  const JsonValue* messages = Messages(report);
  if (messages == nullptr) return "";
  std::string first;
  for (const JsonValue& m : *messages) {
    std::optional<std::string> text = FindText(m, "string");
    if (!text) continue;
    if (FindText(m, "severity") == "error") return *text;
    if (first.empty()) first = std::move(*text);
  }
  return first;
}

bool HasSmartStatus(const JsonValue& report) {
  return FindObject(report, "smart_status") != nullptr;
}

std::optional<std::string> SleepMode(const JsonValue& report) {
  // smartctl words it "Device is in %s mode, exit(%d)", as an information
  // message.
  constexpr std::string_view kPrefix = "Device is in ";
  constexpr std::string_view kSuffix = " mode, exit(";
  const JsonValue* messages = Messages(report);
  if (messages == nullptr) return std::nullopt;
  for (const JsonValue& m : *messages) {
    const std::string text = FindText(m, "string").value_or("");
    // In "Device is in STANDBY mode, exit(3)" the prefix is 13 bytes long and the suffix is found
    // at 20, so the 7 bytes from 13 on are the mode. Requiring end to lie beyond the prefix rules
    // out an empty mode name and keeps the unsigned subtraction from wrapping.
    const std::size_t end = text.find(kSuffix);
    if (text.starts_with(kPrefix) && end != std::string::npos && end > kPrefix.size()) {
      return text.substr(kPrefix.size(), end - kPrefix.size());
    }
  }
  return std::nullopt;
}

std::string SmartUnavailable(const JsonValue& report) {
  const JsonValue* support = FindObject(report, "smart_support");
  // FindBool gives an optional, and an empty one differs from false, so a missing "available" also
  // returns here; only an explicit false goes on.
  if (support == nullptr || FindBool(*support, "available") != false) return "";
  std::string why = SmartctlMessage(report);
  if (why.empty()) why = "SMART support is: Unavailable - device lacks SMART capability.";
  return why;
}

std::string ShortenSerial(std::string_view serial) {
  // This test also keeps the subtraction below from wrapping. The 10-byte serial "ABCD123456"
  // becomes "...123456".
  if (serial.size() <= kSerialKeep) return std::string(serial);
  return "..." + std::string(serial.substr(serial.size() - kSerialKeep));
}

// The blocks are tried for every disk, whatever its type, and absent keys change nothing. The NVMe
// block has to stay last: it looks at the temperature set above it, and its media errors replace a
// count from the attribute table.
void ReadSmartReport(const JsonValue& report, DiskHealth& disk) {
  if (auto v = FindText(report, "model_name")) {
    disk.model = *v;
  } else if (auto m = FindText(report, "scsi_model_name")) {
    // SCSI disks have no model_name; smartctl joins vendor and product here.
    disk.model = *m;
  } else {
    // Older smartctl versions give only the two parts.
    std::string vendor = FindText(report, "scsi_vendor").value_or("");
    std::string product = FindText(report, "scsi_product").value_or("");
    // With only one part present the other is empty, so plain joining adds no stray space; with
    // neither, model stays as it was.
    if (!vendor.empty() && !product.empty()) {
      disk.model = vendor + " " + product;
    } else if (!vendor.empty() || !product.empty()) {
      disk.model = vendor + product;
    }
  }
  if (auto v = FindText(report, "serial_number")) disk.serial = ShortenSerial(*v);
  if (const JsonValue* status = FindObject(report, "smart_status")) {
    if (auto v = FindBool(*status, "passed")) disk.healthy = *v;
  }
  if (const JsonValue* temp = FindObject(report, "temperature")) {
    if (auto v = FindNumber(*temp, "current")) disk.temperature_c = *v;
  }
  if (const JsonValue* power = FindObject(report, "power_on_time")) {
    if (auto v = FindNumber(*power, "hours")) disk.power_on_hours = TruncateToInt64(*v);
  }
  if (const JsonValue* attrs = FindObject(report, "ata_smart_attributes")) {
    if (const JsonValue* table = FindArray(*attrs, "table")) ReadAttributeTable(*table, disk);
  }
  if (const JsonValue* nvme = FindObject(report, "nvme_smart_health_information_log")) {
    // The drive-wide temperature is the better reading when there is one.
    if (auto v = FindNumber(*nvme, "temperature"); v && disk.temperature_c == 0) {
      disk.temperature_c = *v;
    }
    if (auto v = FindNumber(*nvme, "media_errors")) {
      disk.reallocated_sector = TruncateToInt64(*v);
    }
  }
}

}  // namespace rookvale::collector
