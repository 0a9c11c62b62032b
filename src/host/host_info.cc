/*
 * Collects the host facts step by step and returns at the first step that fails, so a caller never
 * sees a half-filled result.
 */
#include "host/host_info.h"

#include <chrono>

#include "host/platform.h"
#include "host/process_boot_time.h"
#include "host/read_file.h"
#include "support/text.h"

namespace rookvale::host {

// A name of 63 bytes passes; one of 64 fills the kernel's whole node name field and is looked up
// in the file instead.
bool NodenameUsable(std::string_view nodename) { return !nodename.empty() && nodename.size() < 64; }

Result<HostInfo> ReadHostInfo(HostFs& fs, const Syscalls& sys, bool guest, PlatformReader& platform,
                              const std::string* proc_stat) {
  HostInfo info;
  auto uts = sys.GetUname();
  if (!uts) return uts.error();
  if (NodenameUsable(uts->nodename)) {
    info.hostname = uts->nodename;
  } else {
    auto name = ReadProcFile(fs.paths().kernel_hostname);
    if (!name) return Wrap(name.error(), "reading host name");
    info.hostname = std::string(ChompNewline(*name));
  }
  auto si = sys.GetSysInfo();
  if (!si) return si.error();
  info.uptime = si->uptime;
  auto boot = ReadBootTime(fs, guest, std::chrono::system_clock::now(), proc_stat);
  if (!boot) return Wrap(boot.error(), "reading boot time");
  info.boot_time = *boot;
  // Taken as it comes, with no check, so this step cannot fail the reading.
  info.platform = platform.Read();
  return info;
}

}  // namespace rookvale::host
