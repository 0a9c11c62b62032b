// Duration text, the form used in the configuration file and the log: a
// signed count of nanoseconds written as "1h2m3.5s", "1.5ms", "0s".
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "support/result.h"

namespace rookvale {

using Duration = std::chrono::nanoseconds;

// Parses an optional sign and one or more decimal numbers (each with an
// optional fraction) followed by a unit out of ns, us, µs, ms, s, m, h.
// "0" alone is accepted; a number without a unit and overflow are errors:
// time: invalid duration "x", time: missing unit in duration "1",
// time: unknown unit "x" in duration "1x".
Result<Duration> ParseDuration(std::string_view text);

// Largest units first with leading zero units left out and seconds always
// present ("1m0s", "2h0m0s", "1m1.5s"); below one second the largest fitting
// of ms, µs, ns ("1.5ms"); zero is "0s".
std::string FormatDuration(Duration d);

}  // namespace rookvale
