// Small text helpers shared by every layer. ASCII only and locale-free: the
// texts they meet (kernel files, tool output, HTTP header lines) define
// their white space and letter case in ASCII.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace rookvale {

// Blank, \t, \n, \v, \f and \r.
inline bool IsAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Drops leading and trailing ASCII white space.
inline std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && IsAsciiSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsAsciiSpace(s.back())) s.remove_suffix(1);
  return s;
}

inline char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return AsciiLower(x) == AsciiLower(y);
         });
}

// For quoting outside text of any size in an error or log line: text itself
// when it has at most max_bytes, else its first max_bytes (less the tail of
// a UTF-8 sequence that would be split) followed by "... [cut]".
inline std::string CutText(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t end = max_bytes;
  // Back to the first byte of the sequence the cut falls in; at most three
  // continuation bytes, so that text that is no UTF-8 still keeps its prefix.
  for (int i = 0; i < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++i) {
    --end;
  }
  return std::string(text.substr(0, end)) + "... [cut]";
}

}  // namespace rookvale
