#include "host/diskstats.h"

#include "host/proc_file_cache.h"
#include "host/read_file.h"
#include "support/quote.h"
#include "support/text.h"

namespace rookvale::host {

Result<std::map<std::string, DiskIOCounters>> ParseDiskstats(std::string_view text) {
  std::map<std::string, DiskIOCounters> out;
  Lines lines(text);
  std::string_view line;
  while (lines.Next(line)) {
    std::string_view f[14];
    if (SplitFields(line, f) < 14) continue;
    // Fields 4 to 14: reads, reads merged, sectors read, ms reading, writes,
    // writes merged, sectors written, ms writing, in flight, ms doing I/O,
    // weighted ms doing I/O.
    std::uint64_t c[11];
    bool any = false;
    for (int i = 0; i < 11; ++i) {
      auto v = ParseUint(f[3 + i]);
      if (!v) return Errorf("diskstats: invalid counter {} for {}", Quote(f[3 + i]), f[2]);
      c[i] = *v;
      any = any || *v != 0;
    }
    if (!any) continue;
    DiskIOCounters& d = out[std::string(f[2])];
    d.read_count = c[0];
    d.read_bytes = c[2] * 512;
    d.write_count = c[4];
    d.write_bytes = c[6] * 512;
    d.io_time_ms = c[9];
  }
  return out;
}

Result<std::map<std::string, DiskIOCounters>> ReadDiskstats(HostFs& fs) {
  std::string text;
  if (Status st = fs.ReadInto(fs.Proc("diskstats"), text); !st) return st.error();
  return ParseDiskstats(text);
}

}  // namespace rookvale::host
