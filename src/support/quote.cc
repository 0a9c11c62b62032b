#include "support/quote.h"

#include <fmt/format.h>

#include <iterator>

namespace rookvale {

Utf8Rune DecodeUtf8Rune(std::string_view s) {
  constexpr Utf8Rune kBroken{0xFFFD, 1, false};
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c0 = b(0);
  if (c0 < 0x80) return {c0, 1, true};
  // The allowed range of the second byte depends on the lead byte; narrowing
  // it here is what rejects overlong forms, surrogates and values past
  // U+10FFFF without decoding them first.
  std::size_t width;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c0 < 0xC2) {
    return kBroken;
  } else if (c0 < 0xE0) {
    width = 2;
  } else if (c0 < 0xF0) {
    width = 3;
    if (c0 == 0xE0) lo = 0xA0;
    if (c0 == 0xED) hi = 0x9F;
  } else if (c0 < 0xF5) {
    width = 4;
    if (c0 == 0xF0) lo = 0x90;
    if (c0 == 0xF4) hi = 0x8F;
  } else {
    return kBroken;
  }
  if (s.size() < width) return kBroken;
  if (b(1) < lo || b(1) > hi) return kBroken;
  for (std::size_t i = 2; i < width; ++i) {
    if (b(i) < 0x80 || b(i) > 0xBF) return kBroken;
  }
  char32_t r = c0 & (0x7F >> width);
  for (std::size_t i = 1; i < width; ++i) r = (r << 6) | (b(i) & 0x3F);
  return {r, width, true};
}

namespace {

// Printability is an approximation of Unicode's letters, marks, numbers,
// punctuation, symbols and the ASCII space: instead of the full tables we
// reject the control characters, the other space separators, the line and
// paragraph separators, the format characters, the private use areas, the
// noncharacters and the planes that have nothing assigned. Unassigned code
// points inside otherwise used blocks count as printable; for messages that
// only means such a character is shown as is rather than as \uXXXX.
bool IsPrintable(char32_t r) {
  if (r < 0x20 || (r >= 0x7F && r <= 0x9F)) return false;
  if (r < 0x7F) return true;
  struct Range {
    char32_t lo, hi;
  };
  static constexpr Range kUnprintable[] = {
      {0x00A0, 0x00A0},   {0x00AD, 0x00AD},    {0x0600, 0x0605},   {0x061C, 0x061C},
      {0x06DD, 0x06DD},   {0x070F, 0x070F},    {0x0890, 0x0891},   {0x08E2, 0x08E2},
      {0x1680, 0x1680},   {0x180E, 0x180E},    {0x2000, 0x200F},   {0x2028, 0x202F},
      {0x205F, 0x206F},   {0x3000, 0x3000},    {0xD800, 0xF8FF},   {0xFDD0, 0xFDEF},
      {0xFEFF, 0xFEFF},   {0xFFF0, 0xFFFB},    {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
      {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},  {0x1D173, 0x1D17A}, {0x2FA20, 0x2FFFF},
      {0x323B0, 0xE00FF}, {0xE01F0, 0x10FFFF},
  };
  // Every plane ends in two noncharacters.
  if ((r & 0xFFFE) == 0xFFFE) return false;
  for (const Range& range : kUnprintable) {
    if (r < range.lo) break;
    if (r <= range.hi) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> RepairUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  std::optional<std::string> out;
  std::size_t copied = 0;
  while (i < s.size()) {
    const Utf8Rune u = DecodeUtf8Rune(s.substr(i));
    if (!u.valid) {
      if (!out) out.emplace().reserve(s.size() + 2);
      out->append(s.data() + copied, i - copied);
      out->append("\xEF\xBF\xBD");
      copied = i + 1;
    }
    i += u.width;
  }
  if (out) out->append(s.data() + copied, s.size() - copied);
  return out;
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Rune u = DecodeUtf8Rune(s.substr(i));
    const std::string_view raw = s.substr(i, u.width);
    i += u.width;
    if (!u.valid) {
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned char>(raw[0]));
      continue;
    }
    const char32_t r = u.rune;
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
      continue;
    }
    if (IsPrintable(r)) {
      out += raw;
      continue;
    }
    switch (r) {
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (r < 0x20 || r == 0x7F) {
          fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned>(r));
        } else if (r < 0x10000) {
          fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned>(r));
        } else {
          fmt::format_to(std::back_inserter(out), "\\U{:08x}", static_cast<unsigned>(r));
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace rookvale
