#include "support/os.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace rookvale {
namespace {

Error PathError(std::string_view op, const std::string& path, int err) {
  return Wrap(Error::FromErrno(err), fmt::format("{} {}", op, path));
}

}  // namespace

Result<std::string> OsHostname() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return Wrap(Error::FromErrno(errno), "gethostname");
  return std::string(buf);
}

Result<std::string> ReadFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return PathError("open", path, errno);
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      close(fd);
      return PathError("read", path, err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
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
    std::size_t end = path.find_last_not_of('/', slash);
    if (end != std::string::npos) {
      Status parent = MkdirAll(path.substr(0, end + 1), mode);
      if (!parent) return parent;
    }
  }
  if (mkdir(path.c_str(), mode) != 0) {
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
      int err = errno;
      close(fd);
      return PathError("write", path, err);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  if (close(fd) != 0) return PathError("close", path, errno);
  return Ok();
}

}  // namespace rookvale
