// What stat(2) says of a file, to tell whether it may have changed since an
// answer drawn from it was kept: a replaced, rewritten or touched file has a
// new identity, size or time stamp (nanoseconds on every current file
// system), and a file that appeared or went away differs in existence.
#pragma once

#include <sys/stat.h>

#include <string>

namespace rookvale::host {

struct FileStamp {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};

  bool operator==(const FileStamp& o) const {
    return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
           mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
           ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }

  // All zero when path does not exist or cannot be looked at.
  static FileStamp Of(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return {};
    return FileStamp{true, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
  }
};

}  // namespace rookvale::host
