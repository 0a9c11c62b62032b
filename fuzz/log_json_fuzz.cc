// The server's registration answer (the whole input), and the container
// log stream as the Engine API sends it, multiplexed and raw, each line
// split into Docker's stamp and the message.
#include <chrono>

#include "fuzz_input.h"
#include "logs/lines.h"
#include "transport/sender.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = rookvale::fuzz::AsText(data, size);
  const rookvale::WallTime now{std::chrono::seconds(1'700'000'000)};
  for (bool tty : {false, true}) {
    for (const std::string& line : rookvale::logs::ContainerLogLines(text, tty, true)) {
      if (line.size() > rookvale::logs::kMaxContainerLine) rookvale::fuzz::Fail("line over cap");
      (void)rookvale::logs::DockerStampNanos(
          rookvale::logs::ParseDockerLogLine(line, now).timestamp);
    }
  }
  (void)rookvale::transport::ParseRegisterResponse(text);
  return 0;
}
