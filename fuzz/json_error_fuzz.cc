// Whatever a peer answers, a JSON parse error quotes a bounded part of it:
// the error ends up in a log line, once per cycle.
#include "fuzz_input.h"
#include "support/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = rookvale::fuzz::AsText(data, size);
  for (auto parse : {&rookvale::ParseJson, &rookvale::ParseFirstJsonValue}) {
    auto v = parse(text);
    if (!v && v.error().Message().size() > 2200)
      rookvale::fuzz::Fail("parse error too long", v.error().Message().substr(0, 200));
  }
  return 0;
}
