// The host's file systems as the readers see them: one handle that owns the
// roots (HOST_PROC, HOST_SYS, HOST_ETC, HOST_DEV and the fixed paths), the
// descriptors kept open from one cycle to the next, and the answer to "is
// this root the kernel's own procfs". Every reader under host/ takes the
// handle, so adding one means asking the handle for a path and a read, never
// learning the descriptor cache; a test builds the handle it needs (a
// fixture tree, which is never procfs, or one told explicitly) instead of
// flipping options.
//
// On procfs the handle keeps descriptors (see ProcFileCache) and the process
// reader takes the shortcuts only procfs allows; anywhere else every read
// opens its file anew, so a plain file replaced under a re-rooted tree is
// never read stale.
//
// Not thread-safe; a handle belongs to the collector that reads through it.
#pragma once

#include <dirent.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/paths.h"
#include "host/proc_file_cache.h"
#include "support/result.h"

namespace rookvale::host {

class HostFs {
 public:
  // The handle over paths: procfs, and keeping descriptors, exactly when
  // paths.proc is a procfs mount.
  explicit HostFs(HostPaths paths);
  // Told instead of detected: whether paths.proc is the kernel's procfs,
  // and how many descriptors to keep (0: none).
  HostFs(HostPaths paths, bool procfs, std::size_t keep);
  ~HostFs();
  HostFs(HostFs&&) noexcept;
  HostFs& operator=(HostFs&&) noexcept;
  HostFs(const HostFs&) = delete;
  HostFs& operator=(const HostFs&) = delete;

  const HostPaths& paths() const { return paths_; }
  std::string Proc(std::string_view rel) const { return paths_.Proc(rel); }
  std::string Sys(std::string_view rel) const { return paths_.Sys(rel); }
  std::string Etc(std::string_view rel) const { return paths_.Etc(rel); }
  std::string Dev(std::string_view rel) const { return paths_.Dev(rel); }

  // True when paths().proc is the kernel's procfs itself, not a tree of
  // copies: there the kernel writes related files from the same fields, so
  // one may stand for another (see ProcessHandle).
  bool procfs() const { return procfs_; }

  // Replaces out with the whole of a host-wide file (/proc/stat, meminfo,
  // a mount table), as ReadProcFileInto gives it, through a kept descriptor
  // when there is one.
  Status ReadInto(const std::string& path, std::string& out);
  // The same for a host-wide file the kernel writes as one record
  // (/proc/stat, meminfo, loadavg, uptime): a kept descriptor's read that
  // comes back shorter than asked is the whole file (see RereadInto).
  Status ReadRecordInto(const std::string& path, std::string& out);

  // A sysfs attribute, as ReadSysAttr gives it, its descriptor kept alike.
  Result<std::string> ReadAttr(const std::string& path);

  // The record of /proc/<pid>/<file>, whose path is path, as ReadRecordFile
  // gives it (and with its errors).
  Result<std::string_view> ReadRecord(std::int32_t pid, ProcFile file, const std::string& path,
                                      char* buf, std::size_t size, std::string& spill);

  // True when path is a kept mount table and the kernel reports no mount or
  // unmount since it was last polled; false whenever it cannot tell.
  bool MountsUnchanged(const std::string& path);

  // The proc root, open at its first entry, or null with errno set. Hand it
  // back with DoneWithProcDir, saying whether listing it failed.
  DIR* OpenProcDir();
  void DoneWithProcDir(DIR* dir, bool failed);

  // Ends one cycle's reads: descriptors not read since the previous call
  // are closed.
  void EndPass();

  // Descriptors kept now.
  std::size_t open_count() const;

  // True when dir is a procfs mount.
  static bool IsProcfs(const std::string& dir);

 private:
  HostPaths paths_;
  bool procfs_;
  // Null when nothing is kept.
  std::unique_ptr<ProcFileCache> kept_;
};

}  // namespace rookvale::host
