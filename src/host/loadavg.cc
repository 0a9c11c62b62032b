/*
 * Produces the three load averages from the proc text when it parses and otherwise from sysinfo's
 * scaled integers.
 */
#include "host/loadavg.h"

#include "host/proc_file_cache.h"
#include "host/read_file.h"
#include "support/text.h"

namespace rookvale::host {

std::optional<LoadAverage> ParseLoadavg(std::string_view text) {
  std::string_view f[3];
  // The columns after the third are not looked at.
  if (SplitFields(text, f) < 3) return std::nullopt;
  auto a = ParseDouble(f[0]), b = ParseDouble(f[1]), c = ParseDouble(f[2]);
  if (!a || !b || !c) return std::nullopt;
  return LoadAverage{*a, *b, *c};
}

LoadAverage LoadFromSysInfo(const SysInfo& si) {
  // 65536 stands for 1.0, so a raw 98304 becomes 1.5.
  return LoadAverage{static_cast<double>(si.loads[0]) / 65536.0,
                     static_cast<double>(si.loads[1]) / 65536.0,
                     static_cast<double>(si.loads[2]) / 65536.0};
}

Result<LoadAverage> ReadLoadAverage(HostFs& fs, const Syscalls& sys) {
  if (std::string text; fs.ReadRecordInto(fs.Proc("loadavg"), text)) {
    // Text that was read but does not parse falls through to sysinfo, as a failed read does.
    if (auto load = ParseLoadavg(text)) return *load;
  }
  auto si = sys.GetSysInfo();
  if (!si) return Wrap(si.error(), "reading load average");
  return LoadFromSysInfo(*si);
}

}  // namespace rookvale::host
