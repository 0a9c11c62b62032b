// The records that travel to the server, each writing itself in the wire's
// key order.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/json_writer.h"

namespace rookvale::transport {

// The body of the ingest request. Collector objects are encoded when the
// payload is sent, so an object that cannot be encoded fails the send, not
// the collection.
struct Payload : JsonMarshaler {
  std::string lab_id;
  std::string hostname;
  std::string timestamp;  // RFC 3339, UTC, whole seconds, "Z"
  // Keyed by collector name; a null object is written as null.
  std::map<std::string, std::shared_ptr<const JsonMarshaler>> collectors;

  void WriteJson(JsonWriter& w) const override;
};

// One log line on the wire; "unit" is left out when empty.
struct LogEntry : JsonMarshaler {
  std::string timestamp;
  std::string source;
  std::string level;
  std::string message;
  std::string unit;

  LogEntry() = default;
  LogEntry(std::string ts, std::string src, std::string lvl, std::string msg, std::string u)
      : timestamp(std::move(ts)),
        source(std::move(src)),
        level(std::move(lvl)),
        message(std::move(msg)),
        unit(std::move(u)) {}

  void WriteJson(JsonWriter& w) const override;
};

// The body of the log request.
struct LogPayload : JsonMarshaler {
  std::vector<LogEntry> entries;
  void WriteJson(JsonWriter& w) const override;
};

// The registration answer.
struct RegisterResult {
  std::string token;
  std::string lab_id;
};

}  // namespace rookvale::transport
