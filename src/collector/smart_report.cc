// The pure half of the SMART collector: smartctl's scan and report JSON.
#include <cmath>
#include <utility>

#include "collector/smart.h"
#include "support/text.h"

namespace rookvale::collector {
namespace {

constexpr std::size_t kSerialKeep = 6;
constexpr std::int64_t kReallocatedSectorId = 5;
constexpr std::int64_t kPendingSectorId = 197;

// The value under key when it is present with the wanted kind.
const JsonValue* Member(const JsonValue& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const JsonValue* ObjectMember(const JsonValue& object, const char* key) {
  const JsonValue* v = Member(object, key);
  return v != nullptr && v->is_object() ? v : nullptr;
}

std::string TextMember(const JsonValue& object, const char* key) {
  const JsonValue* v = Member(object, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

// Numbers are read as 64-bit floats, as the report's JSON defines them.
std::optional<double> NumberMember(const JsonValue& object, const char* key) {
  const JsonValue* v = Member(object, key);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  const double d = v->get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

void ReadAttributeTable(const JsonValue& table, DiskHealth& disk) {
  for (const JsonValue& attr : table) {
    if (!attr.is_object()) continue;
    const std::int64_t id = TruncateToInt64(NumberMember(attr, "id").value_or(0));
    std::int64_t raw = 0;
    if (const JsonValue* raw_obj = ObjectMember(attr, "raw")) {
      raw = TruncateToInt64(NumberMember(*raw_obj, "value").value_or(0));
    }
    // Later rows overwrite earlier ones: the last occurrence of an id wins.
    if (id == kReallocatedSectorId) disk.reallocated_sector = raw;
    if (id == kPendingSectorId) disk.pending_sector = raw;
  }
}

}  // namespace

Result<std::vector<SmartScanEntry>> ParseSmartScan(std::string_view out) {
  Result<JsonValue> doc = ParseJson(out);
  if (!doc) return doc.error();
  std::vector<SmartScanEntry> entries;
  // null decodes as "nothing set", as for any record.
  if (doc->is_null()) return entries;
  if (!doc->is_object()) {
    return Errorf("json: cannot unmarshal {} into value of type object", JsonTypeName(*doc));
  }
  const JsonValue* devices = Member(*doc, "devices");
  if (devices == nullptr || devices->is_null()) return entries;
  if (!devices->is_array()) {
    return Errorf("json: cannot unmarshal {} into field devices of type array",
                  JsonTypeName(*devices));
  }
  for (const JsonValue& d : *devices) {
    SmartScanEntry e;
    if (Status s = DecodeStringField(d, "name", e.name); !s) return s.error();
    if (Status s = DecodeStringField(d, "type", e.type); !s) return s.error();
    entries.push_back(std::move(e));
  }
  return entries;
}

Result<JsonValue> ParseSmartReport(std::string_view out) {
  Result<JsonValue> doc = ParseJson(out);
  if (!doc) return doc.error();
  if (!doc->is_object()) {
    return Errorf("json: cannot unmarshal {} into value of type object", JsonTypeName(*doc));
  }
  return doc;
}

std::string SmartctlMessage(const JsonValue& report) {
  const JsonValue* tool = ObjectMember(report, "smartctl");
  const JsonValue* messages = tool != nullptr ? Member(*tool, "messages") : nullptr;
  if (messages == nullptr || !messages->is_array()) return "";
  std::string first;
  for (const JsonValue& m : *messages) {
    const JsonValue* text = Member(m, "string");
    if (text == nullptr || !text->is_string()) continue;
    const JsonValue* severity = Member(m, "severity");
    if (severity != nullptr && severity->is_string() && severity->get<std::string>() == "error") {
      return text->get<std::string>();
    }
    if (first.empty()) first = text->get<std::string>();
  }
  return first;
}

bool HasSmartStatus(const JsonValue& report) {
  return ObjectMember(report, "smart_status") != nullptr;
}

std::string ShortenSerial(std::string_view serial) {
  if (serial.size() <= kSerialKeep) return std::string(serial);
  return "..." + std::string(serial.substr(serial.size() - kSerialKeep));
}

void ReadSmartReport(const JsonValue& report, DiskHealth& disk) {
  if (const JsonValue* v = Member(report, "model_name"); v != nullptr && v->is_string()) {
    disk.model = v->get<std::string>();
  } else if (const JsonValue* m = Member(report, "scsi_model_name");
             m != nullptr && m->is_string()) {
    // SCSI disks have no model_name; smartctl joins vendor and product here.
    disk.model = m->get<std::string>();
  } else {
    // Older smartctl versions give only the two parts.
    std::string vendor = TextMember(report, "scsi_vendor");
    std::string product = TextMember(report, "scsi_product");
    if (!vendor.empty() && !product.empty()) {
      disk.model = vendor + " " + product;
    } else if (!vendor.empty() || !product.empty()) {
      disk.model = vendor + product;
    }
  }
  if (const JsonValue* v = Member(report, "serial_number"); v != nullptr && v->is_string()) {
    disk.serial = ShortenSerial(v->get<std::string>());
  }
  if (const JsonValue* status = ObjectMember(report, "smart_status")) {
    if (const JsonValue* v = Member(*status, "passed"); v != nullptr && v->is_boolean()) {
      disk.healthy = v->get<bool>();
    }
  }
  if (const JsonValue* temp = ObjectMember(report, "temperature")) {
    if (auto v = NumberMember(*temp, "current")) disk.temperature_c = *v;
  }
  if (const JsonValue* power = ObjectMember(report, "power_on_time")) {
    if (auto v = NumberMember(*power, "hours")) disk.power_on_hours = TruncateToInt64(*v);
  }
  if (const JsonValue* attrs = ObjectMember(report, "ata_smart_attributes")) {
    if (const JsonValue* table = Member(*attrs, "table"); table != nullptr && table->is_array()) {
      ReadAttributeTable(*table, disk);
    }
  }
  if (const JsonValue* nvme = ObjectMember(report, "nvme_smart_health_information_log")) {
    // The drive-wide temperature is the better reading when there is one.
    if (auto v = NumberMember(*nvme, "temperature"); v && disk.temperature_c == 0) {
      disk.temperature_c = *v;
    }
    if (auto v = NumberMember(*nvme, "media_errors")) {
      disk.reallocated_sector = TruncateToInt64(*v);
    }
  }
}

}  // namespace rookvale::collector
