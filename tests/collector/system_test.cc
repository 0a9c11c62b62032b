/*
 * Runs the system collector on a directory tree and faked system calls in place of the live
 * machine, and checks the JSON it yields. PathsUnder moves the host paths below one root,
 * FixtureSyscalls answers statfs, and NoWait joins the fakes with a CPU wait that ends at once.
 * Each test builds a collector from such parts and reads it through CollectJson or CollectTree.
 * RealHost alone takes the default paths and compares the result with what the kernel tells this
 * process.
 */
#include "collector/system.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/sysinfo.h>

#include <climits>
#include <cstdlib>
#include <fstream>

#include "host/fake_syscalls.h"
#include "host/meminfo.h"
#include "support/emulation.h"
#include "support/fixture.h"
#include "support/json.h"
#include "support/temp_dir.h"

namespace rookvale::collector {
namespace {

using rookvale::testing::FakeSyscalls;
using rookvale::testing::TempDir;

// Falls back to the path as given when it cannot be resolved. The golden test needs the resolved
// form, because it searches the output for this exact text.
std::string Realpath(const std::string& p) {
  char buf[PATH_MAX];
  return realpath(p.c_str(), buf) ? buf : p;
}

// A field not set here would keep its HostPaths default, the value RealHost uses to read the live
// machine.
host::HostPaths PathsUnder(const std::string& root) {
  host::HostPaths p;
  p.proc = root + "/proc";
  p.sys = root + "/sys";
  p.etc = root + "/etc";
  p.dev = root + "/dev";
  p.kernel_hostname = root + "/proc/sys/kernel/hostname";
  p.lsb_release = root + "/usr/bin/lsb_release";
  p.raspi_config = root + "/usr/bin/raspi-config";
  p.passwd = root + "/etc/passwd";
  p.dockerenv = root + "/.dockerenv";
  return p;
}

std::shared_ptr<FakeSyscalls> FixtureSyscalls() {
  auto sys = std::make_shared<FakeSyscalls>();
  sys->statfs["/"] = host::FsStat{1000000, 400000, 350000, 4096};
  // The key has a plain space, while mountinfo writes a space in a mount point as \040, so this
  // entry is found only after the collector has decoded the path.
  sys->statfs["/srv/my data"] = host::FsStat{500000, 250000, 250000, 4096};
  sys->statfs["/boot"] = host::FsStat{130000, 100000, 100000, 4096};
  sys->statfs["/tank"] = host::FsStat{0, 0, 0, 131072};
  return sys;  // "/gone" has no entry: its statfs fails
}

// The fixed count of 4 keeps the reported number of CPUs independent of the machine that runs the
// tests.
SystemCollector::Options NoWait(std::shared_ptr<const host::Syscalls> sys) {
  SystemCollector::Options o;
  o.syscalls = std::move(sys);
  o.cpu_wait = [](const Context&) { return Ok(); };
  o.cpu_count = 4;
  return o;
}

// A marshalling error is recorded as a failure and gives an empty string, so the calling test
// carries on to its own checks.
std::string CollectJson(SystemCollector& c, const Context& ctx = Context()) {
  auto m = c.Collect(ctx);
  EXPECT_TRUE(m);
  auto json = Marshal(m->get());
  EXPECT_TRUE(json) << json.error().Message();
  return json ? *json : "";
}

JsonValue CollectTree(SystemCollector& c, const Context& ctx = Context()) {
  auto v = ParseJson(CollectJson(c, ctx));
  EXPECT_TRUE(v);
  return v ? *v : JsonValue();
}

TEST(SystemCollector, FixtureTreeMatchesGolden) {
  const std::string root = Realpath(rookvale::testing::FixturePath("host"));
  SystemCollector c(PathsUnder(root), NoWait(FixtureSyscalls()));
  EXPECT_EQ(c.Name(), "system");
  // Replacing the root makes the text the same wherever the tree is checked out. The loop ends
  // because "$ROOT" has no slash and so cannot contain an absolute root again.
  std::string got = CollectJson(c);
  // The /dev/mapper device resolves to a path inside the fixture tree.
  for (std::size_t at; (at = got.find(root)) != std::string::npos;)
    got.replace(at, root.size(), "$ROOT");

  rookvale::testing::ExpectGolden("system.json", got);
}

TEST(SystemCollector, EverySourceMissing) {
  TempDir dir;
  // The test keeps its own pointer to the fake, so the reset further down changes what the same
  // collector sees on its second run.
  auto sys = std::make_shared<FakeSyscalls>();
  SystemCollector c(PathsUnder(dir.path()), NoWait(sys));
  JsonValue v = CollectTree(c);
  EXPECT_EQ(v["hostname"], "");
  EXPECT_EQ(v["os"], "linux");
  EXPECT_EQ(v["platform"], "");
  EXPECT_EQ(v["uptime_seconds"], 0);
  EXPECT_EQ(v["cpu"]["count"], 4);
  EXPECT_EQ(v["cpu"]["usage_percent"], JsonValue::array());  // unreadable stat: no failure
  EXPECT_EQ(v["cpu"]["total_percent"], 0);
  EXPECT_EQ(v["memory"]["total_bytes"], 0);
  EXPECT_EQ(v["memory"]["used_percent"], 0);
  // With no meminfo to read, the swap size comes from the fake sysinfo: 1073741824 is 1 GiB. It
  // drops to 0 below once that answer is gone.
  EXPECT_EQ(v["memory"]["swap_total_bytes"], 1073741824);
  // Absence has three forms in the JSON: disk and network become null, disk_io loses its key, and
  // temperatures and processes stay as empty lists.
  EXPECT_TRUE(v["disk"].is_null());
  EXPECT_FALSE(v.contains("disk_io"));
  EXPECT_TRUE(v["network"].is_null());
  EXPECT_EQ(v["load_average"]["load1"], 1);  // from sysinfo
  EXPECT_EQ(v["temperatures"], JsonValue::array());
  EXPECT_EQ(v["processes"], JsonValue::array());  // /proc cannot be listed

  // Without sysinfo too: swap and load stay 0.
  sys->sysinfo.reset();
  v = CollectTree(c);
  EXPECT_EQ(v["memory"]["swap_total_bytes"], 0);
  EXPECT_EQ(v["load_average"]["load15"], 0);
}

TEST(SystemCollector, CancelledSampleLeavesOnlyTheCpuEmpty) {
  const std::string root = Realpath(rookvale::testing::FixturePath("host"));
  SystemCollector::Options o = NoWait(FixtureSyscalls());
  // This is a real 30-second wait. The context is cancelled before Collect starts, so the wait has
  // to notice that instead of holding up the test.
  o.cpu_wait = host::WaitInterval(std::chrono::seconds(30));
  SystemCollector c(PathsUnder(root), o);
  Context ctx = Context::WithCancel(Context());
  ctx.Cancel();
  JsonValue v = CollectTree(c, ctx);
  // A failed sample gives null, unlike the empty list for an unreadable stat file in
  // EverySourceMissing.
  EXPECT_TRUE(v["cpu"]["usage_percent"].is_null());
  EXPECT_EQ(v["cpu"]["total_percent"], 0);
  EXPECT_EQ(v["hostname"], "fixture-node");
  EXPECT_EQ(v["memory"]["total_bytes"], 8192000000);
  EXPECT_EQ(v["disk"].size(), 4u);
  EXPECT_EQ(v["network"].size(), 2u);
  EXPECT_EQ(v["temperatures"].size(), 5u);
}

TEST(SystemCollector, ListRules) {
  TempDir dir;
  // The fourth number is idle time. From stat1 to stat2 cpu0 gains 100 busy and no idle, giving
  // 100%, and cpu1 gains 100 idle, giving 0%. The summary "cpu" line stays at zero, so the total
  // of 50 has to come from the per-CPU lines.
  const std::string stat1 = "cpu  0 0 0 0 0 0 0\ncpu0 100 0 0 100 0 0 0\ncpu1 100 0 0 100 0 0 0\n";
  const std::string stat2 = "cpu  0 0 0 0 0 0 0\ncpu0 200 0 0 100 0 0 0\ncpu1 100 0 0 200 0 0 0\n";
  dir.Write("proc/stat", stat1);
  dir.Write("proc/filesystems", "\text4\n");
  dir.Write("proc/self/mountinfo", "1 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
  dir.Write("proc/diskstats", "   8 0 sda 0 0 0 0 0 0 0 0 0 0 0\n");
  // The counters of lo are not zero, so it is left out for being lo and not for being idle.
  dir.Write("proc/net/dev", "h\nh\n  lo: 1 0 0 0 0 0 0 0 2 0 0 0 0 0 0 0\n");
  dir.Write("sys/class/hwmon/hwmon0/name", "ok\n");
  dir.Write("sys/class/hwmon/hwmon0/temp1_input", "40000\n");
  // One unreadable value also drops the good reading beside it, 40000 thousandths or 40 degrees.
  dir.Write("sys/class/hwmon/hwmon0/temp2_input", "broken\n");

  SystemCollector::Options o = NoWait(std::make_shared<FakeSyscalls>());  // no statfs answers
  // Between the two readings cpu0 is all busy and cpu1 all idle.
  o.cpu_wait = [&](const Context&) {
    dir.Write("proc/stat", stat2);
    return Ok();
  };
  SystemCollector c(PathsUnder(dir.path()), o);
  JsonValue v = CollectTree(c);
  EXPECT_EQ(v["cpu"]["usage_percent"], JsonValue::parse("[100,0]"));
  EXPECT_EQ(v["cpu"]["total_percent"], 50);
  EXPECT_TRUE(v["disk"].is_null());                  // the only partition's statfs failed
  EXPECT_FALSE(v.contains("disk_io"));               // every device all zero
  EXPECT_TRUE(v["network"].is_null());               // only "lo"
  EXPECT_EQ(v["temperatures"], JsonValue::array());  // one sensor failed

  // A CPU that appears between the readings fails the sample.
  o.cpu_wait = [&](const Context&) {
    dir.Write("proc/stat", stat2 + "cpu2 1 1 1 1 1 1 1\n");
    return Ok();
  };
  // The first run left stat2 in place, so the starting figures have to be put back before the
  // second run.
  dir.Write("proc/stat", stat1);
  SystemCollector c2(PathsUnder(dir.path()), o);
  v = CollectTree(c2);
  EXPECT_TRUE(v["cpu"]["usage_percent"].is_null());
  EXPECT_EQ(v["cpu"]["total_percent"], 0);
}

// This machine: plausibility only.
TEST(SystemCollector, RealHost) {
  SystemCollector::Options o;
  o.cpu_wait = [](const Context&) { return Ok(); };
  SystemCollector c(host::HostPaths{}, o);
  JsonValue v = CollectTree(c);
  EXPECT_EQ(v["os"], "linux");

  // The expected count is the CPUs this process may run on, not those installed: pinned to two of
  // eight, it is 2.
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  EXPECT_EQ(v["cpu"]["count"], CPU_COUNT(&set));

  struct sysinfo si;
  ASSERT_EQ(sysinfo(&si), 0);
  if (sizeof si.totalram < 8)
    ROOKVALE_SKIP_UNDER_EMULATION(
        "qemu-user copies the host's sysinfo(2) counts into the 32-bit fields without raising "
        "mem_unit as a kernel does, so memory past 4 GiB wraps");
  // meminfo's MemTotal is in kB, sysinfo's in mem_unit bytes: equal to the kB.
  const std::uint64_t total = static_cast<std::uint64_t>(si.totalram) * si.mem_unit;
  EXPECT_EQ(v["memory"]["total_bytes"].get<std::uint64_t>() / 1024, total / 1024);
  EXPECT_FALSE(v["hostname"].get<std::string>().empty());
  EXPECT_GT(v["uptime_seconds"].get<std::uint64_t>(), 0u);
}

}  // namespace
}  // namespace rookvale::collector
