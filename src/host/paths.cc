#include "host/paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

namespace rookvale::host {
namespace {

// The variables that re-root the reader, and the field each one sets.
constexpr std::pair<const char*, std::string HostPaths::*> kRoots[] = {
    {"HOST_PROC", &HostPaths::proc},
    {"HOST_SYS", &HostPaths::sys},
    {"HOST_ETC", &HostPaths::etc},
    {"HOST_DEV", &HostPaths::dev},
    {"HOST_PROC_MOUNTINFO", &HostPaths::proc_mountinfo},
    {"HOST_JOURNAL", &HostPaths::journal},
};

}  // namespace

HostPaths HostPaths::FromEnvironment() {
  HostPaths p;
  for (const auto& [name, field] : kRoots) {
    const char* v = std::getenv(name);
    if (v && *v) p.*field = v;
  }
  return p;
}

std::string HostPaths::MountTableDirectory() const {
  if (proc_mountinfo.empty()) return "";
  const std::size_t slash = proc_mountinfo.rfind('/');
  if (slash == std::string::npos) return ".";
  return proc_mountinfo.substr(0, slash == 0 ? 1 : slash);
}

Status CheckEnvironmentRoots() {
  for (const auto& [name, field] : kRoots) {
    const char* v = std::getenv(name);
    if (!v || !*v) continue;
    // HOST_PROC_MOUNTINFO names a file, but only its directory is searched
    // (for "mountinfo", then "mounts"): that directory is the root to check.
    const std::string root = field == &HostPaths::proc_mountinfo
                                 ? HostPaths{.proc_mountinfo = v}.MountTableDirectory()
                                 : std::string(v);
    struct stat st;
    if (stat(root.c_str(), &st) != 0)
      return Wrap(Error::FromErrno(errno), fmt::format("{}={}", name, v));
    if (!S_ISDIR(st.st_mode)) return Wrap(Error::FromErrno(ENOTDIR), fmt::format("{}={}", name, v));
  }
  return Ok();
}

}  // namespace rookvale::host
