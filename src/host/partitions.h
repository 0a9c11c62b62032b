// The mounted physical filesystems, from the mount table (/proc/1/mountinfo
// or one of its fallbacks) filtered by the physical types in
// /proc/filesystems, and each one's usage from statfs(2).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_fs.h"
#include "host/syscalls.h"
#include "support/result.h"

namespace rookvale::host {

struct Partition {
  std::string device;      // mount source, /dev/mapper and /dev/root resolved
  std::string mountpoint;  // escapes decoded
  std::string fstype;
  std::string dev_number;  // "major:minor"; mountinfo only
};

// Types of filesystems that sit on a device: every line of /proc/filesystems
// not marked nodev, plus zfs.
std::set<std::string, std::less<>> ParseFilesystems(std::string_view text);

// Decodes backslash escapes as in a double-quoted literal (\040 for a blank,
// \t, \x41, \u00e9 ...); nullopt when an escape is invalid.
std::optional<std::string> DecodeEscapes(std::string_view s);

// Entries of a mountinfo file whose source is not "none" and whose type is
// physical, in file order, without device resolution. path names the file in
// the error for an invalid line.
Result<std::vector<Partition>> ParseMountinfo(std::string_view text, const std::string& path,
                                              const std::set<std::string, std::less<>>& physical);

// The same for a mounts (fstab-like) file.
std::vector<Partition> ParseMounts(std::string_view text,
                                   const std::set<std::string, std::less<>>& physical);

// Replaces /dev/mapper/ sources by their link targets under the dev root and
// /dev/root by the device named by /sys/dev/block/<major:minor>.
void ResolveDevices(const HostFs& fs, std::vector<Partition>& parts);

// The physical entries of the first mount table that reads, before device
// resolution, and which table that was.
struct MountTable {
  std::string path;
  bool first_choice = false;  // the first of the tables tried
  bool mountinfo = false;     // a mountinfo file rather than a mounts one
  std::vector<Partition> partitions;
};
Result<MountTable> ReadMountTable(HostFs& fs);

Result<std::vector<Partition>> ReadPartitions(HostFs& fs);

// ReadPartitions for a collector that asks every cycle. Mounts change far
// more rarely than cycles come, and the kernel says when they do: through a
// kept descriptor, a mount table polls with POLLPRI once the mount namespace
// has changed. Until then the parsed table of the last reading is used;
// devices are resolved anew every time. Through a handle that keeps no
// descriptors every call reads.
class PartitionReader {
 public:
  Result<std::vector<Partition>> Read(HostFs& fs);

 private:
  std::optional<MountTable> last_;
};

struct FsUsage {
  std::uint64_t total = 0;
  std::uint64_t free = 0;  // available to unprivileged users
  std::uint64_t used = 0;
  double used_percent = 0;  // used over (used + free); 0 when both are 0
};

FsUsage ComputeFsUsage(const FsStat& st);

Result<FsUsage> ReadFsUsage(const Syscalls& sys, const std::string& mountpoint);

}  // namespace rookvale::host
