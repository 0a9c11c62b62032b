// The support texts: durations (as in the configuration file and the service
// timeouts) and the %q quoting of texts in messages.
//
// Properties: a duration that parses writes back as a text that parses to
// the very same value, and so does every duration the agent can hold; a text
// of whole numbers and units parses exactly when its sum fits in 64 bits, to
// that sum; a quoted text is valid UTF-8 without control bytes, in double
// quotes.
#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>

#include "fuzz_input.h"
#include "support/duration.h"
#include "support/quote.h"

namespace {

void CheckDuration(rookvale::Duration d, std::string_view from) {
  const std::string text = rookvale::FormatDuration(d);
  auto back = rookvale::ParseDuration(text);
  if (!back) rookvale::fuzz::Fail("written duration does not parse", text);
  if (*back != d)
    rookvale::fuzz::Fail("written duration parses differently",
                         text + " from " + std::string(from));
}

// An independent reading of texts made of whole numbers and units only
// ("-1h30m", "5ns5ns"), in 128 bits so no sum can wrap: nullopt for any
// other text, else the exact count of nanoseconds (or more than 2^64 when
// it is far out of range).
std::optional<__int128> WholeNanos(std::string_view s) {
  static constexpr std::pair<std::string_view, __int128> kUnits[] = {
      {"ns", 1},         {"us", 1'000},        {"\xC2\xB5s", 1'000},  {"\xCE\xBCs", 1'000},
      {"ms", 1'000'000}, {"s", 1'000'000'000}, {"m", 60'000'000'000}, {"h", 3'600'000'000'000}};
  constexpr __int128 kFar = static_cast<__int128>(1) << 80;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  __int128 total = 0;
  while (!s.empty()) {
    std::size_t i = 0;
    __int128 v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
      v = std::min(kFar, v * 10 + (s[i] - '0'));
    if (i == 0) return std::nullopt;
    s.remove_prefix(i);
    std::size_t u = 0;
    while (u < s.size() && !(s[u] >= '0' && s[u] <= '9')) ++u;
    const auto unit = std::find_if(std::begin(kUnits), std::end(kUnits),
                                   [&](const auto& k) { return k.first == s.substr(0, u); });
    if (unit == std::end(kUnits)) return std::nullopt;
    s.remove_prefix(u);
    total = std::min(kFar, total + v * unit->second);
  }
  return neg ? -total : total;
}

void CheckWholeNanos(std::string_view text) {
  const std::optional<__int128> want = WholeNanos(text);
  if (!want) return;
  const bool fits = *want >= std::numeric_limits<std::int64_t>::min() &&
                    *want <= std::numeric_limits<std::int64_t>::max();
  auto got = rookvale::ParseDuration(text);
  if (got.ok() != fits) rookvale::fuzz::Fail(fits ? "duration refused" : "overflow accepted", text);
  if (got && got->count() != static_cast<std::int64_t>(*want))
    rookvale::fuzz::Fail("duration miscounted", text);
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
  CheckWholeNanos(text);
  CheckDuration(rookvale::Duration(rookvale::fuzz::Reader(text).Take<std::int64_t>()), "bytes");
  CheckQuote(text);
  return 0;
}
