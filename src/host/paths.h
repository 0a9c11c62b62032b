// Where the host reader finds the kernel's files. Every path under /proc,
// /sys, /etc and /dev goes through one HostPaths, so a test (or a container
// watching its host) can point the reader at another tree with HOST_PROC,
// HOST_SYS, HOST_ETC, HOST_DEV and HOST_PROC_MOUNTINFO, and the log source
// at the host's journal files with HOST_JOURNAL. A few paths are
// fixed and never re-rooted; they are fields too, so tests can replace them.
#pragma once

#include <string>
#include <string_view>

#include "support/result.h"

namespace rookvale::host {

struct HostPaths {
  std::string proc = "/proc";
  std::string sys = "/sys";
  std::string etc = "/etc";
  std::string dev = "/dev";
  // HOST_PROC_MOUNTINFO: a mount table file whose directory replaces the
  // mount-table search; empty when unset.
  std::string proc_mountinfo;
  // HOST_JOURNAL: a directory of journal files (the host's /var/log/journal
  // seen from a container) read instead of the local system journal; empty
  // when unset.
  std::string journal;

  // Fixed paths, not affected by the environment.
  std::string lsb_release = "/usr/bin/lsb_release";
  // Read by lsb_release itself, beside the files under /etc.
  std::string lib_os_release = "/usr/lib/os-release";
  std::string raspi_config = "/usr/bin/raspi-config";
  std::string kernel_hostname = "/proc/sys/kernel/hostname";
  std::string passwd = "/etc/passwd";
  // The agent's own mount table, which tells the container it runs in.
  std::string self_mountinfo = "/proc/self/mountinfo";
  // Docker leaves this file at the root of every container it starts; the
  // boot-time rule for container guests looks for it.
  std::string dockerenv = "/.dockerenv";

  // The roots named by the environment (unset or empty variables keep the
  // defaults).
  static HostPaths FromEnvironment();

  // The directory of HOST_PROC_MOUNTINFO, the only place its mount table
  // is looked for; "" when the variable is unset.
  std::string MountTableDirectory() const;

  std::string Proc(std::string_view rel) const { return Join(proc, rel); }
  std::string Sys(std::string_view rel) const { return Join(sys, rel); }
  std::string Etc(std::string_view rel) const { return Join(etc, rel); }
  std::string Dev(std::string_view rel) const { return Join(dev, rel); }

 private:
  static std::string Join(const std::string& root, std::string_view rel) {
    std::string out = root;
    if (!rel.empty() && rel.front() != '/') out.push_back('/');
    out.append(rel);
    return out;
  }
};

// Fails when a HOST_* variable names a root that does not exist (or a
// directory root that is not a directory; for HOST_PROC_MOUNTINFO, its
// directory): read from there, every reading
// would be an empty zero, sent as if the host had no memory and no uptime.
// Error: "HOST_PROC=/x: no such file or directory".
Status CheckEnvironmentRoots();

}  // namespace rookvale::host
