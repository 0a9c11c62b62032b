/*
 * Reads the kernel's interface table and turns each line after the titles into a name with its
 * received and sent byte counts.
 */
#include "host/net_dev.h"

#include "host/proc_file_cache.h"
#include "host/read_file.h"
#include "support/quote.h"
#include "support/text.h"

namespace rookvale::host {

Result<std::vector<NetCounters>> ParseNetDev(std::string_view text) {
  std::vector<NetCounters> out;
  Lines lines(text);
  std::string_view line;
  // The first two lines are column titles; a text without both yields an empty list, not an error.
  for (int header = 0; header < 2; ++header) {
    if (!lines.Next(line)) return out;
  }
  while (lines.Next(line)) {
    // Splitting at the last colon keeps a name such as "eth0:1" whole.
    const std::size_t colon = line.rfind(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = TrimSpace(line.substr(0, colon));
    if (name.empty()) continue;
    NetCounters n;
    n.name = std::string(name);
    Fields fields(line.substr(colon + 1));
    std::string_view f;
    int count = 0;
    while (fields.Next(f)) {
      auto v = ParseUint(f);
      if (!v) return Errorf("net/dev: invalid counter {} for {}", Quote(f), name);
      ++count;
      if (count == 1) n.bytes_recv = *v;
      // Eight receive columns come first, so the ninth is bytes sent. Later columns are still
      // parsed, and a bad one fails the table.
      if (count == 9) n.bytes_sent = *v;
    }
    if (count < 9) return Errorf("net/dev: too few counters for {}", name);
    out.push_back(std::move(n));
  }
  return out;
}

Result<std::vector<NetCounters>> ReadNetDev(HostFs& fs) {
  std::string text;
  if (Status st = fs.ReadInto(fs.Proc("net/dev"), text); !st) return st.error();
  return ParseNetDev(text);
}

}  // namespace rookvale::host
