#include "host/paths.h"

#include <cstdlib>

namespace rookvale::host {
namespace {

void FromEnv(const char* name, std::string& out) {
  const char* v = std::getenv(name);
  if (v && *v) out = v;
}

}  // namespace

HostPaths HostPaths::FromEnvironment() {
  HostPaths p;
  FromEnv("HOST_PROC", p.proc);
  FromEnv("HOST_SYS", p.sys);
  FromEnv("HOST_ETC", p.etc);
  FromEnv("HOST_DEV", p.dev);
  FromEnv("HOST_PROC_MOUNTINFO", p.proc_mountinfo);
  return p;
}

}  // namespace rookvale::host
