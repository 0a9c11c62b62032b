#include "support/json.h"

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
  if (repaired) text = *repaired;
  try {
    return JsonValue::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return FromLibrary(e);
  }
}

Result<JsonValue> ParseFirstJsonValue(std::string_view text) {
  bool blank = true;
  for (char c : text) blank = blank && IsJsonSpace(c);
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

Status DecodeStringField(const JsonValue& object, std::string_view key, std::string& out) {
  // A null document decodes into a record as "nothing set", like a null field.
  if (object.is_null()) return Ok();
  if (!object.is_object()) {
    return Errorf("json: cannot unmarshal {} into value of type object", JsonTypeName(object));
  }
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return Ok();
  if (!it->is_string()) {
    return Errorf("json: cannot unmarshal {} into field {} of type string", JsonTypeName(*it), key);
  }
  out = it->get<std::string>();
  return Ok();
}

}  // namespace rookvale
