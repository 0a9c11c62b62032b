/*
 * Checks how the CPU counters of /proc/stat are parsed and turned into busy percentages. The
 * parser tests feed literal text, the formula tests feed pairs of readings built by Ticks, and the
 * sampling tests run the whole path of reading, waiting and comparing. Sampling takes its wait as
 * a function, so a test can cancel it or make it return at once. The /proc of the sampling tests
 * does not exist, which keeps the machine's own counters out of the results.
 */
#include "host/cpu.h"

#include <gtest/gtest.h>

#include <chrono>

namespace rookvale::host {
namespace {

// Sets just the counters the formula rows vary; the other fields keep the defaults of CpuTimes.
CpuTimes Ticks(std::uint64_t user, std::uint64_t idle, std::uint64_t iowait = 0,
               std::uint64_t steal = 0, std::uint64_t guest = 0) {
  CpuTimes t;
  t.user = user;
  t.idle = idle;
  t.iowait = iowait;
  t.steal = steal;
  t.guest = guest;
  return t;
}

TEST(ParseCpuTimes, TakesPerCpuLinesUntilTheFirstOtherLine) {
  auto cpus = ParseCpuTimes(
      "cpu  10 0 10 100 0 0 0 0 0 0\n"
      "cpu0 1 2 3 4 5 6 7 8 9 10\n"
      "cpu1 1 2 3 4 5 6 7\n"         // no steal or guest: still fine
      "cpu2 1 2 3 4 5 6\n"           // too few fields: dropped
      "cpu3 1 2 3 x 5 6 7 8 9 10\n"  // not a number: dropped
      "cpu4 9 9 9 9 9 9 9\n"
      "intr 1 2 3\n"
      "cpu5 1 1 1 1 1 1 1\n");
  // cpu0, cpu1 and cpu4 remain. A malformed CPU line is dropped and the scan goes on, but "intr"
  // ends it, so cpu5 is not reached.
  ASSERT_EQ(cpus.size(), 3u);
  EXPECT_EQ(cpus[0].user, 1u);
  EXPECT_EQ(cpus[0].steal, 8u);
  EXPECT_EQ(cpus[0].guest_nice, 10u);
  EXPECT_EQ(cpus[1].softirq, 7u);
  // The index is the position among the kept lines, not the CPU number: cpus[2] is cpu4.
  EXPECT_EQ(cpus[2].user, 9u);
  EXPECT_TRUE(ParseCpuTimes("cpu  1 2 3 4 5 6 7\n").empty());
  EXPECT_TRUE(ParseCpuTimes("").empty());
}

TEST(ParseHostCpuTime, SumsWhatDockerSums) {
  // user nice system idle iowait irq softirq count, steal and guests do not.
  auto t = ParseHostCpuTime(
      "cpu  100 1 20 1000 3 0 5 7 0 0\ncpu0 50 1 10 500 2 0 3 4 0 0\n"
      "cpu1 50 0 10 500 1 0 2 3 0 0\nintr 1 2 3\n",
      100);
  ASSERT_TRUE(t.ok()) << t.error().Message();
  // 100+1+20+1000+3+0+5 is 1129 ticks; at 100 ticks a second each is 10 ms, which makes 11.29 s.
  EXPECT_EQ(t->total_ns, 11'290'000'000u);
  // Counted from the cpu0 and cpu1 lines, whose own ticks are not added to the total.
  EXPECT_EQ(t->online_cpus, 2u);
  EXPECT_FALSE(ParseHostCpuTime("intr 1 2 3\n", 100).ok());
  EXPECT_FALSE(ParseHostCpuTime("cpu  1 2 x 4 5 6 7\n", 100).ok());
}

TEST(CpuBusyPercent, Formula) {
  struct Case {
    const char* name;
    CpuTimes a, b;
    double want;
  };
  // The result is busy growth over total growth. In the steal row 10 user and 10 steal ticks out
  // of 50 give 40, so steal is busy time too. Busy time that stands still or falls gives 0,
  // whatever the total does.
  const Case cases[] = {
      {"half busy", Ticks(100, 100), Ticks(150, 150), 50},
      // iowait counts as idle; steal counts in the total, guest does not.
      {"iowait idle", Ticks(0, 0, 0), Ticks(25, 25, 50), 25},
      {"steal in total", Ticks(0, 0), Ticks(10, 30, 0, 10), 40},
      {"guest ignored", Ticks(0, 0), Ticks(10, 10, 0, 0, 500), 50},
      {"no busy progress", Ticks(100, 100), Ticks(100, 200), 0},
      {"counters went back", Ticks(100, 100), Ticks(50, 300), 0},
      // Busy grew while the total did not (idle fell): reported as fully busy.
      {"total stalled", Ticks(100, 100), Ticks(150, 50), 100},
  };
  for (const Case& c : cases) {
    auto got = CpuBusyPercent({c.a}, {c.b});
    ASSERT_TRUE(got) << c.name;
    ASSERT_EQ(got->size(), 1u);
    EXPECT_DOUBLE_EQ((*got)[0], c.want) << c.name;
  }
}

TEST(CpuBusyPercent, DifferentCountsFail) {
  // The readings are matched by position, so lists of different length cannot be compared. Two
  // empty lists are equal in length and succeed.
  auto got = CpuBusyPercent({Ticks(1, 1), Ticks(1, 1)}, {Ticks(1, 1)});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "received two CPU counts: 2 != 1");
  auto empty = CpuBusyPercent({}, {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(SampleCpuPercent, CancelledWaitEndsPromptlyWithTheContextError) {
  HostPaths paths;
  paths.proc = "/nonexistent";
  HostFs fs(paths);
  Context ctx = Context::WithCancel(Context());
  ctx.Cancel();
  const auto start = std::chrono::steady_clock::now();
  auto got = SampleCpuPercent(ctx, fs, WaitInterval(std::chrono::seconds(30)));
  // The bound lies far below the 30 s interval, so a wait that ignored the cancelled context would
  // fail here, while a slow machine still passes.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().IsCanceled());
}

TEST(SampleCpuPercent, UnreadableStatGivesAnEmptyList) {
  HostPaths paths;
  paths.proc = "/nonexistent";
  HostFs fs(paths);
  // The wait succeeds without sleeping. An unreadable stat file is then no error, unlike the
  // cancelled wait above.
  auto got = SampleCpuPercent(Context(), fs, [](const Context&) { return Ok(); });
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->empty());
}

}  // namespace
}  // namespace rookvale::host
