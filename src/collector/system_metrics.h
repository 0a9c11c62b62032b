// The "system" object as it travels: plain records that write themselves as
// JSON with their keys in declaration order. Lists that may never have been
// made are optionals (null); "disk_io" is left out when it has no entries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "collector/processes.h"
#include "support/json_writer.h"

namespace rookvale::collector {

struct CPUMetrics {
  std::int64_t count = 0;  // logical CPUs in the agent's affinity set
  // Busy percentage of each CPU over the sample; null when it failed.
  std::optional<std::vector<double>> usage_percent;
  double total_percent = 0;  // mean of usage_percent
  void WriteJson(JsonWriter& w) const;
};

struct MemoryMetrics {
  std::uint64_t total_bytes = 0;
  std::uint64_t used_bytes = 0;
  std::uint64_t available_bytes = 0;
  double used_percent = 0;
  std::uint64_t swap_total_bytes = 0;
  std::uint64_t swap_used_bytes = 0;
  void WriteJson(JsonWriter& w) const;
};

struct DiskMetrics {
  std::string mountpoint;
  std::string device;
  std::string fstype;
  std::uint64_t total_bytes = 0;
  std::uint64_t used_bytes = 0;
  std::uint64_t free_bytes = 0;
  double used_percent = 0;
  void WriteJson(JsonWriter& w) const;
};

struct DiskIOMetrics {
  std::string device;
  std::uint64_t read_bytes = 0;
  std::uint64_t write_bytes = 0;
  std::uint64_t read_count = 0;
  std::uint64_t write_count = 0;
  std::uint64_t io_time_ms = 0;
  void WriteJson(JsonWriter& w) const;
};

struct NetMetrics {
  std::string interface;
  std::uint64_t bytes_sent = 0;
  std::uint64_t bytes_recv = 0;
  void WriteJson(JsonWriter& w) const;
};

struct LoadMetrics {
  double load1 = 0;
  double load5 = 0;
  double load15 = 0;
  void WriteJson(JsonWriter& w) const;
};

struct TempMetric {
  std::string sensor_key;
  double temperature = 0;  // degrees Celsius
  double high = 0;         // 0 when the sensor has none
  double critical = 0;     // 0 when the sensor has none
  void WriteJson(JsonWriter& w) const;
};

struct SystemMetrics final : JsonMarshaler {
  std::string hostname;
  std::string os = "linux";
  std::string platform;
  std::uint64_t uptime = 0;  // seconds
  CPUMetrics cpu;
  MemoryMetrics memory;
  std::optional<std::vector<DiskMetrics>> disk;
  std::optional<std::vector<DiskIOMetrics>> disk_io;
  std::optional<std::vector<NetMetrics>> network;
  LoadMetrics load_average;
  std::optional<std::vector<TempMetric>> temperatures;
  std::optional<std::vector<ProcessMetric>> processes;
  void WriteJson(JsonWriter& w) const override;
};

// Found by argument-dependent lookup from the list writers in json_writer.h.
inline void WriteJsonValue(JsonWriter& w, const CPUMetrics& v) { v.WriteJson(w); }
inline void WriteJsonValue(JsonWriter& w, const MemoryMetrics& v) { v.WriteJson(w); }
inline void WriteJsonValue(JsonWriter& w, const DiskMetrics& v) { v.WriteJson(w); }
inline void WriteJsonValue(JsonWriter& w, const DiskIOMetrics& v) { v.WriteJson(w); }
inline void WriteJsonValue(JsonWriter& w, const NetMetrics& v) { v.WriteJson(w); }
inline void WriteJsonValue(JsonWriter& w, const LoadMetrics& v) { v.WriteJson(w); }
inline void WriteJsonValue(JsonWriter& w, const TempMetric& v) { v.WriteJson(w); }

}  // namespace rookvale::collector
