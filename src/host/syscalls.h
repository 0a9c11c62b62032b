// The system calls behind the host reader: uname(2), sysinfo(2) and
// statfs(2). They sit behind one small interface so that a test over a
// fixture tree can supply the values a file tree cannot hold. The real
// implementation is stateless and safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "support/result.h"

namespace rookvale::host {

struct Uname {
  std::string nodename;
  std::string release;
  std::string machine;
};

// sysinfo(2) in the units it comes in: memory fields in mem_unit bytes, load
// figures scaled by 65536, uptime in whole seconds.
struct SysInfo {
  std::uint64_t uptime = 0;
  std::uint64_t loads[3] = {0, 0, 0};
  std::uint64_t total_swap = 0;
  std::uint64_t free_swap = 0;
  std::uint64_t mem_unit = 1;
};

// statfs(2): counts of blocks of block_size bytes.
struct FsStat {
  std::uint64_t blocks = 0;
  std::uint64_t free_blocks = 0;   // free for the superuser
  std::uint64_t avail_blocks = 0;  // free for unprivileged users
  std::uint64_t block_size = 0;
};

class Syscalls {
 public:
  virtual ~Syscalls() = default;
  virtual Result<Uname> GetUname() const = 0;
  virtual Result<SysInfo> GetSysInfo() const = 0;
  virtual Result<FsStat> Statfs(const std::string& path) const = 0;
};

// The kernel's own calls.
std::shared_ptr<const Syscalls> RealSyscalls();

}  // namespace rookvale::host
