// The line-oriented tool texts: nvidia-smi's CSV lines, `zpool list -Hp`
// lines and a whole `zpool status` report, and `docker logs --timestamps`
// lines with the level guessed from each message. Every record read must
// still be writable as JSON.
#include <chrono>

#include "collector/gpu.h"
#include "collector/logs.h"
#include "collector/zfs.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace rookvale::collector;
  const std::string_view text = rookvale::fuzz::AsText(data, size);
  const WallTime now{std::chrono::seconds(1'700'000'000)};

  GpuMetrics gpu;
  gpu.devices.emplace();
  ZfsMetrics zfs;
  for (std::string_view line : rookvale::fuzz::Lines(text)) {
    if (auto card = GpuCollector::ParseGpuLine(line)) gpu.devices->push_back(*card);
    ZfsPool pool = ZfsCollector::ParseLine(line);
    if (!pool.name.empty()) {
      ZfsCollector::ReadPoolStatus(text, pool);
      zfs.pools.push_back(pool);
    }
    DockerLogLine log = ParseDockerLogLine(line, now);
    const std::string level = GuessLogLevel(log.message);
    if (level != "error" && level != "warn" && level != "debug" && level != "info")
      rookvale::fuzz::Fail("unknown level", level);
  }
  ZfsPool pool;
  pool.name = "tank";
  ZfsCollector::ReadPoolStatus(text, pool);
  // Numbers a tool printed must not make the payload unwritable.
  if (!rookvale::Marshal(&gpu)) rookvale::fuzz::Fail("GPU record cannot be written");
  if (!rookvale::Marshal(&zfs)) rookvale::fuzz::Fail("ZFS record cannot be written");
  return 0;
}
