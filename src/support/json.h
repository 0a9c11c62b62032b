// Reading JSON: a generic tree (objects, arrays, texts, booleans, numbers)
// and the typed readers every decoder of the agent uses. Two ways to read:
// strict, into records (the Docker API's answers, the server's), where a
// value of the wrong kind makes the document undecodable and the error
// names the field in the words of Go's encoding/json ("json: cannot
// unmarshal number into field token of type string"); and lenient, for
// tool reports (smartctl), where a key counts only with its expected kind.
// The JSON library stays behind this header.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace rookvale {

using JsonValue = nlohmann::json;

// Both readers take a byte that is not UTF-8 as U+FFFD, so one broken byte
// in a text never costs the rest of the document.
//
// Parses exactly one JSON document; trailing text other than white space is
// an error.
Result<JsonValue> ParseJson(std::string_view text);
// Parses the first JSON value of text and ignores whatever follows it.
Result<JsonValue> ParseFirstJsonValue(std::string_view text);

// The JSON type name of a value as used in the errors below: "string",
// "number", "bool", "array", "object", "null".
std::string JsonTypeName(const JsonValue& v);

// Strict reading into records. A missing key or null leaves the output
// unchanged; a null document reads as a record with nothing set. `field` is
// the dotted path of the value ("memory_stats.usage"), "" for the document
// itself ("json: cannot unmarshal array into value of type object").
class JsonDecoder {
 public:
  // How an error names a number it could not take: by kind alone
  // ("number"), or with its text ("number -1"), which shows why a number did
  // not fit an unsigned or narrower field.
  enum class Numbers { kKind, kKindAndText };

  constexpr explicit JsonDecoder(Numbers numbers = Numbers::kKind) : numbers_(numbers) {}

  // "json: cannot unmarshal <kind> into field <field> of type <type>".
  Error TypeError(const JsonValue& v, std::string_view field, std::string_view type) const;

  // The member key of object, or null when object is null or lacks the key.
  // Fails when object is neither an object nor null; object_field names it.
  Result<const JsonValue*> Member(const JsonValue& object, std::string_view key,
                                  std::string_view object_field) const;

  // v itself into out. Counters are whole and in range: a negative or
  // fractional number is an error, not a wrapped or truncated value.
  Status Read(const JsonValue& v, std::string_view field, std::string& out) const;
  Status Read(const JsonValue& v, std::string_view field, std::uint64_t& out) const;
  Status Read(const JsonValue& v, std::string_view field, std::uint32_t& out) const;
  Status Read(const JsonValue& v, std::string_view field, std::int64_t& out) const;
  // An array of texts; each element as Read.
  Status Read(const JsonValue& v, std::string_view field, std::vector<std::string>& out) const;

  // object[key] into out, its field named "<object_field>.<key>".
  template <typename T>
  Status Field(const JsonValue& object, std::string_view object_field, std::string_view key,
               T& out) const {
    auto v = Member(object, key, object_field);
    if (!v) return v.error();
    return Read(**v, FieldPath(object_field, key), out);
  }

  // "<object_field>.<key>", or key alone for the document's own members.
  static std::string FieldPath(std::string_view object_field, std::string_view key);

 private:
  Numbers numbers_;
};

// Record decoding of one text field with the default decoder.
Status DecodeStringField(const JsonValue& object, std::string_view key, std::string& out);

// Lenient reading: the value under key when object is an object that has
// it with the expected kind, else nothing.
const JsonValue* FindMember(const JsonValue& object, std::string_view key);
const JsonValue* FindObject(const JsonValue& object, std::string_view key);
const JsonValue* FindArray(const JsonValue& object, std::string_view key);
std::optional<std::string> FindText(const JsonValue& object, std::string_view key);
std::optional<bool> FindBool(const JsonValue& object, std::string_view key);
// Any number as a 64-bit float, as JSON defines numbers; not when it does
// not fit one.
std::optional<double> FindNumber(const JsonValue& object, std::string_view key);

}  // namespace rookvale
