// Small text helpers for the kernel's line-oriented files. They work on
// string_views into one buffer, so a parser never allocates per line or per
// field, and number parsing is strict: a field parses only when all of it is
// a number, as the kernel writes it.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/text.h"

namespace rookvale::host::text {

inline bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

using rookvale::TrimSpace;

// Drops one trailing line feed, as the kernel ends its one-value files.
inline std::string_view ChompNewline(std::string_view s) {
  if (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  return s;
}

// Walks text line by line; the last line needs no line feed, and a final
// line feed does not make an extra empty line.
class Lines {
 public:
  explicit Lines(std::string_view s) : rest_(s) {}
  bool Next(std::string_view& line) {
    if (rest_.empty()) return false;
    std::size_t nl = rest_.find('\n');
    if (nl == std::string_view::npos) {
      line = rest_;
      rest_ = {};
    } else {
      line = rest_.substr(0, nl);
      rest_.remove_prefix(nl + 1);
    }
    return true;
  }

 private:
  std::string_view rest_;
};

// Walks the fields of a line separated by runs of white space.
class Fields {
 public:
  explicit Fields(std::string_view s) : rest_(s) {}
  bool Next(std::string_view& field) {
    while (!rest_.empty() && IsSpace(rest_.front())) rest_.remove_prefix(1);
    if (rest_.empty()) return false;
    std::size_t end = 0;
    while (end < rest_.size() && !IsSpace(rest_[end])) ++end;
    field = rest_.substr(0, end);
    rest_.remove_prefix(end);
    return true;
  }

 private:
  std::string_view rest_;
};

// Splits a line at runs of white space into at most N fields; returns how
// many were found (more than N are counted but not stored).
template <std::size_t N>
std::size_t SplitFields(std::string_view line, std::string_view (&out)[N]) {
  Fields f(line);
  std::string_view field;
  std::size_t n = 0;
  while (f.Next(field)) {
    if (n < N) out[n] = field;
    ++n;
  }
  return n;
}

// An unsigned decimal without sign or blanks.
inline std::optional<std::uint64_t> ParseUint(std::string_view s) {
  std::uint64_t v = 0;
  if (s.empty()) return std::nullopt;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// A signed decimal; a leading "+" is accepted as the kernel never writes one
// but other writers of these files may.
inline std::optional<std::int64_t> ParseInt(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  std::int64_t v = 0;
  if (s.empty()) return std::nullopt;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// A finite decimal number. Infinities and NaN are refused: no value the
// agent sends may be non-finite.
inline std::optional<double> ParseDouble(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0;
  if (s.empty()) return std::nullopt;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

inline bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

inline std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace rookvale::host::text
