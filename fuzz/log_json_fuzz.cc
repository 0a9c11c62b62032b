// The remaining JSON readers of outside text: journalctl's `-o json` lines
// (each line of the input is one) and the server's registration answer (the
// whole input).
#include <chrono>

#include "collector/logs.h"
#include "fuzz_input.h"
#include "transport/sender.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = rookvale::fuzz::AsText(data, size);
  const rookvale::collector::WallTime now{std::chrono::seconds(1'700'000'000)};
  for (std::string_view line : rookvale::fuzz::Lines(text))
    (void)rookvale::collector::ParseJournalLine(line, now);
  (void)rookvale::transport::ParseRegisterResponse(text);
  return 0;
}
