#include "host/paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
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

Status CheckEnvironmentRoots() {
  for (const auto& [name, field] : kRoots) {
    const char* v = std::getenv(name);
    if (!v || !*v) continue;
    struct stat st;
    if (stat(v, &st) != 0) return Wrap(Error::FromErrno(errno), fmt::format("{}={}", name, v));
    // HOST_PROC_MOUNTINFO names a file; the others name directories.
    if (field != &HostPaths::proc_mountinfo && !S_ISDIR(st.st_mode))
      return Wrap(Error::FromErrno(ENOTDIR), fmt::format("{}={}", name, v));
  }
  return Ok();
}

}  // namespace rookvale::host
