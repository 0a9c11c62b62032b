#include "support/clock.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace rookvale {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(Clock, UtcTextHasWholeSecondsWithTheFractionDropped) {
  struct Row {
    WallTime at;
    const char* want;
  };
  const Row rows[] = {
      {WallTime(), "1970-01-01T00:00:00Z"},
      {WallTime(seconds(1778850663)), "2026-05-15T13:11:03Z"},
      {WallTime(seconds(1778850663) + milliseconds(999)), "2026-05-15T13:11:03Z"},
      {WallTime(seconds(-1)), "1969-12-31T23:59:59Z"},
      // Past what a 32-bit time_t holds (2038-01-19T03:14:07Z).
      {WallTime(seconds(2147483648)), "2038-01-19T03:14:08Z"},
      {WallTime(seconds(2208988800)), "2040-01-01T00:00:00Z"},
  };
  for (const Row& r : rows) EXPECT_EQ(FormatUtcRfc3339(r.at), r.want);
}

// A fixed-offset zone, so that neither the machine's zone nor its time
// zone database matters; 2040 is past a 32-bit time_t.
TEST(Clock, LocalLogTimeAppliesTheZoneOffset) {
  testing::ScopedEnv tz("TZ", "XST-2");
  EXPECT_EQ(FormatLocalLogTime(WallTime(seconds(1778850663) + milliseconds(999))),
            "2026/05/15 15:11:03");
  EXPECT_EQ(FormatLocalLogTime(WallTime(seconds(2208988800))), "2040/01/01 02:00:00");
}

}  // namespace
}  // namespace rookvale
