/*
 * Checks memory and swap figures from the text of /proc/meminfo up to the finished result. Most
 * tests parse a literal text with ParseMemInfo and pass it to ComputeVirtualMemory, together with
 * the low watermark in bytes where there is one. That watermark is needed just for the estimate
 * made when the kernel gives no MemAvailable. The reader test runs the same steps over files in a
 * temporary /proc, and swap comes from the faked sysinfo instead.
 */
#include "host/meminfo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "host/fake_syscalls.h"
#include "support/temp_dir.h"

namespace rookvale::host {
namespace {

constexpr std::uint64_t kKiB = 1024;

TEST(MemInfo, WithMemAvailable) {
  auto m = ParseMemInfo(
      "MemTotal:       1000 kB\n"
      "MemFree:         100 kB\n"
      "MemAvailable:    600 kB\n"
      "Buffers:          50 kB\n"
      "Cached:          300 kB\n"
      "SReclaimable:     50 kB\n"
      "HugePages_Total:   0\n"
      "Odd:line: here\n");
  // Keys that are not used do not disturb the parse, even with no unit or with a second colon in
  // the line.
  ASSERT_TRUE(m);
  VirtualMemory vm = ComputeVirtualMemory(*m, std::nullopt);
  EXPECT_EQ(vm.total, 1000 * kKiB);
  EXPECT_EQ(vm.available, 600 * kKiB);
  // used = total - free - buffers - (cached + sreclaimable)
  EXPECT_EQ(vm.used, 500 * kKiB);
  // 1000 - 100 - 50 - (300 + 50) leaves 500 of 1000 KiB.
  EXPECT_DOUBLE_EQ(vm.used_percent, 50);
}

TEST(MemInfo, WithoutMemAvailable) {
  const char* base =
      "MemTotal:      10000 kB\n"
      "MemFree:        1000 kB\n"
      "Buffers:         100 kB\n"
      "Cached:         2000 kB\n"
      "SReclaimable:    400 kB\n";
  // The two file counters are the only difference from base; without them the estimate cannot be
  // made.
  const std::string full = std::string(base) + "Active(file):   1500 kB\nInactive(file): 1000 kB\n";
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::uint64_t> low_bytes;
    std::uint64_t want_kib;
  };
  // The first row gives 3600 KiB. In the second the sum is -2550 and is held at 0, where unsigned
  // arithmetic would wrap to a huge number. Without a watermark or file counters, the answer is
  // cached + reclaimable + free, 3400 KiB.
  const Case cases[] = {
      // free - low + file - min(file/2, low) + slab - min(slab/2, low)
      {"zoneinfo estimate", full, 100 * kKiB, 1000 - 100 + 2500 - 100 + 400 - 100},
      {"halves below low", full, 5000 * kKiB, 0},  // 1000-5000+1250+200 < 0
      {"no zoneinfo", full, std::nullopt, 2000 + 400 + 1000},
      {"no file counters", base, 100 * kKiB, 2000 + 400 + 1000},
  };
  for (const Case& c : cases) {
    auto m = ParseMemInfo(c.text);
    ASSERT_TRUE(m) << c.name;
    EXPECT_EQ(ComputeVirtualMemory(*m, c.low_bytes).available, c.want_kib * kKiB) << c.name;
  }
}

TEST(MemInfo, BadValueOfAUsedKeyFails) {
  // Only values of keys that are used have to be numbers; the same text behind an unknown key is
  // ignored.
  EXPECT_FALSE(ParseMemInfo("MemTotal: lots kB\n"));
  EXPECT_TRUE(ParseMemInfo("Unused: lots kB\n"));
}

TEST(MemInfo, CacheBeyondTotalGivesZeroUsed) {
  // 100 - 50 - 80 would be -30, so used stops at 0.
  auto m = ParseMemInfo("MemTotal: 100 kB\nMemFree: 50 kB\nCached: 80 kB\n");
  ASSERT_TRUE(m);
  VirtualMemory vm = ComputeVirtualMemory(*m, std::nullopt);
  EXPECT_EQ(vm.used, 0u);
  EXPECT_EQ(vm.used_percent, 0);
}

TEST(MemInfo, ZoneinfoLowSum) {
  // Just the "low" lines of the zones add up, 12 + 100; free, min and high are left out.
  EXPECT_EQ(ParseZoneinfoLowPages(
                "Node 0, zone DMA\n  pages free 3\n        min      10\n        low      12\n"
                "        high     14\nNode 0, zone Normal\n        low      100\n"),
            112u);
}

TEST(MemInfo, ReaderUsesZoneinfoAndToleratesMissingFiles) {
  testing::TempDir dir;
  HostPaths paths;
  paths.proc = dir.path();
  HostFs fs(paths);
  // A missing meminfo is a success with zeros, and the percentage must be 0 rather than a division
  // by the zero total.
  auto none = ReadVirtualMemory(fs);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->total, 0u);
  EXPECT_EQ(none->used_percent, 0);

  dir.Write("meminfo",
            "MemTotal: 10000 kB\nMemFree: 1000 kB\nSReclaimable: 400 kB\nActive(file): 1500 kB\n"
            "Inactive(file): 1000 kB\n");
  dir.Write("zoneinfo", "        low      2\n        low      3\n");
  // The same handle now finds the files written since the first reading.
  auto vm = ReadVirtualMemory(fs);
  ASSERT_TRUE(vm);
  // Watermarks are counted in pages, here 2 + 3. With 4 KiB pages that is 20 KiB, less than half
  // the file cache (1250 KiB) and half the slab (200 KiB), so low is what each min takes.
  const std::uint64_t low = 5 * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  EXPECT_EQ(vm->available, 1000 * kKiB - low + 2500 * kKiB - low + 400 * kKiB - low);
}

TEST(SwapMemory, FromSysInfo) {
  testing::FakeSyscalls sys;
  auto swap = ReadSwapMemory(sys);
  ASSERT_TRUE(swap);
  EXPECT_EQ(swap->total, 1024u * 1024 * 1024);
  // 1048576 - 786432 units of 1024 bytes are 256 MiB.
  EXPECT_EQ(swap->used, 256u * 1024 * 1024);
  sys.sysinfo.reset();
  EXPECT_FALSE(ReadSwapMemory(sys));
}

}  // namespace
}  // namespace rookvale::host
