// The host-wide files under /proc, /sys and /etc, each through its pure
// parser: every parser reads the same input, so one corpus seeded with all
// the fixture files serves them all, and whatever one parser accepts is
// also handed to what the collector does next with it.
#include <chrono>

#include "fuzz_input.h"
#include "host/cpu.h"
#include "host/diskstats.h"
#include "host/host_info.h"
#include "host/loadavg.h"
#include "host/meminfo.h"
#include "host/net_dev.h"
#include "host/partitions.h"
#include "host/passwd.h"
#include "host/platform.h"
#include "host/process_boot_time.h"
#include "host/temperatures.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace rookvale::host;
  const std::string_view text = rookvale::fuzz::AsText(data, size);

  // /proc/stat, twice as the CPU sample reads it.
  const auto cpus = ParseCpuTimes(text);
  (void)CpuBusyPercent(cpus, cpus);
  (void)ParseBtime(text);
  (void)ParseDiskstats(text);
  (void)ParseLoadavg(text);
  (void)ParseNetDev(text);
  if (auto mem = ParseMemInfo(text))
    (void)ComputeVirtualMemory(*mem, ParseZoneinfoLowPages(text) * 4096);
  if (auto up = ParseUptime(text))
    (void)BootTimeFromUptime(
        std::chrono::system_clock::time_point{std::chrono::seconds(1'700'000'000)}, *up);

  const auto physical = ParseFilesystems(text);
  (void)ParseMountinfo(text, "/proc/self/mountinfo", physical);
  (void)ParseMounts(text, physical);
  (void)DecodeEscapes(text);

  (void)NodenameUsable(text);
  (void)ParseLsbReleaseFile(text);
  const std::string id = ParseLsbReleaseOutput(text);
  (void)ParseOsReleaseId(text);
  (void)RedhatishPlatform(text);
  (void)DebianPlatform(id, true);
  (void)PlatformFromId(id);
  (void)EnvironNamesContainer(text);
  (void)CgroupNamesContainer(text);

  const PasswdTable users = PasswdTable::Parse(text);
  (void)users.Lookup(0);
  (void)users.Lookup(1000);

  (void)ParseMillidegrees(text);
  (void)NormalizeLabel(text);
  return 0;
}
