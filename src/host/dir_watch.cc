#include "host/dir_watch.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace rookvale::host {
namespace {

constexpr std::uint32_t kEvents = IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                                  IN_DELETE_SELF | IN_MODIFY | IN_MOVE_SELF | IN_MOVED_FROM |
                                  IN_MOVED_TO | IN_ONLYDIR;
// Links followed on the way to a file, the kernel's own limit.
constexpr int kMaxLinks = 40;
constexpr unsigned long kZfsMagic = 0x2fc12fc1;
constexpr unsigned long kBcachefsMagic = 0xca451a4e;

// File systems where every change is made by this kernel, so it can report
// it.
bool LocalFileSystem(const std::string& dir) {
  struct statfs st;
  if (statfs(dir.c_str(), &st) != 0) return false;
  switch (static_cast<unsigned long>(st.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case kZfsMagic:
    case kBcachefsMagic:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
    case SQUASHFS_MAGIC:
    case EROFS_SUPER_MAGIC_V1:
      return true;
    default:
      return false;
  }
}

std::string DirName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// False when path exists and a change to it could be made other than through
// its directory, or when that cannot be told.
bool ChangesShowInDirectory(const std::string& path) {
  struct statx stx;
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_NLINK, &stx) != 0) {
    // Created later, it shows as an entry of its directory.
    return errno == ENOENT;
  }
  // Kernels before 5.8 do not say whether a path is a mount point.
  if ((stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) == 0) return false;
  if ((stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0) return false;
  return !(S_ISREG(stx.stx_mode) && stx.stx_nlink > 1);
}

}  // namespace

DirWatch::~DirWatch() { Disarm(); }

void DirWatch::Disarm() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void DirWatch::Arm(const std::vector<std::string>& files) {
  Disarm();
  std::vector<std::string> dirs;
  for (const std::string& file : files) {
    std::string path = file;
    for (int hop = 0;; ++hop) {
      if (!ChangesShowInDirectory(path)) return;
      dirs.push_back(DirName(path));
      char target[PATH_MAX];
      const ssize_t n = readlink(path.c_str(), target, sizeof target);
      if (n < 0) {
        // Not a link, or not there: its directory is all there is to watch.
        if (errno == EINVAL || errno == ENOENT) break;
        return;
      }
      if (hop == kMaxLinks || n == 0 || static_cast<std::size_t>(n) == sizeof target) return;
      std::string link(target, static_cast<std::size_t>(n));
      path = link.front() == '/' ? std::move(link) : DirName(path) + "/" + link;
    }
  }
  std::sort(dirs.begin(), dirs.end());
  dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return;
  for (const std::string& dir : dirs) {
    if (!LocalFileSystem(dir) || inotify_add_watch(fd, dir.c_str(), kEvents) < 0) {
      close(fd);
      return;
    }
  }
  fd_ = fd;
}

bool DirWatch::Quiet() {
  if (fd_ < 0) return false;
  alignas(inotify_event) char events[4096];
  if (read(fd_, events, sizeof events) < 0 && errno == EAGAIN) return true;
  // Something happened (or the queue overflowed, or the read failed): the
  // caller looks again and arms anew.
  Disarm();
  return false;
}

}  // namespace rookvale::host
