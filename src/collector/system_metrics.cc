/*
 * Writes the records of one system sample as JSON objects. SystemMetrics::WriteJson opens the
 * outer object and hands its parts to WriteJsonField, which reaches their own WriteJson through
 * the WriteJsonValue overloads in the header. The methods are const and close the object they
 * begin, so nested objects stay balanced in the shared writer. Keys are literals kept apart from
 * the member names: renaming a member leaves the payload alone, while editing a literal changes
 * what its reader sees.
 */
#include "collector/system_metrics.h"

namespace rookvale::collector {

void CPUMetrics::WriteJson(JsonWriter& w) const {
  w.BeginObject();
  WriteJsonField(w, "count", count);
  WriteJsonField(w, "usage_percent", usage_percent);
  // Written even when usage_percent holds no list, so a failed sample still carries a number here.
  WriteJsonField(w, "total_percent", total_percent);
  w.EndObject();
}

void MemoryMetrics::WriteJson(JsonWriter& w) const {
  w.BeginObject();
  WriteJsonField(w, "total_bytes", total_bytes);
  WriteJsonField(w, "used_bytes", used_bytes);
  WriteJsonField(w, "available_bytes", available_bytes);
  WriteJsonField(w, "used_percent", used_percent);
  WriteJsonField(w, "swap_total_bytes", swap_total_bytes);
  WriteJsonField(w, "swap_used_bytes", swap_used_bytes);
  w.EndObject();
}

void DiskMetrics::WriteJson(JsonWriter& w) const {
  w.BeginObject();
  WriteJsonField(w, "mountpoint", mountpoint);
  WriteJsonField(w, "device", device);
  WriteJsonField(w, "fstype", fstype);
  WriteJsonField(w, "total_bytes", total_bytes);
  WriteJsonField(w, "used_bytes", used_bytes);
  WriteJsonField(w, "free_bytes", free_bytes);
  WriteJsonField(w, "used_percent", used_percent);
  w.EndObject();
}

void DiskIOMetrics::WriteJson(JsonWriter& w) const {
  w.BeginObject();
  WriteJsonField(w, "device", device);
  WriteJsonField(w, "read_bytes", read_bytes);
  WriteJsonField(w, "write_bytes", write_bytes);
  WriteJsonField(w, "read_count", read_count);
  WriteJsonField(w, "write_count", write_count);
  WriteJsonField(w, "io_time_ms", io_time_ms);
  w.EndObject();
}

void NetMetrics::WriteJson(JsonWriter& w) const {
  w.BeginObject();
  WriteJsonField(w, "interface", interface);
  WriteJsonField(w, "bytes_sent", bytes_sent);
  WriteJsonField(w, "bytes_recv", bytes_recv);
  w.EndObject();
}

void LoadMetrics::WriteJson(JsonWriter& w) const {
  w.BeginObject();
  WriteJsonField(w, "load1", load1);
  WriteJsonField(w, "load5", load5);
  WriteJsonField(w, "load15", load15);
  w.EndObject();
}

void TempMetric::WriteJson(JsonWriter& w) const {
  w.BeginObject();
  WriteJsonField(w, "sensor_key", sensor_key);
  // The keys spell out the unit that the member names leave out. A threshold of 0 goes out as 0,
  // so a reader must take it as "none", not as a limit.
  WriteJsonField(w, "temperature_celsius", temperature);
  WriteJsonField(w, "high_threshold_celsius", high);
  WriteJsonField(w, "critical_threshold_celsius", critical);
  w.EndObject();
}

void SystemMetrics::WriteJson(JsonWriter& w) const {
  w.BeginObject();
  WriteJsonField(w, "hostname", hostname);
  WriteJsonField(w, "os", os);
  WriteJsonField(w, "platform", platform);
  WriteJsonField(w, "uptime_seconds", uptime);
  WriteJsonField(w, "cpu", cpu);
  WriteJsonField(w, "memory", memory);
  WriteJsonField(w, "disk", disk);
  // The order of the tests matters: the list may be dereferenced only once the optional is known
  // to hold one. The lists written without such a test keep their key even when absent or empty.
  if (disk_io && !disk_io->empty()) WriteJsonField(w, "disk_io", *disk_io);
  WriteJsonField(w, "network", network);
  WriteJsonField(w, "load_average", load_average);
  WriteJsonField(w, "temperatures", temperatures);
  WriteJsonField(w, "processes", processes);
  w.EndObject();
}

}  // namespace rookvale::collector
