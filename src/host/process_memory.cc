/*
 * Turns statm text into a page count and byte counts into a percentage, with PageSize as the link
 * from pages to bytes.
 */
#include "host/process_memory.h"

#include <unistd.h>

#include "support/text.h"

namespace rookvale::host {

Result<std::uint64_t> ParseStatmResidentPages(std::string_view statm) {
  Fields fields(statm);
  std::uint64_t resident = 0;
  // All six fields are checked though one is kept: "100 25 10 5 0 60" gives 25, while "100 25"
  // fails at field 3.
  for (int i = 1; i <= 6; ++i) {
    std::string_view f;
    if (!fields.Next(f)) return Errorf("statm: field {} missing", i);
    auto v = ParseUint(f);
    if (!v) return Errorf("statm: field {} not a number", i);
    if (i == 2) resident = *v;
  }
  return resident;
}

std::uint64_t PageSize() {
  static const std::uint64_t size = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  return size;
}

float MemoryPercent(std::uint64_t resident_bytes, std::uint64_t total_bytes) {
  if (total_bytes == 0) return 0;
  float scaled = 100 * static_cast<float>(resident_bytes);
  return scaled / static_cast<float>(total_bytes);
}

}  // namespace rookvale::host
