/*
 * Splits text into pieces and turns fields into numbers, with an unreadable number given back as
 * an empty optional. The splitters return views into the caller's buffer, so that text must
 * outlive the pieces. Both parsers use std::from_chars, which ignores the locale, and add their
 * own checks on signs and leftover characters. The truncating functions stand apart and bring a
 * double into integer range.
 */
#include "collector/tool_text.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace rookvale::collector {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsSpace(s[i])) ++i;
    const std::size_t start = i;
    while (i < s.size() && !IsSpace(s[i])) ++i;
    // Trailing blanks leave start at the end of the text; the test keeps them from adding an empty
    // piece.
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

std::vector<std::string_view> SplitAll(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> out;
  for (;;) {
    // sep must not be empty: the loop ends because each match shortens s by at least one
    // character.
    const std::size_t at = s.find(sep);
    if (at == std::string_view::npos) break;
    out.push_back(s.substr(0, at));
    s.remove_prefix(at + sep.size());
  }
  // The rest is kept even when empty, so "a,b," split on "," gives "a", "b" and "".
  out.push_back(s);
  return out;
}

std::optional<std::int64_t> ParseDecimalInt(std::string_view s) {
  // from_chars takes a minus sign but not a plus sign.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    // Without the digit test "+-5" would lose its plus and then be read as -5.
    if (s.empty() || !IsDigit(s.front())) return std::nullopt;
  }
  const std::string_view digits = !s.empty() && s.front() == '-' ? s.substr(1) : s;
  if (digits.empty() || !IsDigit(digits.front())) return std::nullopt;
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // For "12%" the parse succeeds but stops at the percent sign, so only the end test refuses it; a
  // number out of range shows in ec.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<double> ParseDecimalFloat(std::string_view s) {
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    const bool negative = s.front() == '-';
    s.remove_prefix(1);
    // A second sign ("+-1") is not a number.
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) return std::nullopt;
    // Goes one level deep at most, since a second sign was refused just above.
    std::optional<double> v = ParseDecimalFloat(s);
    if (v && negative) *v = -*v;
    return v;
  }
  // Only digits and a point may start a decimal number; this also keeps out
  // "inf" and "nan", which from_chars would accept.
  if (s.empty() || !(IsDigit(s.front()) || s.front() == '.')) return std::nullopt;
  double v = 0;
  const auto [end, ec] =
      std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  // "0x1A" reads as 0 and stops at the x, so the end test turns it away.
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::int64_t TruncateToInt64(double v) {
  // NaN compares false with both limits, so without this test it would reach the cast, which is
  // undefined for it.
  if (std::isnan(v)) return 0;
  // 2^63 is exactly representable; every double below it fits.
  constexpr double kLimit = 9223372036854775808.0;
  if (v >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (v <= -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

std::uint64_t TruncateToUint64(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  constexpr double kLimit = 18446744073709551616.0;  // 2^64
  if (v >= kLimit) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

}  // namespace rookvale::collector
