// The line-oriented tool texts: nvidia-smi's CSV lines, `zpool list -Hp`
// lines and a whole `zpool status` report, and container log lines with
// Docker's stamp, the level guessed from each message. Every record read must
// still be writable as JSON.
#include <chrono>

#include "collector/gpu.h"
#include "collector/zfs.h"
#include "fuzz_input.h"
#include "logs/levels.h"
#include "logs/lines.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace rookvale::collector;
  const std::string_view text = rookvale::fuzz::AsText(data, size);
  const rookvale::WallTime now{std::chrono::seconds(1'700'000'000)};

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
    rookvale::logs::DockerLogLine log = rookvale::logs::ParseDockerLogLine(line, now);
    const std::string level = rookvale::logs::GuessLogLevel(log.message);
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
