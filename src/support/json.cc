/*
 * Parses text into a JSON tree and reads values out of it in two styles. Both parsers first repair
 * broken UTF-8, then turn the library's exceptions into returned errors. The decoder's reads look
 * a member up, check its kind and write the output only on success, so a failed read leaves the
 * caller's value as it was. The Find functions report no errors: they all go through one lookup
 * and answer a missing key and a wrong kind alike.
 */
#include "support/json.h"

#include <cmath>
#include <limits>
#include <optional>
#include <sstream>

#include "support/quote.h"
#include "support/text.h"

namespace rookvale {
namespace {

// Bytes of a parse error's text: the library quotes the token it was
// reading ("last read: '...'"), which a broken answer of a megabyte makes a
// megabyte long, logged once per cycle.
constexpr std::size_t kMaxErrorBytes = 2048;

// The library's messages start with an identifier such as
// "[json.exception.parse_error.101] " that means nothing to a reader of our
// messages.
Error FromLibrary(const nlohmann::json::exception& e) {
  std::string_view text = e.what();
  // Cuts up to and including the first "] ", so "[json.exception.parse_error.101] parse error"
  // becomes "parse error". A message without that mark stays whole.
  if (!text.empty() && text[0] == '[') {
    const std::size_t end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return Error(CutText(text, kMaxErrorBytes));
}

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

Result<JsonValue> ParseJson(std::string_view text) {
  // The library rejects a whole document for one byte that is not UTF-8; the
  // tools and daemons we read pass such bytes through from disk firmware,
  // container names and log lines, so they are read as U+FFFD instead, the
  // same replacement the writer makes.
  const std::optional<std::string> repaired = RepairUtf8(text);
  // From here text may view repaired's buffer, so repaired has to stay alive until the parse is
  // done.
  if (repaired) text = *repaired;
  try {
    return JsonValue::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return FromLibrary(e);
  }
}

// Given `{"a":1} tail` this yields the object and leaves the tail unread, where ParseJson would
// fail.
Result<JsonValue> ParseFirstJsonValue(std::string_view text) {
  bool blank = true;
  for (char c : text) blank = blank && IsJsonSpace(c);
  // Empty text ends up here too, since the loop never clears blank.
  if (blank) return Error("unexpected end of JSON input");
  // The stream operator parses without requiring the end of input after the
  // value, which is what reading only the first value needs.
  std::optional<std::string> repaired = RepairUtf8(text);
  std::istringstream in{repaired ? std::move(*repaired) : std::string(text)};
  JsonValue v;
  try {
    in >> v;
  } catch (const nlohmann::json::exception& e) {
    return FromLibrary(e);
  }
  return v;
}

std::string JsonTypeName(const JsonValue& v) {
  // The switch names each kind and has no default. The library's three number kinds share one
  // name, so errors do not show how a number is stored.
  switch (v.type()) {
    case JsonValue::value_t::null:
      return "null";
    case JsonValue::value_t::object:
      return "object";
    case JsonValue::value_t::array:
      return "array";
    case JsonValue::value_t::string:
      return "string";
    case JsonValue::value_t::boolean:
      return "bool";
    case JsonValue::value_t::number_integer:
    case JsonValue::value_t::number_unsigned:
    case JsonValue::value_t::number_float:
      return "number";
    case JsonValue::value_t::binary:
      return "binary";
    case JsonValue::value_t::discarded:
      return "discarded";
  }
  return "unknown";
}

Error JsonDecoder::TypeError(const JsonValue& v, std::string_view field,
                             std::string_view type) const {
  std::string what = JsonTypeName(v);
  // With kKindAndText, -1 read into an unsigned field gives "number -1" instead of "number".
  if (numbers_ == Numbers::kKindAndText && v.is_number()) what += " " + v.dump();
  if (field.empty()) return Errorf("json: cannot unmarshal {} into value of type {}", what, type);
  return Errorf("json: cannot unmarshal {} into field {} of type {}", what, field, type);
}

Result<const JsonValue*> JsonDecoder::Member(const JsonValue& object, std::string_view key,
                                             std::string_view object_field) const {
  // One shared null stands in for a missing member, so a successful result is never a null pointer
  // and Field can dereference it unchecked. Other results point into object and are valid only as
  // long as it is.
  static const JsonValue kNull;
  if (object.is_null()) return &kNull;
  if (!object.is_object()) return TypeError(object, object_field, "object");
  const auto it = object.find(key);
  if (it == object.end()) return &kNull;
  return &*it;
}

Status JsonDecoder::Read(const JsonValue& v, std::string_view field, std::string& out) const {
  if (v.is_null()) return Ok();
  if (!v.is_string()) return TypeError(v, field, "string");
  out = v.get<std::string>();
  return Ok();
}

Status JsonDecoder::Read(const JsonValue& v, std::string_view field, std::uint64_t& out) const {
  if (v.is_null()) return Ok();
  // The parser stores whole numbers without a minus sign as unsigned. A value built in code from a
  // signed integer is stored as signed, so the next branch accepts it when it is not negative. 1.0
  // is stored as a float and refused.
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

Status JsonDecoder::Read(const JsonValue& v, std::string_view field, std::uint32_t& out) const {
  std::uint64_t wide = 0;
  // Reads at full width first, so 4294967296 is refused rather than wrapped to 0. The inner error
  // is replaced so that the message says uint32, not uint64.
  if (!Read(v, field, wide) || wide > std::numeric_limits<std::uint32_t>::max()) {
    return TypeError(v, field, "uint32");
  }
  // For null the inner read succeeds and leaves wide at 0; without this check that 0 would
  // overwrite out.
  if (!v.is_null()) out = static_cast<std::uint32_t>(wide);
  return Ok();
}

Status JsonDecoder::Read(const JsonValue& v, std::string_view field, std::int64_t& out) const {
  if (v.is_null()) return Ok();
  // is_number_integer is also true for unsigned values, so these are excluded here and
  // range-checked below. Otherwise 9223372036854775808 would come out negative.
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

Status JsonDecoder::Read(const JsonValue& v, std::string_view field,
                         std::vector<std::string>& out) const {
  if (v.is_null()) return Ok();
  if (!v.is_array()) return TypeError(v, field, "array");
  // Collected apart from out, so a bad element halfway through leaves out untouched.
  std::vector<std::string> texts;
  texts.reserve(v.size());
  for (const JsonValue& e : v) {
    // A null element leaves the new empty string in place: ["a", null] reads as "a" and "". An
    // error carries the array's field name without the element's index.
    if (Status s = Read(e, field, texts.emplace_back()); !s) return s;
  }
  out = std::move(texts);
  return Ok();
}

std::string JsonDecoder::FieldPath(std::string_view object_field, std::string_view key) {
  if (object_field.empty()) return std::string(key);
  return fmt::format("{}.{}", object_field, key);
}

Status DecodeStringField(const JsonValue& object, std::string_view key, std::string& out) {
  return JsonDecoder().Field(object, "", key, out);
}

// A key whose value is null yields a pointer to that null; nullptr means no such key or not an
// object. The pointer refers into object and must not outlive it.
const JsonValue* FindMember(const JsonValue& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const JsonValue* FindObject(const JsonValue& object, std::string_view key) {
  const JsonValue* v = FindMember(object, key);
  return v != nullptr && v->is_object() ? v : nullptr;
}

const JsonValue* FindArray(const JsonValue& object, std::string_view key) {
  const JsonValue* v = FindMember(object, key);
  return v != nullptr && v->is_array() ? v : nullptr;
}

std::optional<std::string> FindText(const JsonValue& object, std::string_view key) {
  const JsonValue* v = FindMember(object, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<bool> FindBool(const JsonValue& object, std::string_view key) {
  const JsonValue* v = FindMember(object, key);
  if (v == nullptr || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<double> FindNumber(const JsonValue& object, std::string_view key) {
  const JsonValue* v = FindMember(object, key);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  // Integers above 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
  const double d = v->get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

}  // namespace rookvale
