// /proc/diskstats, /proc/net/dev and /proc/loadavg.
#include <gtest/gtest.h>

#include "host/diskstats.h"
#include "host/fake_syscalls.h"
#include "host/loadavg.h"
#include "host/net_dev.h"
#include "support/temp_dir.h"

namespace rookvale::host {
namespace {

TEST(Diskstats, CountersAndFilters) {
  auto disks = ParseDiskstats(
      "   8       0 sdb 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17\n"
      "   8       1 sda 0 0 0 0 0 0 0 0 0 0 0\n"     // all zero: left out
      "   8       2 sda1 0 0 0 0 0 0 0 0 0 0 1\n"    // one non-zero counter keeps it
      "   8       3 short 1 2 3 4 5 6 7 8 9 10\n");  // 13 fields: not considered
  ASSERT_TRUE(disks);
  ASSERT_EQ(disks->size(), 2u);
  const DiskIOCounters& b = disks->at("sdb");
  EXPECT_EQ(b.read_count, 1u);
  // Sector counts turn into bytes at 512 each: the third counter, 3, gives 1536 bytes read, and
  // the seventh, 7, gives 3584 bytes written.
  EXPECT_EQ(b.read_bytes, 3u * 512);
  EXPECT_EQ(b.write_count, 5u);
  EXPECT_EQ(b.write_bytes, 7u * 512);
  EXPECT_EQ(b.io_time_ms, 10u);
  EXPECT_EQ(disks->begin()->first, "sda1");  // byte order of names
  // This line has its 14 fields, so it is parsed, and the negative counter fails the whole call
  // instead of dropping one line.
  EXPECT_FALSE(ParseDiskstats("8 0 sda 1 2 3 4 5 6 7 8 9 10 -1\n"));
}

TEST(NetDev, NamesAndCounters) {
  auto net = ParseNetDev(
      "Inter-|   Receive |  Transmit\n"
      " face |bytes packets|bytes packets\n"
      "    lo:  10 1 0 0 0 0 0 0  20 2 0 0 0 0 0 0\n"
      "  eth0:1000 1 0 0 0 0 0 0 2000 2 0 0 0 0 0 0\n"
      "   lo0: 30 1 0 0 0 0 0 0  40 2 0 0 0 0 0 0\n"
      "     : 1 1 0 0 0 0 0 0  1 2 0 0 0 0 0 0\n"
      "no colon here\n");
  ASSERT_TRUE(net);
  // Four of the seven lines give no entry: the two headings, the line with an empty name and the
  // line without a colon.
  ASSERT_EQ(net->size(), 3u);
  EXPECT_EQ((*net)[0].name, "lo");
  EXPECT_EQ((*net)[1].name, "eth0");
  // The name ends at the colon even with no space after it. Received bytes are the first number
  // behind the colon and sent bytes the ninth.
  EXPECT_EQ((*net)[1].bytes_recv, 1000u);
  EXPECT_EQ((*net)[1].bytes_sent, 2000u);
  EXPECT_EQ((*net)[2].name, "lo0");
  // A bad counter, or too few of them, fails the whole result. The two "h" lines stand in for the
  // headings, so that eth0 is read as data.
  EXPECT_FALSE(ParseNetDev("h\nh\neth0: 1 2 x 4 5 6 7 8 9\n"));
  EXPECT_FALSE(ParseNetDev("h\nh\neth0: 1 2 3\n"));
}

TEST(LoadAverage, FileThenSysinfo) {
  testing::TempDir dir;
  testing::FakeSyscalls sys;
  HostPaths paths;
  paths.proc = dir.path();
  HostFs fs(paths);
  struct Case {
    const char* file;  // null: no file
    bool sysinfo_ok;
    std::optional<LoadAverage> want;
  };
  // A file that is missing, cut short or holds a value such as nan is given up as a whole: the
  // 0.52 in front of it is not mixed with the sysinfo numbers.
  const Case cases[] = {
      {"0.52 0.58 0.59 1/257 12345\n", true, LoadAverage{0.52, 0.58, 0.59}},
      {"0.52 nan 0.59 1/257 12345\n", true, LoadAverage{1, 0.5, 0.25}},
      {"0.52 0.58\n", true, LoadAverage{1, 0.5, 0.25}},
      {nullptr, true, LoadAverage{1, 0.5, 0.25}},
      {nullptr, false, std::nullopt},
  };
  for (const Case& c : cases) {
    ::unlink(dir.Join("loadavg").c_str());
    if (c.file) dir.Write("loadavg", c.file);
    if (c.sysinfo_ok) {
      // Taking the answer from a new fake undoes an earlier reset, so the rows can stand in any
      // order.
      sys.sysinfo = testing::FakeSyscalls().sysinfo;
    } else {
      sys.sysinfo.reset();
    }
    auto got = ReadLoadAverage(fs, sys);
    ASSERT_EQ(got.ok(), c.want.has_value()) << (c.file ? c.file : "no file");
    if (!c.want) continue;
    // Exact comparison works here: the file's decimals parse to the same doubles as the literals,
    // and 1, 0.5 and 0.25 are exact in binary.
    EXPECT_EQ(got->load1, c.want->load1);
    EXPECT_EQ(got->load5, c.want->load5);
    EXPECT_EQ(got->load15, c.want->load15);
  }
}

}  // namespace
}  // namespace rookvale::host
