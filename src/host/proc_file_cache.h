// Descriptors of per-process /proc files kept open from one cycle to the
// next. The kernel writes such a file anew on every read from offset 0, so a
// kept descriptor gives the same content as opening the file again, for one
// system call instead of three and without the path lookup: on a host of a
// few hundred processes that is most of what a cycle's process pass costs.
//
// Each kept descriptor holds a little kernel memory (its file and a page of
// formatting buffer), so the cache is bounded, and a per-process descriptor
// that a pass did not read is closed at the end of it: what stays open is one
// stat file per running process, the detail files of the current busiest
// ones, the host-wide files a cycle reads (/proc/stat, meminfo and the like,
// and the temperature sensors' sysfs attributes) and the /proc directory
// itself.
// A descriptor of a process that has ended fails to read (the kernel ties it
// to that process, never to a later one with the same PID); the file is then
// opened anew, which gives either the new process or the usual error.
//
// Only worth it, and only correct, on procfs and sysfs themselves: a plain
// file replaced under a re-rooted /proc would be read stale through an old
// descriptor.
//
// Not thread-safe; it belongs to the host handle (see HostFs), which keeps
// one exactly when its proc root is procfs.
#pragma once

#include <dirent.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "support/result.h"

namespace rookvale::host {

enum class ProcFile : std::uint8_t { kStat, kComm, kStatus, kStatm, kCmdline };

class ProcFileCache {
 public:
  // At most max_open descriptors are kept, a quarter of them at most for
  // host-wide files; files beyond that are opened and closed as usual.
  explicit ProcFileCache(std::size_t max_open);
  ~ProcFileCache();
  ProcFileCache(const ProcFileCache&) = delete;
  ProcFileCache& operator=(const ProcFileCache&) = delete;

  // The record of /proc/<pid>/<file>, whose path is path, as ReadRecordFile
  // gives it (and with its errors).
  Result<std::string_view> Read(std::int32_t pid, ProcFile file, const std::string& path, char* buf,
                                std::size_t size, std::string& spill);

  // Closes every descriptor that was not read (or, for a mount table, polled)
  // since the previous call.
  void EndPass();

  // The whole of a host-wide file, as ReadProcFileInto gives it. Its
  // descriptor stays open for the next cycle.
  Status ReadInto(const std::string& path, std::string& out, bool one_record = false);

  // A sysfs attribute, as ReadSysAttr gives it, its descriptor kept alike.
  Result<std::string> ReadAttr(const std::string& path);

  // True when path is a kept mount table and the kernel reports no mount or
  // unmount in its namespace since the previous call or since it was
  // opened. Only mount tables report changes so.
  bool MountsUnchanged(const std::string& path);

  // The directory proc_root, open and rewound to its first entry, or null
  // with errno set when it cannot be opened. After a failed listing the
  // caller hands it back with DropDir, so that the next call opens it anew.
  DIR* RewoundDir(const std::string& proc_root);
  void DropDir();

  std::size_t open_count() const { return open_ + host_files_.size(); }

  // A bound that leaves most of the descriptor limit to everything else.
  static std::size_t DefaultLimit();

 private:
  static constexpr std::size_t kFiles = 5;
  struct Entry {
    std::int32_t pid;
    std::uint8_t read_mask;  // files read this pass
    int fd[kFiles];
  };

  std::vector<Entry>::iterator LowerBound(std::int32_t pid);
  Entry* Find(std::int32_t pid);
  void Keep(std::int32_t pid, std::size_t file, int fd);
  void Close(Entry& e, std::size_t file);

  std::size_t max_open_;
  std::size_t open_ = 0;  // per-process descriptors kept
  // Sorted by PID: a pass visits processes in ascending order, so new
  // entries are appended and lookups are a binary search.
  std::vector<Entry> entries_;
  struct HostFile {
    int fd;
    bool read;  // this pass
  };
  // The kept descriptor of path, marked as read, or null.
  HostFile* FindHost(const std::string& path);
  void DropHost(const std::string& path);
  // Keeps fd for path when it is a procfs or sysfs file and there is room;
  // closes it otherwise.
  void KeepHost(const std::string& path, int fd);
  std::unordered_map<std::string, HostFile> host_files_;
  DIR* dir_ = nullptr;
};

}  // namespace rookvale::host
