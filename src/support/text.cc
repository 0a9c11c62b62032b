#include "support/text.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace rookvale {

std::string CutText(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t end = max_bytes;
  // Back to the first byte of the sequence the cut falls in; at most three
  // continuation bytes, so that text that is no UTF-8 still keeps its prefix.
  for (int i = 0; i < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++i) {
    --end;
  }
  return std::string(text.substr(0, end)) + "... [cut]";
}

std::vector<std::string_view> AllFields(std::string_view s) {
  std::vector<std::string_view> out;
  Fields f(s);
  for (std::string_view field; f.Next(field);) out.push_back(field);
  return out;
}

std::vector<std::string_view> SplitAll(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> out;
  for (;;) {
    const std::size_t at = s.find(sep);
    if (at == std::string_view::npos) break;
    out.push_back(s.substr(0, at));
    s.remove_prefix(at + sep.size());
  }
  out.push_back(s);
  return out;
}

std::optional<std::uint64_t> ParseUint(std::string_view s) {
  if (s.empty() || !IsDigit(s.front())) return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<std::int64_t> ParseInt(std::string_view s) {
  // from_chars takes a minus sign but not a plus sign.
  const bool plus = !s.empty() && s.front() == '+';
  if (plus) s.remove_prefix(1);
  const std::string_view digits = !plus && !s.empty() && s.front() == '-' ? s.substr(1) : s;
  if (digits.empty() || !IsDigit(digits.front())) return std::nullopt;
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<double> ParseDouble(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Only digits and a point may start a decimal number; this also keeps out
  // a second sign, "inf" and "nan", which from_chars would accept.
  if (s.empty() || !(IsDigit(s.front()) || s.front() == '.')) return std::nullopt;
  double v = 0;
  const auto [end, ec] =
      std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return negative ? -v : v;
}

std::int64_t TruncateToInt64(double v) {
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

}  // namespace rookvale
