// The configuration file: any text at the configured path must load or give
// an error, never hang, grow without end or hit undefined behaviour. Load
// takes only a path, so each input goes through one scratch file.
#include "config/config.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static rookvale::fuzz::ScratchFile file;
  auto cfg = rookvale::config::Load(file.Write(rookvale::fuzz::AsText(data, size)));
  if (cfg && cfg->interval < rookvale::config::kMinInterval)
    rookvale::fuzz::Fail("interval below the floor", rookvale::FormatDuration(cfg->interval));
  // The error goes into a log line: its size is bounded whatever the file.
  if (!cfg && cfg.error().Message().size() > 8192)
    rookvale::fuzz::Fail("config error too long", cfg.error().Message().substr(0, 200));
  return 0;
}
