// Reading JSON: a generic tree (objects, arrays, texts, booleans, numbers)
// and small helpers for decoding records that ignore unknown keys. The JSON
// library stays behind this header.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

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

// Record decoding: a missing key or null leaves out unchanged; a value of
// another type is an error naming the field ("json: cannot unmarshal number
// into field token of type string").
Status DecodeStringField(const JsonValue& object, std::string_view key, std::string& out);

// The JSON type name of a value as used in those errors: "string", "number",
// "bool", "array", "object", "null".
std::string JsonTypeName(const JsonValue& v);

}  // namespace rookvale
