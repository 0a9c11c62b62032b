// The support texts: durations (as in the configuration file and the service
// timeouts) and the %q quoting of texts in messages.
//
// Properties: a duration that parses writes back as a text that parses to
// the very same value, and so does every duration the agent can hold; a
// quoted text is valid UTF-8 without control bytes, in double quotes.
#include "fuzz_input.h"
#include "support/duration.h"
#include "support/quote.h"

namespace {

void CheckDuration(rookvale::Duration d, std::string_view from) {
  const std::string text = rookvale::FormatDuration(d);
  auto back = rookvale::ParseDuration(text);
  if (!back) rookvale::fuzz::Fail("written duration does not parse", text);
  if (*back != d) rookvale::fuzz::Fail("written duration parses differently", text + " from " + std::string(from));
}

void CheckQuote(std::string_view s) {
  const std::string q = rookvale::Quote(s);
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') rookvale::fuzz::Fail("not in quotes", q);
  for (std::string_view rest = q; !rest.empty();) {
    const rookvale::Utf8Rune r = rookvale::DecodeUtf8Rune(rest);
    if (r.width == 0 || r.width > rest.size()) rookvale::fuzz::Fail("rune width out of range", q);
    if (!r.valid) rookvale::fuzz::Fail("quoted text is not UTF-8", q);
    if (r.rune < 0x20 || r.rune == 0x7f) rookvale::fuzz::Fail("control byte in quoted text", q);
    rest.remove_prefix(r.width);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = rookvale::fuzz::AsText(data, size);
  if (auto d = rookvale::ParseDuration(text)) CheckDuration(*d, text);
  CheckDuration(rookvale::Duration(rookvale::fuzz::Reader(text).Take<std::int64_t>()), "bytes");
  CheckQuote(text);
  return 0;
}
