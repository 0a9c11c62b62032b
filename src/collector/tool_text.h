// Reading the text that outside tools (nvidia-smi, smartctl, zpool) print.
// The tools' numbers are read the strict way: a whole field must be one
// decimal number or it counts as unreadable, so a caller can fall back to 0.
// Conversions from floating point saturate and never produce a value that
// the JSON writer cannot encode.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "support/text.h"

namespace rookvale::collector {

// The pieces between runs of white space; none for a blank text.
std::vector<std::string_view> Fields(std::string_view s);

// Every piece between occurrences of sep (not empty); a text without sep is
// one piece, and an empty text is one empty piece.
std::vector<std::string_view> SplitAll(std::string_view s, std::string_view sep);

// An optional sign followed by decimal digits, within the signed 64-bit
// range; anything else (empty, "-", "1.2K", "12%") is nothing.
std::optional<std::int64_t> ParseDecimalInt(std::string_view s);

// A decimal floating-point number with optional sign, fraction and
// exponent. Texts naming infinities or NaN, hexadecimal forms and values
// too large for a double are nothing: none of them may reach the payload.
std::optional<double> ParseDecimalFloat(std::string_view s);

// The fraction dropped; values beyond the target's range give its nearest
// end instead of undefined behaviour.
std::int64_t TruncateToInt64(double v);
std::uint64_t TruncateToUint64(double v);

}  // namespace rookvale::collector
