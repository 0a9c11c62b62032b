// A streaming writer for the compact JSON the agent sends. It owns the wire
// conventions: floats in the shortest text that reads back at the value's own
// width (64- or 32-bit), exponent form only below 1e-6 or from 1e21 on and
// without a leading zero in the exponent (1e-7, 1e+21); texts as UTF-8 with
// <, >, &, U+2028 and U+2029 escaped and each byte outside valid UTF-8
// written as \ufffd. A non-finite number cannot be written: the writer
// records the error and Finish() reports it instead of any output.
//
// Records write themselves (field order = declaration order); maps are
// written by their owners in sorted key order; lists that may be "never
// made" are std::optional<std::vector<T>> (nullopt -> null, empty -> []).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace rookvale {

class JsonWriter {
 public:
  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // The key of the next value inside an object.
  void Key(std::string_view key);

  void String(std::string_view s);
  void Int(std::int64_t v);
  void Uint(std::uint64_t v);
  // 64-bit float: shortest text that reads back as the same double.
  void Double(double v);
  // 32-bit float: shortest text that reads back as the same float.
  void Float(float v);
  void Bool(bool v);
  void Null();

  // Room for n bytes of text, so that a large document is not copied as it
  // grows.
  void Reserve(std::size_t n) { out_.reserve(n); }

  // The text, or the first encoding error ("json: unsupported value: NaN").
  Result<std::string> Finish() &&;

 private:
  void BeforeValue();
  std::string out_;
  std::vector<bool> first_;  // one entry per open object or array
  bool after_key_ = false;
  std::optional<Error> err_;
};

// Anything that writes itself as one JSON value.
class JsonMarshaler {
 public:
  virtual ~JsonMarshaler() = default;
  virtual void WriteJson(JsonWriter& w) const = 0;
};

// Encodes one value; a null pointer is written as null.
Result<std::string> Marshal(const JsonMarshaler* value);

// Appends s to out as a JSON string literal with the escapes above.
void AppendJsonString(std::string& out, std::string_view s);
// Appends the number text of the float rules above (bits is 64 or 32); the
// value must be finite.
void AppendJsonFloat(std::string& out, double v, int bits);

// Overloads for record fields, so a record can write `WriteJsonValue(w, x)`
// for any of its members.
inline void WriteJsonValue(JsonWriter& w, std::string_view v) { w.String(v); }
inline void WriteJsonValue(JsonWriter& w, const std::string& v) { w.String(v); }
inline void WriteJsonValue(JsonWriter& w, const char* v) { w.String(v); }
inline void WriteJsonValue(JsonWriter& w, bool v) { w.Bool(v); }
inline void WriteJsonValue(JsonWriter& w, int v) { w.Int(v); }
inline void WriteJsonValue(JsonWriter& w, long v) { w.Int(v); }
inline void WriteJsonValue(JsonWriter& w, long long v) { w.Int(v); }
inline void WriteJsonValue(JsonWriter& w, unsigned v) { w.Uint(v); }
inline void WriteJsonValue(JsonWriter& w, unsigned long v) { w.Uint(v); }
inline void WriteJsonValue(JsonWriter& w, unsigned long long v) { w.Uint(v); }
inline void WriteJsonValue(JsonWriter& w, double v) { w.Double(v); }
inline void WriteJsonValue(JsonWriter& w, float v) { w.Float(v); }
inline void WriteJsonValue(JsonWriter& w, const JsonMarshaler& v) { v.WriteJson(w); }

template <typename T>
void WriteJsonValue(JsonWriter& w, const std::shared_ptr<T>& v) {
  if (v)
    WriteJsonValue(w, *v);
  else
    w.Null();
}
template <typename T>
void WriteJsonValue(JsonWriter& w, const std::vector<T>& v) {
  w.BeginArray();
  for (const auto& e : v) WriteJsonValue(w, e);
  w.EndArray();
}
template <typename T>
void WriteJsonValue(JsonWriter& w, const std::optional<T>& v) {
  if (v)
    WriteJsonValue(w, *v);
  else
    w.Null();
}
// std::map iterates in key order, which is the order JSON maps are written.
template <typename T>
void WriteJsonValue(JsonWriter& w, const std::map<std::string, T>& m) {
  w.BeginObject();
  for (const auto& [k, v] : m) {
    w.Key(k);
    WriteJsonValue(w, v);
  }
  w.EndObject();
}

// A field: key then value.
template <typename T>
void WriteJsonField(JsonWriter& w, std::string_view key, const T& v) {
  w.Key(key);
  WriteJsonValue(w, v);
}

}  // namespace rookvale
