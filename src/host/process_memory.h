// A process's resident memory, from /proc/[pid]/statm, and its share of the
// host's total memory. The share is computed in 32-bit floating point, the
// width it travels at, so that its rounding is the same wherever it is made.
#pragma once

#include <cstdint>
#include <string_view>

#include "support/result.h"

namespace rookvale::host {

// The resident size in pages: the second field of a statm line. Fails unless
// the first six blank-separated fields all parse as unsigned decimals.
Result<std::uint64_t> ParseStatmResidentPages(std::string_view statm);

// The system page size in bytes.
std::uint64_t PageSize();

// 100 × resident, then divided by total, each step in float; 0 when total
// is 0, so the result is always finite.
float MemoryPercent(std::uint64_t resident_bytes, std::uint64_t total_bytes);

}  // namespace rookvale::host
