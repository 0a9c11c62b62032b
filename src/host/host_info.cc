#include "host/host_info.h"

#include <dirent.h>

#include <cerrno>
#include <chrono>

#include "host/platform.h"
#include "host/process_boot_time.h"
#include "host/read_file.h"
#include "host/text.h"

namespace rookvale::host {
namespace {

bool IsDecimal(const char* s) {
  if (*s == '\0') return false;
  for (; *s; ++s) {
    if (*s < '0' || *s > '9') return false;
  }
  return true;
}

}  // namespace

bool NodenameUsable(std::string_view nodename) { return !nodename.empty() && nodename.size() < 64; }

Result<std::uint64_t> CountProcesses(const HostPaths& paths) {
  DIR* dir = opendir(paths.proc.c_str());
  if (!dir) return Wrapf(Error::FromErrno(errno), "open {}", paths.proc);
  std::uint64_t n = 0;
  errno = 0;
  while (struct dirent* e = readdir(dir)) {
    if (IsDecimal(e->d_name)) ++n;
  }
  const int err = errno;
  closedir(dir);
  if (err != 0) return Wrapf(Error::FromErrno(err), "readdir {}", paths.proc);
  return n;
}

Result<HostInfo> ReadHostInfo(const HostPaths& paths, const Syscalls& sys,
                              const HostInfoSources& sources) {
  HostInfo info;
  auto uts = sys.GetUname();
  if (!uts) return uts.error();
  if (NodenameUsable(uts->nodename)) {
    info.hostname = uts->nodename;
  } else {
    auto name = ReadProcFile(paths.kernel_hostname);
    if (!name) return Wrap(name.error(), "reading host name");
    info.hostname = std::string(text::ChompNewline(*name));
  }
  auto si = sys.GetSysInfo();
  if (!si) return si.error();
  info.uptime = si->uptime;
  const bool guest =
      sources.guest ? *sources.guest : DetectContainerGuest(paths, GuestProbe{paths.dockerenv});
  auto boot = ReadBootTime(paths, guest, std::chrono::system_clock::now(), sources.proc_stat,
                           sources.files);
  if (!boot) return Wrap(boot.error(), "reading boot time");
  info.boot_time = *boot;
  // The count itself is not part of the record: the listing only decides
  // whether the host reading as a whole succeeds, as it always has, so an
  // unreadable /proc leaves every host field empty rather than half filled.
  // Do not drop it as dead code.
  if (sources.count_processes) {
    if (auto procs = CountProcesses(paths); !procs) {
      return Wrap(procs.error(), "counting processes");
    }
  }
  if (sources.platform) {
    info.platform = sources.platform->Read();
  } else {
    info.platform = ReadPlatform(paths);
  }
  return info;
}

}  // namespace rookvale::host
