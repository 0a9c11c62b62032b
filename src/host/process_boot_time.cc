/*
 * Works out the host's boot time in whole seconds since the Unix epoch. ReadBootTime subtracts the
 * uptime from the given clock reading for a container guest, and otherwise takes the kernel's
 * btime line. It does not call DetectContainerGuest itself, so the caller has to settle the guest
 * flag first.
 */
#include "host/process_boot_time.h"

#include <unistd.h>

#include <cstdint>

#include "host/proc_file_cache.h"
#include "host/read_file.h"
#include "support/text.h"

namespace rookvale::host {

Result<std::int64_t> ParseBtime(std::string_view proc_stat) {
  Lines lines(proc_stat);
  for (std::string_view line; lines.Next(line);) {
    std::string_view f[2];
    if (SplitFields(line, f) < 2 || f[0] != "btime") continue;
    auto v = ParseInt(f[1]);
    // The first btime line decides: a malformed or negative value is an error, and no later line
    // is tried.
    if (!v || *v < 0) return Errorf("invalid btime \"{}\"", f[1]);
    return *v;
  }
  return Error("no btime line");
}

Result<double> ParseUptime(std::string_view proc_uptime) {
  std::string_view f[1];
  SplitFields(proc_uptime, f);
  auto v = ParseDouble(f[0]);
  if (!v || *v < 0) return Errorf("invalid uptime \"{}\"", f[0]);
  return *v;
}

// The cast drops the fraction: now 1000.5 and uptime 100.75 give 899.75, hence 899. Any delay
// between taking now and reading the uptime shifts the result by as much.
std::int64_t BootTimeFromUptime(std::chrono::system_clock::time_point now, double uptime) {
  double now_s = std::chrono::duration<double>(now.time_since_epoch()).count();
  double boot = now_s - uptime;
  // Keeps the conversion defined for an absurd uptime.
  if (boot < -9e18) return INT64_MIN;
  return static_cast<std::int64_t>(boot);
}

bool EnvironNamesContainer(std::string_view environ) {
  while (!environ.empty()) {
    std::size_t nul = environ.find('\0');
    std::string_view entry = environ.substr(0, nul);
    // The whole entry must match, so "container=lxc-libvirt" does not count.
    if (entry == "container=docker" || entry == "container=lxc") return true;
    if (nul == std::string_view::npos) break;
    environ.remove_prefix(nul + 1);
  }
  return false;
}

bool CgroupNamesContainer(std::string_view cgroup) {
  Lines lines(cgroup);
  for (std::string_view line; lines.Next(line);) {
    // hierarchy-ID:controllers:path
    std::size_t c1 = line.find(':');
    if (c1 == std::string_view::npos) continue;
    std::size_t c2 = line.find(':', c1 + 1);
    if (c2 == std::string_view::npos) continue;
    // Everything after the second colon is the path, further colons included: "0::/docker/ab12"
    // has an empty controller list and gives "/docker/ab12".
    std::string_view path = line.substr(c2 + 1);
    if (path.find("docker") != std::string_view::npos ||
        path.find("lxc") != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

bool DetectContainerGuest(const HostFs& fs, const GuestProbe& probe) {
  if (!probe.docker_env.empty() && access(probe.docker_env.c_str(), F_OK) == 0) return true;
  std::string buf;
  // A failed read is no error here, it merely counts as no sign of a container, and the cgroup
  // file is tried next.
  if (ReadProcFileInto(fs.Proc("1/environ"), buf) && EnvironNamesContainer(buf)) return true;
  if (ReadProcFileInto(fs.Proc("1/cgroup"), buf) && CgroupNamesContainer(buf)) return true;
  return false;
}

Result<std::int64_t> ReadBootTime(HostFs& fs, bool guest, std::chrono::system_clock::time_point now,
                                  const std::string* proc_stat) {
  std::string buf;
  if (guest) {
    std::string path = fs.Proc("uptime");
    if (Status s = fs.ReadRecordInto(path, buf); !s) return Wrap(s.error(), "reading boot time");
    auto uptime = ParseUptime(buf);
    if (!uptime) return Wrapf(uptime.error(), "reading boot time: {}", path);
    return BootTimeFromUptime(now, *uptime);
  }
  std::string path = fs.Proc("stat");
  // Text handed in by the caller saves a second read of the stat file; path then serves only the
  // error message. The guest branch ignores proc_stat.
  if (proc_stat == nullptr) {
    if (Status s = fs.ReadRecordInto(path, buf); !s) return Wrap(s.error(), "reading boot time");
    proc_stat = &buf;
  }
  auto btime = ParseBtime(*proc_stat);
  if (!btime) return Wrapf(btime.error(), "reading boot time: {}", path);
  return *btime;
}

}  // namespace rookvale::host
