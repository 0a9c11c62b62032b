/*
 * Writes the outgoing records as JSON objects, nested ones through the same writer, with keys in
 * the order of the calls.
 */
#include "transport/records.h"

namespace rookvale::transport {

void Payload::WriteJson(JsonWriter& w) const {
  w.BeginObject();
  WriteJsonField(w, "lab_id", lab_id);
  WriteJsonField(w, "hostname", hostname);
  WriteJsonField(w, "timestamp", timestamp);
  WriteJsonField(w, "collectors", collectors);
  w.EndObject();
}

void LogEntry::WriteJson(JsonWriter& w) const {
  w.BeginObject();
  // The key is "ts" here, though Payload writes its own timestamp under "timestamp".
  WriteJsonField(w, "ts", timestamp);
  WriteJsonField(w, "source", source);
  WriteJsonField(w, "level", level);
  WriteJsonField(w, "message", message);
  if (!unit.empty()) WriteJsonField(w, "unit", unit);
  w.EndObject();
}

void LogPayload::WriteJson(JsonWriter& w) const {
  w.BeginObject();
  // SendLogs returns early on an empty list, so its bodies hold at least one entry.
  WriteJsonField(w, "entries", entries);
  w.EndObject();
}

}  // namespace rookvale::transport
