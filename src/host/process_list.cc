/*
 * Reads the proc directory entry by entry, keeps the names that ParseProcessId accepts as numbers
 * and sorts them. Entries such as "self" or "meminfo" drop out without an error.
 */
#include "host/process_list.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "support/text.h"

namespace rookvale::host {

std::optional<std::int32_t> ParseProcessId(std::string_view entry) {
  auto v = ParseUint(entry);
  if (!v || *v > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(*v);
}

Result<std::vector<std::int32_t>> ListProcesses(HostFs& fs) {
  const std::string& proc = fs.paths().proc;
  DIR* dir = fs.OpenProcDir();
  if (dir == nullptr) {
    return Wrapf(Wrapf(Error::FromErrno(errno), "open {}", proc), "listing processes");
  }
  std::vector<std::int32_t> pids;
  pids.reserve(512);
  for (;;) {
    // readdir returns null both at the end and on failure. Only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    const dirent* e = readdir(dir);
    if (e == nullptr) break;
    if (auto pid = ParseProcessId(e->d_name)) pids.push_back(*pid);
  }
  // Saved first, since DoneWithProcDir may change errno.
  const int err = errno;
  fs.DoneWithProcDir(dir, err != 0);
  if (err != 0) {
    return Wrapf(Wrapf(Error::FromErrno(err), "readdir {}", proc), "listing processes");
  }
  std::sort(pids.begin(), pids.end());
  return pids;
}

}  // namespace rookvale::host
