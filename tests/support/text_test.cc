/*
 * Pins down the text helpers by example: strict number parsing, conversion from double that stops
 * at the type's limits, splitting and trimming, ASCII-only case rules, and cutting text without
 * breaking a UTF-8 sequence. The tests share no state and call the functions directly on literals,
 * many of them at the edge of a range or length.
 */
#include "support/text.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace rookvale {
namespace {

TEST(Text, NumbersAreWholeFieldsWithOneSign) {
  // One text goes through all three parsers, and nullopt means that parser must refuse it. "+7" is
  // refused as unsigned but is 7 for the other two; "1e999" is refused rather than read as
  // infinity.
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> uint;
    std::optional<std::int64_t> int_;
    std::optional<double> dbl;
  };
  constexpr std::optional<std::uint64_t> kNoUint;
  constexpr std::optional<std::int64_t> kNoInt;
  constexpr std::optional<double> kNoDouble;
  const Case cases[] = {
      {"0", 0, 0, 0.0},
      {"42", 42, 42, 42.0},
      {"+7", kNoUint, 7, 7.0},
      {"-5", kNoUint, -5, -5.0},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max(), kNoInt,
       18446744073709551615.0},
      {"-9223372036854775808", kNoUint, std::numeric_limits<std::int64_t>::min(),
       -9223372036854775808.0},
      {"1.5", kNoUint, kNoInt, 1.5},
      {".5", kNoUint, kNoInt, 0.5},
      {"-2e3", kNoUint, kNoInt, -2000.0},
      {"", kNoUint, kNoInt, kNoDouble},
      {"-", kNoUint, kNoInt, kNoDouble},
      {"+-1", kNoUint, kNoInt, kNoDouble},
      {" 1", kNoUint, kNoInt, kNoDouble},
      {"1 ", kNoUint, kNoInt, kNoDouble},
      {"12%", kNoUint, kNoInt, kNoDouble},
      {"1.2K", kNoUint, kNoInt, kNoDouble},
      {"inf", kNoUint, kNoInt, kNoDouble},
      {"-nan", kNoUint, kNoInt, kNoDouble},
      {"0x10", kNoUint, kNoInt, kNoDouble},
      {"1e999", kNoUint, kNoInt, kNoDouble},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseUint(c.text), c.uint) << c.text;
    EXPECT_EQ(ParseInt(c.text), c.int_) << c.text;
    EXPECT_EQ(ParseDouble(c.text), c.dbl) << c.text;
  }
}

TEST(Text, TruncationSaturates) {
  // The fraction is dropped toward zero, so -2.9 gives -2 and not -3.
  EXPECT_EQ(TruncateToInt64(-2.9), -2);
  EXPECT_EQ(TruncateToInt64(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(TruncateToInt64(-1e300), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(TruncateToInt64(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(TruncateToUint64(-1), 0u);
  EXPECT_EQ(TruncateToUint64(1e300), std::numeric_limits<std::uint64_t>::max());
}

TEST(Text, FieldsLinesAndPieces) {
  using Views = std::vector<std::string_view>;
  EXPECT_EQ(AllFields(" a\tb \v c\r\n"), (Views{"a", "b", "c"}));
  EXPECT_EQ(AllFields(" \t\n"), Views{});
  std::string_view f[2];
  // The result counts the three fields of the text, not the two slots of f.
  EXPECT_EQ(SplitFields("x y z", f), 3u);
  EXPECT_EQ(f[1], "y");
  // The separator is matched whole, so the lone comma after b stays in its piece.
  EXPECT_EQ(SplitAll("a, b,, c", ", "), (Views{"a", "b,", "c"}));
  EXPECT_EQ(SplitAll("", ","), Views{""});
  Views lines;
  // The final newline ends "three" and adds no empty line after it, while the blank line in the
  // middle is kept.
  Lines l("one\n\nthree\n");
  for (std::string_view line; l.Next(line);) lines.push_back(line);
  EXPECT_EQ(lines, (Views{"one", "", "three"}));
  EXPECT_EQ(TrimSpace("\f x y\v"), "x y");
  EXPECT_EQ(ChompNewline("v\n\n"), "v\n");
}

// Bytes beyond ASCII are neither space nor letters, whatever the locale.
TEST(Text, AsciiOnly) {
  EXPECT_EQ(ToLower("NO Such FILE \xC3\x89T\xC9"), "no such file \xC3\x89t\xC9");
  EXPECT_TRUE(EqualsIgnoreCase("Content-Length", "content-LENGTH"));
  EXPECT_FALSE(EqualsIgnoreCase("\xC9", "\xE9"));
  EXPECT_EQ(TrimSpace("\xA0x\x85"), "\xA0x\x85");
  EXPECT_FALSE(IsAlpha('\xE9'));
}

TEST(Text, CutKeepsWholeUtf8Sequences) {
  EXPECT_EQ(CutText("abc", 3), "abc");
  EXPECT_EQ(CutText("abcd", 3), "abc... [cut]");
  // The limit of 3 falls inside a two-byte character, so the cut moves back to 2.
  EXPECT_EQ(CutText("ab\xC3\xA9", 3), "ab... [cut]");
  EXPECT_EQ(CutText("\xFF\xFF\xFF\xFF", 2), "\xFF\xFF... [cut]");
}

}  // namespace
}  // namespace rookvale
