// The Docker Engine API answers: the container list, one container's
// inspection and its one-shot stats, and the Api-Version header (the
// input's first line) against the version the client asks for. A daemon (or something answering on
// its socket) may send any body; each reader must decode it or refuse it.
#include "docker/client.h"
#include "docker/types.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = rookvale::fuzz::AsText(data, size);
  (void)rookvale::docker::ParseContainerList(body);
  (void)rookvale::docker::ParseContainerDetails(body);
  (void)rookvale::docker::ParseStats(body);
  (void)rookvale::docker::LowerApiVersion(body.substr(0, body.find('\n')), "1.43");
  return 0;
}
