// Tells whether the files an answer was drawn from may have changed, for the
// price of one read of an inotify descriptor instead of a stat of every file.
//
// The kernel reports every entry created, removed, renamed, written or
// re-attributed in a watched directory, and a watched directory moved or
// removed. It reports only what it saw done through that directory, though,
// so a file is not trusted to it when a change could come another way: a file
// on a network or FUSE file system (another machine writes it), a file with
// a second hard link (written through the other name) and a file mounted over
// its path (written through the mount's source). Any such file, and any
// directory that cannot be watched, leaves the watch unarmed: Quiet then
// always answers false and the caller looks at the files every time, as it
// would without the watch.
//
// Not thread-safe: one caller at a time.
#pragma once

#include <string>
#include <vector>

namespace rookvale::host {

class DirWatch {
 public:
  DirWatch() = default;
  ~DirWatch();
  DirWatch(const DirWatch&) = delete;
  DirWatch& operator=(const DirWatch&) = delete;

  // Watches the directories of files afresh (each file's own directory and,
  // for a symbolic link, those of every link on the way to its target),
  // forgetting what happened before. Call it before reading the files, so
  // that a change made while they are read shows at the next Quiet. Files
  // need not exist; their directories must.
  void Arm(const std::vector<std::string>& files);

  // True when armed and nothing happened in the directories since Arm.
  bool Quiet();

 private:
  void Disarm();

  int fd_ = -1;
};

}  // namespace rookvale::host
