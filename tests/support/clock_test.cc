#include "support/clock.h"

#include <gtest/gtest.h>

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
  };
  for (const Row& r : rows) EXPECT_EQ(FormatUtcRfc3339(r.at), r.want);
}

}  // namespace
}  // namespace rookvale
