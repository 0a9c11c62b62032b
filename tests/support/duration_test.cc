/*
 * Checks the text form of a Duration in both directions against fixed tables. One group parses
 * accepted texts and compares nanosecond counts, a second compares the full error message of
 * refused texts, and a third formats durations. A last test chains the two functions, parsing a
 * text and formatting the result, so the two must agree on one spelling. The tests share only the
 * two int64 limits, which mark the ends of the range, and can run in any order.
 */
#include "support/duration.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace rookvale {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
// The magnitude of kMin is one more than kMax, so a parser that builds a positive int64 first and
// negates it afterwards could not reach it.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

struct ParseCase {
  std::string in;
  Duration want;
};

TEST(ParseDurationTest, Accepts) {
  // The fraction of an hour has 19 digits and comes to 1199999999999.99999988 ns on paper, yet
  // 1200000000000 is wanted, so cutting the exact product off would miss by one.
  const ParseCase cases[] = {
      {"0", Duration(0)},
      {"-0", Duration(0)},
      {"+0", Duration(0)},
      {"0s", Duration(0)},
      {"5s", seconds(5)},
      {"+5s", seconds(5)},
      {"-1m", -minutes(1)},
      {"1.5m", seconds(90)},
      {".5s", milliseconds(500)},
      {"1.s", seconds(1)},
      {"1h30m45.5s", hours(1) + minutes(30) + milliseconds(45500)},
      {"2h45m", hours(2) + minutes(45)},
      {"1ns", nanoseconds(1)},
      {"1us", microseconds(1)},
      {"1\xC2\xB5s", microseconds(1)},
      {"1\xCE\xBCs", microseconds(1)},
      {"1.5ms", microseconds(1500)},
      // Units may repeat and come in any order.
      {"1s1s", seconds(2)},
      {"1m1h", minutes(61)},
      // A fraction of an hour must still be exact to the nanosecond.
      {"0.3333333333333333333h", nanoseconds(1'200'000'000'000)},
      {"1.0000000000000000000000001s", seconds(1)},
      {"9223372036854775807ns", nanoseconds(kMax)},
      {"-9223372036854775808ns", nanoseconds(kMin)},
      {"2562047h47m16.854775807s", nanoseconds(kMax)},
  };
  for (const auto& c : cases) {
    Result<Duration> got = ParseDuration(c.in);
    // Must be an ASSERT, because the next line reads the value. A refused text therefore also ends
    // the loop, and later rows are not tried.
    ASSERT_TRUE(got.ok()) << c.in << ": " << got.error().Message();
    EXPECT_EQ(got->count(), c.want.count()) << c.in;
  }
}

struct ParseErrorCase {
  std::string in;
  std::string want;
};

TEST(ParseDurationTest, Rejects) {
  // A text without digits is invalid, a number at the end of the text lacks its unit, and letters
  // after a number are an unknown unit. The raw strings hold a backslash, an x and two f's, so a
  // byte that is not valid text must come back escaped.
  const ParseErrorCase cases[] = {
      {"", R"(time: invalid duration "")"},
      {"-", R"(time: invalid duration "-")"},
      {"x", R"(time: invalid duration "x")"},
      {"s", R"(time: invalid duration "s")"},
      {".s", R"(time: invalid duration ".s")"},
      {"-.s", R"(time: invalid duration "-.s")"},
      {"1", R"(time: missing unit in duration "1")"},
      {"1s2", R"(time: missing unit in duration "1s2")"},
      {"00", R"(time: missing unit in duration "00")"},
      {"1x", R"(time: unknown unit "x" in duration "1x")"},
      {"1sec", R"(time: unknown unit "sec" in duration "1sec")"},
      {"1\xFFs", R"(time: unknown unit "\xffs" in duration "1\xffs")"},
      {"1s ", R"(time: unknown unit "s " in duration "1s ")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"9223372036854775807ns1ns", R"(time: invalid duration "9223372036854775807ns1ns")"},
      {"-9223372036854775809ns", R"(time: invalid duration "-9223372036854775809ns")"},
      {"2562048h", R"(time: invalid duration "2562048h")"},
      {"99999999999999999999s", R"(time: invalid duration "99999999999999999999s")"},
      // Two parts of 2^63 ns sum to exactly 2^64, which must not wrap to zero.
      {"9223372036854775808ns9223372036854775808ns1h",
       R"(time: invalid duration "9223372036854775808ns9223372036854775808ns1h")"},
      {"-9223372036854775808ns9223372036854775808ns",
       R"(time: invalid duration "-9223372036854775808ns9223372036854775808ns")"},
  };
  for (const auto& c : cases) {
    Result<Duration> got = ParseDuration(c.in);
    // The streamed count is evaluated only when the assertion fails, which is exactly when there
    // is a value to read.
    ASSERT_FALSE(got.ok()) << c.in << " parsed as " << got->count();
    EXPECT_EQ(got.error().Message(), c.want);
  }
}

struct FormatCase {
  Duration in;
  std::string want;
};

TEST(FormatDurationTest, Table) {
  // Below a second one unit is chosen and nothing is rounded up: 999999999 ns stays 999.999999ms.
  // From a minute on, the smaller units are written even when zero, as in 2h0m0s.
  const FormatCase cases[] = {
      {Duration(0), "0s"},
      {nanoseconds(1), "1ns"},
      {nanoseconds(999), "999ns"},
      {microseconds(1), "1\xC2\xB5s"},
      {nanoseconds(1500), "1.5\xC2\xB5s"},
      {milliseconds(1), "1ms"},
      {microseconds(1500), "1.5ms"},
      {nanoseconds(999'999'999), "999.999999ms"},
      {seconds(1), "1s"},
      {seconds(10), "10s"},
      {minutes(1), "1m0s"},
      {seconds(90), "1m30s"},
      {milliseconds(61'500), "1m1.5s"},
      {hours(2), "2h0m0s"},
      {hours(1) + milliseconds(1), "1h0m0.001s"},
      {hours(1) + nanoseconds(1), "1h0m0.000000001s"},
      {-minutes(1), "-1m0s"},
      {-nanoseconds(1), "-1ns"},
      {nanoseconds(kMax), "2562047h47m16.854775807s"},
      {nanoseconds(kMin), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDuration(c.in), c.want) << c.in.count();
  }
}

// Texts that are already in the written form come back unchanged.
TEST(DurationTest, RoundTrip) {
  // Only the formatter's own spelling belongs here. "90s" parses too, but would come back as
  // "1m30s".
  const std::string texts[] = {
      "0s",         "1ns",   "1.5\xC2\xB5s", "1.5ms",      "1m1.5s",
      "1h30m45.5s", "-1m0s", "2h0m0s",       "1h0m0.001s", "-2562047h47m16.854775808s"};
  for (const auto& t : texts) {
    Result<Duration> d = ParseDuration(t);
    ASSERT_TRUE(d.ok()) << t << ": " << d.error().Message();
    EXPECT_EQ(FormatDuration(*d), t);
  }
}

}  // namespace
}  // namespace rookvale
