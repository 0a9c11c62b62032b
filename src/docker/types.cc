/*
 * Turns the daemon's JSON answer bodies into plain structs, without requests or shared state. Each
 * public parser first parses the text, then fills a local result field by field and stops at the
 * first error, so a caller gets a complete result or an error, never a half-filled struct. The
 * statistics parser hands its sections to two helper readers, which write into that local result.
 * Names passed along with the values tell an error where in the answer the bad value sat.
 */
#include "docker/types.h"

#include "support/json.h"

namespace rookvale::docker {
namespace {

// Naming the number shows why a number did not fit (negative, fraction).
constexpr JsonDecoder kJson(JsonDecoder::Numbers::kKindAndText);

// `name` is the section being read, `cpu_stats` or `precpu_stats`, so an error tells which of the
// two samples was bad. On failure `out` may be partly filled; ParseStats then drops it.
Status ReadCpuStats(const JsonValue& v, std::string_view name, CpuStats& out) {
  auto usage = kJson.Member(v, "cpu_usage", name);
  if (!usage) return usage.error();
  const std::string usage_name = JsonDecoder::FieldPath(name, "cpu_usage");
  if (auto s = kJson.Field(**usage, usage_name, "total_usage", out.total_usage); !s) return s;
  auto percpu = kJson.Member(**usage, "percpu_usage", usage_name);
  if (!percpu) return percpu.error();
  if (!(*percpu)->is_null()) {
    if (!(*percpu)->is_array()) {
      return kJson.TypeError(**percpu, JsonDecoder::FieldPath(usage_name, "percpu_usage"), "array");
    }
    // Only the length is kept and the elements are not type-checked: [7,0,0,0] gives 4, idle CPUs
    // included.
    out.percpu_count = (*percpu)->size();
  }
  if (auto s = kJson.Field(v, name, "system_cpu_usage", out.system_cpu_usage); !s) return s;
  return kJson.Field(v, name, "online_cpus", out.online_cpus);
}

Status ReadMemoryStats(const JsonValue& v, MemoryStats& out) {
  constexpr std::string_view kName = "memory_stats";
  if (auto s = kJson.Field(v, kName, "usage", out.usage); !s) return s;
  if (auto s = kJson.Field(v, kName, "limit", out.limit); !s) return s;
  auto stats = kJson.Member(v, "stats", kName);
  if (!stats) return stats.error();
  // Must come before the object check, which would refuse null; the three optionals then stay
  // empty.
  if ((*stats)->is_null()) return Ok();
  if (!(*stats)->is_object()) return kJson.TypeError(**stats, "memory_stats.stats", "object");
  for (auto [key, slot] :
       {std::pair{"cache", &out.cache}, std::pair{"total_inactive_file", &out.total_inactive_file},
        std::pair{"inactive_file", &out.inactive_file}}) {
    // Looked up directly so that an absent key skips the assignment below. With
    // {"cache":0,"inactive_file":4096}, `cache` holds 0, `total_inactive_file` stays empty and
    // `inactive_file` holds 4096.
    auto it = (*stats)->find(key);
    if (it == (*stats)->end()) continue;
    std::uint64_t value = 0;
    if (auto s = kJson.Read(*it, JsonDecoder::FieldPath("memory_stats.stats", key), value); !s) {
      return s;
    }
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
  if (!doc->is_array()) return kJson.TypeError(*doc, "containers", "array");
  // One entry that does not decode fails the whole list, including the entries already gathered.
  for (const JsonValue& entry : *doc) {
    ContainerSummary c;
    // These four share a loop because all are strings; `Names` is a list and is read separately.
    for (auto [key, out] : {std::pair{"Id", &c.id}, std::pair{"Image", &c.image},
                            std::pair{"State", &c.state}, std::pair{"Status", &c.status}}) {
      if (auto s = kJson.Field(entry, "", key, *out); !s) return s.error();
    }
    if (auto s = kJson.Field(entry, "", "Names", c.names); !s) return s.error();
    list.push_back(std::move(c));
  }
  return list;
}

Result<ContainerDetails> ParseContainerDetails(std::string_view body) {
  auto doc = ParseJson(body);
  if (!doc) return doc.error();
  ContainerDetails d;
  if (auto s = kJson.Field(*doc, "", "RestartCount", d.restart_count); !s) return s.error();
  auto config = kJson.Member(*doc, "Config", "");
  if (!config) return config.error();
  if (auto s = kJson.Field(**config, "Config", "Tty", d.tty); !s) return s.error();
  auto state = kJson.Member(*doc, "State", "");
  if (!state) return state.error();
  if (auto s = kJson.Field(**state, "State", "Pid", d.pid); !s) return s.error();
  return d;
}

Result<Stats> ParseStats(std::string_view body) {
  auto doc = ParseFirstJsonValue(body);
  if (!doc) return doc.error();
  Stats stats;
  // The key serves both as the lookup and as the name used in errors.
  for (auto [key, slot] :
       {std::pair{"cpu_stats", &stats.cpu_stats}, std::pair{"precpu_stats", &stats.precpu_stats}}) {
    auto v = kJson.Member(*doc, key, "");
    if (!v) return v.error();
    if (auto s = ReadCpuStats(**v, key, *slot); !s) return s.error();
  }
  auto memory = kJson.Member(*doc, "memory_stats", "");
  if (!memory) return memory.error();
  if (auto s = ReadMemoryStats(**memory, stats.memory_stats); !s) return s.error();
  return stats;
}

}  // namespace rookvale::docker
