#include "collector/processes.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "host/process_memory.h"
#include "support/fixture.h"
#include "support/json_writer.h"
#include "support/temp_dir.h"

namespace rookvale::collector {
namespace {

using rookvale::testing::TempDir;
using std::chrono::system_clock;

// The fixture host booted at 1700000000 (btime); the clock stands 1000 s
// later.
host::ProcessReaderOptions FixedOptions() {
  host::ProcessReaderOptions o;
  o.clock = [] { return system_clock::time_point(std::chrono::seconds(1'700'001'000)); };
  return o;
}

// Not a container guest, whatever machine runs the test.
host::HostPaths FixturePaths(const std::string& root = rookvale::testing::FixturePath("procs")) {
  host::HostPaths p;
  p.proc = root + "/proc";
  p.passwd = root + "/etc/passwd";
  p.dockerenv = root + "/no-dockerenv";
  return p;
}

// One pass as the system collector makes it, over a tree that lists.
std::optional<std::vector<ProcessMetric>> Top(const host::HostPaths& paths, std::size_t limit) {
  host::HostFs fs(paths);
  host::ProcessReader reader(fs, FixedOptions());
  auto pids = reader.List();
  if (!pids) {
    ADD_FAILURE() << pids.error().Message();
    return std::nullopt;
  }
  return TopProcesses(reader, *pids, limit);
}

std::string ToJson(const std::optional<std::vector<ProcessMetric>>& list) {
  JsonWriter w;
  WriteJsonValue(w, list);
  auto out = std::move(w).Finish();
  return out.ok() ? *out : out.error().Message();
}

TEST(TopProcesses, FixtureTreeTopFive) {
  auto list = Top(FixturePaths(), 5);
  // Every fixture process with memory has 2560 resident pages of a 16384000 kB host.
  const std::uint64_t rss = 2560 * host::PageSize();
  std::string pct;
  AppendJsonFloat(pct, host::MemoryPercent(rss, 16384000ull * 1024), 32);
  const std::string want = fmt::format(
      "["
      R"({{"pid":20,"name":"postgres-exporter","cpu_percent":200,"memory_percent":{0},"memory_bytes":{1},"status":"sleep","username":"alice"}},)"
      R"({{"pid":50,"name":"badstatus","cpu_percent":5,"memory_percent":{0},"memory_bytes":{1},"status":"","username":""}},)"
      R"({{"pid":30,"name":"nginx","cpu_percent":2,"memory_percent":{0},"memory_bytes":{1},"status":"running","username":"www-data"}},)"
      R"({{"pid":1,"name":"systemd","cpu_percent":1,"memory_percent":{0},"memory_bytes":{1},"status":"sleep","username":"root"}},)"
      R"({{"pid":10,"name":"worker","cpu_percent":0.1,"memory_percent":0,"memory_bytes":0,"status":"zombie","username":"alice"}})"
      "]",
      pct, rss);
  EXPECT_EQ(ToJson(list), want);
}

TEST(TopProcesses, AllPassingProcessesUnderTheLimit) {
  auto list = Top(FixturePaths(), 10);
  ASSERT_TRUE(list.has_value());
  // 60 has vanished (no comm, no status); 2147483648 is no process ID.
  std::set<std::int32_t> pids;
  for (const ProcessMetric& m : *list) pids.insert(m.pid);
  EXPECT_EQ(pids, (std::set<std::int32_t>{1, 2, 10, 20, 30, 40, 50, 70}));
  for (std::size_t i = 1; i < list->size(); ++i) {
    EXPECT_GE((*list)[i - 1].cpu_percent, (*list)[i].cpu_percent);
  }
  for (const ProcessMetric& m : *list) {
    if (m.pid == 40) {  // started after "now", run by a uid missing from passwd
      EXPECT_EQ(m.cpu_percent, 0);
      EXPECT_EQ(m.username, "");
      EXPECT_EQ(m.status, "sleep");
    }
    if (m.pid == 70) {
      EXPECT_EQ(m.name, "kworker/u8:2-events_unbound");
      EXPECT_EQ(m.status, "idle");
    }
  }
}

TEST(TopProcesses, LimitKeepsTheBusiest) {
  auto list = Top(FixturePaths(), 3);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].pid, 20);
  EXPECT_EQ((*list)[1].pid, 50);
  EXPECT_EQ((*list)[2].pid, 30);
}

// The busiest by CPU whose name or memory cannot be read give their places to
// the next ones, as when every process is read in full.
TEST(TopProcesses, BusiestWithFailingReadsAreReplaced) {
  TempDir dir;
  std::filesystem::copy(rookvale::testing::FixturePath("procs"), dir.path(),
                        std::filesystem::copy_options::recursive);
  // 60 has vanished but for a stat file that makes it the busiest of all.
  std::string stat = rookvale::testing::ReadAll(dir.Join("proc/20/stat"));
  dir.Write("proc/60/stat", "60" + stat.substr(stat.find(' ')));
  // 20 has lost its statm: no memory percentage.
  std::filesystem::remove(dir.Join("proc/20/statm"));
  auto list = Top(FixturePaths(dir.path()), 2);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].pid, 50);
  EXPECT_EQ((*list)[1].pid, 30);
}

TEST(TopProcesses, ListRules) {
  // (A listing that fails is the system collector's [].)
  // Listed, but nothing passes the name reading: null.
  TempDir dir;
  std::filesystem::create_directories(dir.Join("proc/5"));
  EXPECT_EQ(ToJson(Top(FixturePaths(dir.path()), 10)), "null");
}

TEST(TopProcesses, MemInfo) {
  TempDir dir;
  std::filesystem::copy(rookvale::testing::FixturePath("procs"), dir.path(),
                        std::filesystem::copy_options::recursive);
  const host::HostPaths paths = FixturePaths(dir.path());

  // Unreadable: every memory percentage is 0, nothing else changes.
  std::filesystem::remove(dir.Join("proc/meminfo"));
  auto list = Top(paths, 10);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->size(), 8u);
  for (const ProcessMetric& m : *list) {
    EXPECT_EQ(m.memory_percent, 0) << m.pid;
    if (m.pid == 20) {
      EXPECT_EQ(m.memory_bytes, 2560 * host::PageSize());
    }
  }

  // A used key that does not parse fails the memory reading of every process.
  dir.Write("proc/meminfo", "MemTotal: 1000 kB\nMemFree: lots\n");
  EXPECT_FALSE(Top(paths, 10).has_value());
}

TEST(TopProcesses, GuestBootTimeFromUptime) {
  // As a guest, boot = now - 500.25 s (fraction dropped) = 1700000499, so the
  // postgres-exporter (2000 CPU seconds, started at boot) ran for 501 s.
  TempDir dir;
  host::HostPaths paths = FixturePaths();
  paths.dockerenv = dir.Write("dockerenv", "");
  auto list = Top(paths, 1);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].pid, 20);
  EXPECT_DOUBLE_EQ((*list)[0].cpu_percent, 100.0 * 2000 / 501);
}

}  // namespace
}  // namespace rookvale::collector
