#include "docker/types.h"

#include <limits>

#include "support/json.h"

namespace rookvale::docker {
namespace {

Error TypeError(const JsonValue& v, std::string_view field, std::string_view type) {
  std::string what = JsonTypeName(v);
  // Naming the number shows why a number did not fit (negative, fraction).
  if (v.is_number()) what += " " + v.dump();
  if (field.empty()) return Errorf("json: cannot unmarshal {} into value of type {}", what, type);
  return Errorf("json: cannot unmarshal {} into field {} of type {}", what, field, type);
}

// The member key of object, or null when object is null or lacks the key.
// Fails when object is neither an object nor null.
Result<const JsonValue*> Member(const JsonValue& object, std::string_view key,
                                std::string_view object_name) {
  static const JsonValue kNull;
  if (object.is_null()) return &kNull;
  if (!object.is_object()) return TypeError(object, object_name, "object");
  auto it = object.find(key);
  if (it == object.end()) return &kNull;
  return &*it;
}

Status ReadString(const JsonValue& v, std::string_view field, std::string& out) {
  if (v.is_null()) return Ok();
  if (!v.is_string()) return TypeError(v, field, "string");
  out = v.get<std::string>();
  return Ok();
}

Status ReadUint64(const JsonValue& v, std::string_view field, std::uint64_t& out) {
  if (v.is_null()) return Ok();
  if (v.is_number_unsigned()) {
    out = v.get<std::uint64_t>();
    return Ok();
  }
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
    out = static_cast<std::uint64_t>(v.get<std::int64_t>());
    return Ok();
  }
  return TypeError(v, field, "uint64");
}

Status ReadUint32(const JsonValue& v, std::string_view field, std::uint32_t& out) {
  std::uint64_t wide = 0;
  if (!ReadUint64(v, field, wide) || wide > std::numeric_limits<std::uint32_t>::max()) {
    return TypeError(v, field, "uint32");
  }
  if (!v.is_null()) out = static_cast<std::uint32_t>(wide);
  return Ok();
}

Status ReadInt64(const JsonValue& v, std::string_view field, std::int64_t& out) {
  if (v.is_null()) return Ok();
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<std::int64_t>();
    return Ok();
  }
  if (v.is_number_unsigned() &&
      v.get<std::uint64_t>() <=
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    out = static_cast<std::int64_t>(v.get<std::uint64_t>());
    return Ok();
  }
  return TypeError(v, field, "int64");
}

Status ReadBool(const JsonValue& v, std::string_view field, bool& out) {
  if (v.is_null()) return Ok();
  if (!v.is_boolean()) return TypeError(v, field, "bool");
  out = v.get<bool>();
  return Ok();
}

// Reads object[key] with read(value, field name, out).
template <typename T, typename Reader>
Status Field(const JsonValue& object, std::string_view object_name, std::string_view key,
             Reader read, T& out) {
  auto v = Member(object, key, object_name);
  if (!v) return v.error();
  std::string field =
      object_name.empty() ? std::string(key) : fmt::format("{}.{}", object_name, key);
  return read(**v, field, out);
}

Status ReadCpuStats(const JsonValue& v, std::string_view name, CpuStats& out) {
  auto usage = Member(v, "cpu_usage", name);
  if (!usage) return usage.error();
  const std::string usage_name = fmt::format("{}.cpu_usage", name);
  if (auto s = Field(**usage, usage_name, "total_usage", ReadUint64, out.total_usage); !s) return s;
  auto percpu = Member(**usage, "percpu_usage", usage_name);
  if (!percpu) return percpu.error();
  if (!(*percpu)->is_null()) {
    if (!(*percpu)->is_array()) return TypeError(**percpu, usage_name + ".percpu_usage", "array");
    out.percpu_count = (*percpu)->size();
  }
  if (auto s = Field(v, name, "system_cpu_usage", ReadUint64, out.system_cpu_usage); !s) return s;
  return Field(v, name, "online_cpus", ReadUint32, out.online_cpus);
}

Status ReadMemoryStats(const JsonValue& v, MemoryStats& out) {
  constexpr std::string_view kName = "memory_stats";
  if (auto s = Field(v, kName, "usage", ReadUint64, out.usage); !s) return s;
  if (auto s = Field(v, kName, "limit", ReadUint64, out.limit); !s) return s;
  auto stats = Member(v, "stats", kName);
  if (!stats) return stats.error();
  if ((*stats)->is_null()) return Ok();
  if (!(*stats)->is_object()) return TypeError(**stats, "memory_stats.stats", "object");
  for (auto [key, slot] :
       {std::pair{"cache", &out.cache}, std::pair{"inactive_file", &out.inactive_file}}) {
    auto it = (*stats)->find(key);
    if (it == (*stats)->end()) continue;
    std::uint64_t value = 0;
    if (auto s = ReadUint64(*it, fmt::format("memory_stats.stats.{}", key), value); !s) return s;
    *slot = value;
  }
  return Ok();
}

}  // namespace

Result<std::vector<ContainerSummary>> ParseContainerList(std::string_view body) {
  auto doc = ParseJson(body);
  if (!doc) return doc.error();
  std::vector<ContainerSummary> list;
  if (doc->is_null()) return list;
  if (!doc->is_array()) return TypeError(*doc, "containers", "array");
  for (const JsonValue& entry : *doc) {
    ContainerSummary c;
    if (auto s = Field(entry, "", "Id", ReadString, c.id); !s) return s.error();
    if (auto s = Field(entry, "", "Image", ReadString, c.image); !s) return s.error();
    if (auto s = Field(entry, "", "State", ReadString, c.state); !s) return s.error();
    if (auto s = Field(entry, "", "Status", ReadString, c.status); !s) return s.error();
    auto names = Member(entry, "Names", "");
    if (!names) return names.error();
    if (!(*names)->is_null()) {
      if (!(*names)->is_array()) return TypeError(**names, "Names", "array");
      for (const JsonValue& n : **names) {
        std::string name;
        if (auto s = ReadString(n, "Names", name); !s) return s.error();
        c.names.push_back(std::move(name));
      }
    }
    list.push_back(std::move(c));
  }
  return list;
}

Result<ContainerDetails> ParseContainerDetails(std::string_view body) {
  auto doc = ParseJson(body);
  if (!doc) return doc.error();
  ContainerDetails d;
  if (auto s = Field(*doc, "", "RestartCount", ReadInt64, d.restart_count); !s) return s.error();
  auto config = Member(*doc, "Config", "");
  if (!config) return config.error();
  if (auto s = Field(**config, "Config", "Tty", ReadBool, d.tty); !s) return s.error();
  return d;
}

Result<Stats> ParseStats(std::string_view body) {
  auto doc = ParseFirstJsonValue(body);
  if (!doc) return doc.error();
  Stats stats;
  for (auto [key, slot] :
       {std::pair{"cpu_stats", &stats.cpu_stats}, std::pair{"precpu_stats", &stats.precpu_stats}}) {
    auto v = Member(*doc, key, "");
    if (!v) return v.error();
    if (auto s = ReadCpuStats(**v, key, *slot); !s) return s.error();
  }
  auto memory = Member(*doc, "memory_stats", "");
  if (!memory) return memory.error();
  if (auto s = ReadMemoryStats(**memory, stats.memory_stats); !s) return s.error();
  return stats;
}

}  // namespace rookvale::docker
