#include "host/syscalls.h"

#include <sys/statfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <cerrno>

namespace rookvale::host {
namespace {

// A 32-bit build must ask for 64-bit file interfaces (CMakeLists.txt does):
// otherwise statfs's block counts are 32 bits and a volume past 16 TiB of
// 4 KiB blocks reports a wrapped size.
static_assert(sizeof(static_cast<struct statfs*>(nullptr)->f_blocks) == 8,
              "statfs block counts must be 64 bits: build with _FILE_OFFSET_BITS=64");

class KernelSyscalls final : public Syscalls {
 public:
  Result<Uname> GetUname() const override {
    struct utsname u;
    if (uname(&u) != 0) return Wrap(Error::FromErrno(errno), "uname");
    return Uname{u.nodename, u.release, u.machine};
  }

  Result<SysInfo> GetSysInfo() const override {
    struct sysinfo si;
    if (sysinfo(&si) != 0) return Wrap(Error::FromErrno(errno), "sysinfo");
    SysInfo out;
    out.uptime = si.uptime < 0 ? 0 : static_cast<std::uint64_t>(si.uptime);
    for (int i = 0; i < 3; ++i) out.loads[i] = si.loads[i];
    out.total_swap = si.totalswap;
    out.free_swap = si.freeswap;
    out.mem_unit = si.mem_unit;
    return out;
  }

  Result<FsStat> Statfs(const std::string& path) const override {
    struct statfs st;
    int rc;
    do {
      rc = statfs(path.c_str(), &st);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return Wrapf(Error::FromErrno(errno), "statfs {}", path);
    FsStat out;
    out.blocks = st.f_blocks;
    out.free_blocks = st.f_bfree;
    out.avail_blocks = st.f_bavail;
    out.block_size = static_cast<std::uint64_t>(st.f_bsize);
    return out;
  }
};

}  // namespace

std::shared_ptr<const Syscalls> RealSyscalls() { return std::make_shared<KernelSyscalls>(); }

}  // namespace rookvale::host
