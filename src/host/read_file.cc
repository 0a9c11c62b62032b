#include "host/read_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "support/os.h"

namespace rookvale::host {
namespace {

// Without 64-bit file interfaces (a 32-bit build without
// _FILE_OFFSET_BITS=64), readdir fails with EOVERFLOW on the first 64-bit
// inode number (every ext4 directory) and lists nothing.
static_assert(sizeof(ino_t) == 8 && sizeof(off_t) == 8,
              "file interfaces must be 64 bits: build with _FILE_OFFSET_BITS=64");

constexpr std::size_t kPage = 4096;
// Far above any file the kernel writes for the reader (a mount table of
// thousands of mounts is a megabyte; a command line is bounded by the
// argument limit), and a bound on a tree whose entry leads to a device that
// never ends, such as /dev/zero, under HOST_PROC or HOST_SYS.
constexpr std::size_t kMaxFileBytes = 16 << 20;

Error PathError(const char* op, const std::string& path, int err) {
  return Wrapf(Error::FromErrno(err), "{} {}", op, path);
}

// Never blocks: a FIFO in a copied tree opens at once and reads as empty
// (or EAGAIN) instead of holding the cycle, and shutdown, for ever.
int OpenRead(const std::string& path) {
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) NoteOpenFailure(errno);
  return fd;
}

// Reads fd to its end into out, from its position, or with pread from offset
// 0 when positional. With one_record, a read shorter than asked is the end.
// Returns 0 or the errno of the failed read (EFBIG past kMaxFileBytes).
int ReadToEnd(int fd, std::string& out, bool positional, bool one_record = false) {
  out.clear();
  if (out.capacity() < kPage) out.reserve(kPage);
  std::size_t len = 0;
  for (;;) {
    if (len >= kMaxFileBytes) {
      out.clear();
      return EFBIG;
    }
    if (out.capacity() - len < kPage / 2) out.reserve(out.capacity() * 2);
    // Grow to the capacity without a second allocation, read into the tail.
    out.resize(out.capacity());
    const std::size_t asked = out.size() - len;
    ssize_t n = positional ? pread(fd, out.data() + len, asked, static_cast<off_t>(len))
                           : read(fd, out.data() + len, asked);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.clear();
      return errno;
    }
    if (n == 0) break;
    len += static_cast<std::size_t>(n);
    if (one_record && static_cast<std::size_t>(n) < asked) break;
  }
  out.resize(len);
  return 0;
}

}  // namespace

Status ReadProcFileInto(const std::string& path, std::string& out, int* keep_fd) {
  if (keep_fd != nullptr) *keep_fd = -1;
  out.clear();
  int fd = OpenRead(path);
  if (fd < 0) return PathError("open", path, errno);
  if (int err = ReadToEnd(fd, out, false); err != 0) {
    close(fd);
    return PathError("read", path, err);
  }
  if (keep_fd != nullptr) {
    *keep_fd = fd;
  } else {
    close(fd);
  }
  return Ok();
}

Status RereadInto(int fd, std::string& out, bool one_record) {
  if (int err = ReadToEnd(fd, out, true, one_record); err != 0) return Error::FromErrno(err);
  return Ok();
}

Result<std::string_view> ReadRecordFile(const std::string& path, char* buf, std::size_t size,
                                        std::string& spill, int* keep_fd) {
  if (keep_fd != nullptr) *keep_fd = -1;
  int fd = OpenRead(path);
  if (fd < 0) return PathError("open", path, errno);
  ssize_t n;
  do {
    n = read(fd, buf, size);
  } while (n < 0 && errno == EINTR);
  const int err = errno;
  if (n >= 0 && static_cast<std::size_t>(n) < size && keep_fd != nullptr) {
    *keep_fd = fd;
    return std::string_view(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  if (n < 0) return PathError("read", path, err);
  if (static_cast<std::size_t>(n) < size) return std::string_view(buf, static_cast<std::size_t>(n));
  if (Status s = ReadProcFileInto(path, spill); !s) return s.error();
  return std::string_view(spill);
}

Result<std::string> ReadProcFile(const std::string& path) {
  std::string out;
  Status st = ReadProcFileInto(path, out);
  if (!st) return st.error();
  return out;
}

Result<std::string> ReadSysAttr(const std::string& path, int* keep_fd) {
  if (keep_fd != nullptr) *keep_fd = -1;
  int fd = OpenRead(path);
  if (fd < 0) return PathError("open", path, errno);
  char buf[kPage];
  ssize_t n;
  do {
    n = read(fd, buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  int err = errno;
  if (n >= 0 && keep_fd != nullptr) {
    *keep_fd = fd;
  } else {
    close(fd);
  }
  if (n < 0) return PathError("read", path, err);
  return std::string(buf, static_cast<std::size_t>(n));
}

Result<std::string> RereadSysAttr(int fd) {
  char buf[kPage];
  ssize_t n;
  do {
    n = pread(fd, buf, sizeof buf, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Error::FromErrno(errno);
  return std::string(buf, static_cast<std::size_t>(n));
}

bool ExistsWithContent(const std::string& path, long long min_size) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  return !S_ISDIR(st.st_mode) && st.st_size > min_size;
}

std::optional<std::vector<std::string>> ListDir(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) NoteOpenFailure(errno);
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  errno = 0;
  while (struct dirent* e = readdir(dir)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  const int err = errno;
  closedir(dir);
  if (err != 0) return std::nullopt;
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace rookvale::host
