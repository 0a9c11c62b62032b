// Fixed answers for uname(2), sysinfo(2) and statfs(2), so tests over a
// fixture tree do not depend on the machine that runs them.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "host/syscalls.h"

namespace rookvale::testing {

class FakeSyscalls : public host::Syscalls {
 public:
  std::optional<host::Uname> uname = host::Uname{"fixture-node", "6.1.0-test", "x86_64"};
  std::optional<host::SysInfo> sysinfo = [] {
    host::SysInfo si;
    si.uptime = 86400;
    si.loads[0] = 65536;      // 1.0
    si.loads[1] = 32768;      // 0.5
    si.loads[2] = 16384;      // 0.25
    si.total_swap = 1048576;  // in 1024-byte units: 1 GiB
    si.free_swap = 786432;
    si.mem_unit = 1024;
    return si;
  }();
  // Mount points without an entry fail as statfs would.
  std::map<std::string, host::FsStat> statfs;

  Result<host::Uname> GetUname() const override {
    if (!uname) return Error("uname: operation not permitted");
    return *uname;
  }
  Result<host::SysInfo> GetSysInfo() const override {
    if (!sysinfo) return Error("sysinfo: operation not permitted");
    return *sysinfo;
  }
  Result<host::FsStat> Statfs(const std::string& path) const override {
    auto it = statfs.find(path);
    if (it == statfs.end()) return Error("statfs " + path + ": no such file or directory");
    return it->second;
  }
};

}  // namespace rookvale::testing
