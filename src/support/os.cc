/*
 * Wraps a few system calls so that failures come back as errors carrying the operation, usually
 * the path, and errno. File reads are bounded by the caller's limits, while writes and directory
 * creation change the target in place, so a failure part-way leaves what was already done. A
 * process-wide atomic counter separately tracks descriptor shortages passed to NoteOpenFailure.
 */
#include "support/os.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "support/unique_fd.h"

namespace rookvale {
namespace {

Error PathError(std::string_view op, const std::string& path, int err) {
  return Wrap(Error::FromErrno(err), fmt::format("{} {}", op, path));
}

}  // namespace

namespace {
std::atomic<std::uint64_t> descriptor_shortages{0};
}  // namespace

void NoteOpenFailure(int err) {
  // Other errno values are ignored, so callers can pass any open failure. Relaxed order is enough
  // because the count publishes no other data.
  if (err == EMFILE || err == ENFILE) descriptor_shortages.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t DescriptorShortages() { return descriptor_shortages.load(std::memory_order_relaxed); }

Result<std::string> OsHostname() {
  char buf[HOST_NAME_MAX + 1] = {};
  // The last byte is held back from the call, so the zeroed buffer stays terminated even if the
  // name is cut.
  if (gethostname(buf, sizeof buf - 1) != 0) return Wrap(Error::FromErrno(errno), "gethostname");
  return std::string(buf);
}

Result<std::string> ReadFile(const std::string& path, FileLimits limits) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return PathError("open", path, errno);
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return PathError("stat", path, errno);
  if (limits.regular_only && !S_ISREG(st.st_mode))
    return Errorf("open {}: not a regular file", path);
  // Refuses an oversized file before reading any of it. The size is only a first test, since files
  // under /proc commonly report 0; the loop below counts the real bytes. With a limit of 10000, a
  // read of 8192 passes and a further 1809 is refused.
  if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > limits.max_bytes)
    return Errorf("read {}: larger than {} bytes", path, limits.max_bytes);
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathError("read", path, errno);
    }
    if (n == 0) break;
    // A file may grow while it is read; the limit holds for what is read.
    if (out.size() + static_cast<std::size_t>(n) > limits.max_bytes)
      return Errorf("read {}: larger than {} bytes", path, limits.max_bytes);
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Status MkdirAll(const std::string& path, mode_t mode) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok();
    return PathError("mkdir", path, ENOTDIR);
  }
  std::size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    // Skips repeated slashes, so "a//b" has the parent "a"; for "//b" nothing precedes them and no
    // parent is made. "a/b/" recurses into "a/b", and the later mkdir then meets EEXIST, which is
    // accepted.
    std::size_t end = path.find_last_not_of('/', slash);
    if (end != std::string::npos) {
      Status parent = MkdirAll(path.substr(0, end + 1), mode);
      if (!parent) return parent;
    }
  }
  if (mkdir(path.c_str(), mode) != 0) {
    // Saved first because the stat below may overwrite errno.
    int err = errno;
    // Someone else may have made it in between.
    if (err == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Ok();
    return PathError("mkdir", path, err);
  }
  return Ok();
}

Status WriteFile(const std::string& path, std::string_view data, mode_t mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return PathError("open", path, errno);
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // close may change errno, so the write's reason is kept before it.
      int err = errno;
      close(fd);
      return PathError("write", path, err);
    }
    // write may accept only part of the data; the loop goes on with the remainder.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  // Some file systems, NFS among them, report a failed write only at close, so its result counts
  // too.
  if (close(fd) != 0) return PathError("close", path, errno);
  return Ok();
}

}  // namespace rookvale
