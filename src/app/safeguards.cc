/*
 * Adjusts process limits and checks a file's mode through system calls, returning warnings as text
 * for the caller to log.
 */
#include "app/safeguards.h"

#include <fmt/format.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace rookvale::app {

std::optional<std::string> RaiseDescriptorLimit() {
  struct rlimit lim;
  // A limit that cannot be read is not reported; the process keeps the one it has.
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return std::nullopt;
  if (lim.rlim_cur == lim.rlim_max) return std::nullopt;
  const rlim_t before = lim.rlim_cur;
  lim.rlim_cur = lim.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &lim) != 0)
    return fmt::format("Could not raise the open-file limit above {}: {}", before,
                       std::strerror(errno));
  return std::nullopt;
}

void ForbidCoreDumps() { prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

std::optional<std::string> ReadableByOthersWarning(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || (st.st_mode & S_IROTH) == 0) return std::nullopt;
  // The mask drops the file type bits, so an st_mode of 0100644 is shown as 0644.
  return fmt::format(
      "Warning: config file {} is readable by other users (mode {:04o}) and holds the token: "
      "chmod 640 {}",
      path, st.st_mode & 07777, path);
}

}  // namespace rookvale::app
