// The %q form of a text in messages: double quotes, backslash escapes for
// quotes, backslashes and control characters, \xNN for bytes that are not
// valid UTF-8, \uNNNN for other unprintable characters. The UTF-8 decoding
// step is shared with the JSON writer so both agree on what counts as a
// broken byte.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace rookvale {

std::string Quote(std::string_view s);

// One decoded character of a UTF-8 text. An invalid or truncated sequence,
// an overlong form, a surrogate or a value above U+10FFFF is one broken byte:
// width 1, valid false, rune U+FFFD. Callers then move on by exactly one
// byte, so each broken byte is reported once.
struct Utf8Rune {
  char32_t rune;
  std::size_t width;
  bool valid;
};
// Decodes the character at the start of s, which must not be empty.
Utf8Rune DecodeUtf8Rune(std::string_view s);

// s with every broken byte (as DecodeUtf8Rune sees it) replaced by the
// three bytes of U+FFFD; nullopt when s is valid UTF-8 already, so the
// common case costs one scan and no copy.
std::optional<std::string> RepairUtf8(std::string_view s);

}  // namespace rookvale
