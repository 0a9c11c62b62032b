// The text rules every layer shares: white space, letter case, lines and
// fields, and numbers read from text. ASCII only and locale-free: the texts
// they meet (kernel files, tool output, HTTP header lines, system error
// strings) define their white space, digits and letter case in ASCII, and
// the agent runs under whatever locale its host has.
//
// Lines and fields are string_views into the caller's buffer, so a parser
// never allocates per line or per field. Numbers are read the strict way: a
// text parses only when all of it is one number, so a caller can tell an
// unreadable field from a zero.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rookvale {

// Blank, \t, \n, \v, \f and \r.
inline bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
inline bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
inline bool IsAlpha(char c) { return IsUpper(c) || IsLower(c); }
inline bool IsAlnum(char c) { return IsAlpha(c) || IsDigit(c); }

inline char AsciiLower(char c) { return IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

inline bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return AsciiLower(x) == AsciiLower(y);
         });
}

// Drops leading and trailing white space.
inline std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Drops one trailing line feed, as the kernel ends its one-value files.
inline std::string_view ChompNewline(std::string_view s) {
  if (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  return s;
}

// For quoting outside text of any size in an error or log line: text itself
// when it has at most max_bytes, else its first max_bytes (less the tail of
// a UTF-8 sequence that would be split) followed by "... [cut]".
std::string CutText(std::string_view text, std::size_t max_bytes);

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

// Walks the fields of a text: the pieces between runs of white space.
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

// Splits a line into at most N fields; returns how many were found (more
// than N are counted but not stored).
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

// Every field of s; none for a blank text.
std::vector<std::string_view> AllFields(std::string_view s);

// Every piece between occurrences of sep (not empty); a text without sep is
// one piece, and an empty text is one empty piece.
std::vector<std::string_view> SplitAll(std::string_view s, std::string_view sep);

// Decimal digits alone, within 64 bits.
std::optional<std::uint64_t> ParseUint(std::string_view s);

// One optional sign ("+" or "-") and decimal digits, within the signed
// 64-bit range; anything else ("", "-", "+-1", "1.2K", "12%") is nothing.
std::optional<std::int64_t> ParseInt(std::string_view s);

// A decimal floating-point number with one optional sign, fraction and
// exponent. Texts naming infinities or NaN, hexadecimal forms and values too
// large for a double are nothing: none of them may reach the payload.
std::optional<double> ParseDouble(std::string_view s);

// The fraction dropped; values beyond the target's range give its nearest
// end instead of undefined behaviour, NaN gives 0.
std::int64_t TruncateToInt64(double v);
std::uint64_t TruncateToUint64(double v);

}  // namespace rookvale
