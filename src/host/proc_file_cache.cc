#include "host/proc_file_cache.h"

#include <linux/magic.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "host/read_file.h"

namespace rookvale::host {
namespace {

// Every process of all but the largest hosts. A kept /proc/<pid>/stat holds
// about 4 KiB of kernel memory that cannot be reclaimed (its formatting
// buffer and file; measured 4.3 KiB each over 2,000), so 2,000 processes
// cost about 8.5 MiB of the kernel's; opening the file anew every cycle
// instead costs the path lookup and two more system calls per process,
// which over a few thousand processes is most of a cycle. The descriptor
// limit, raised at start-up, bounds it further (see DefaultLimit).
constexpr std::size_t kMaxKept = 16384;
// A cycle reads about ten host-wide /proc files and four or five sysfs
// attributes per temperature sensor; they may take a quarter of the bound,
// the rest is for the processes.
constexpr std::size_t kMaxHostFiles = 128;

// Files the kernel writes anew at every read. A mount table named by
// HOST_PROC_MOUNTINFO, or any file of a re-rooted tree, may be a plain file
// instead, which a kept descriptor would read stale once it is replaced.
bool WrittenAtRead(int fd) {
  struct statfs st;
  return fstatfs(fd, &st) == 0 && (st.f_type == PROC_SUPER_MAGIC || st.f_type == SYSFS_MAGIC);
}

}  // namespace

ProcFileCache::ProcFileCache(std::size_t max_open) : max_open_(max_open) {}

ProcFileCache::~ProcFileCache() {
  for (Entry& e : entries_) {
    for (std::size_t f = 0; f < kFiles; ++f) Close(e, f);
  }
  for (const auto& [path, h] : host_files_) close(h.fd);
  DropDir();
}

std::size_t ProcFileCache::DefaultLimit() {
  struct rlimit lim;
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
  if (lim.rlim_cur == RLIM_INFINITY) return kMaxKept;
  return std::min<std::size_t>(kMaxKept, lim.rlim_cur / 2);
}

Result<std::string_view> ProcFileCache::Read(std::int32_t pid, ProcFile file,
                                             const std::string& path, char* buf, std::size_t size,
                                             std::string& spill) {
  const auto f = static_cast<std::size_t>(file);
  if (Entry* e = Find(pid); e != nullptr && e->fd[f] >= 0) {
    ssize_t n;
    do {
      n = pread(e->fd[f], buf, size, 0);
    } while (n < 0 && errno == EINTR);
    if (n >= 0 && static_cast<std::size_t>(n) < size) {
      e->read_mask |= static_cast<std::uint8_t>(1u << f);
      return std::string_view(buf, static_cast<std::size_t>(n));
    }
    // The process has ended (or the record outgrew buf): read the path
    // afresh, so that the answer and its errors are those of a first read.
    Close(*e, f);
  }
  int fd = -1;
  auto got = ReadRecordFile(path, buf, size, spill,
                            open_ + host_files_.size() < max_open_ ? &fd : nullptr);
  if (fd >= 0) Keep(pid, f, fd);
  return got;
}

void ProcFileCache::EndPass() {
  for (auto it = host_files_.begin(); it != host_files_.end();) {
    if (it->second.read) {
      it->second.read = false;
      ++it;
    } else {
      close(it->second.fd);
      it = host_files_.erase(it);
    }
  }
  for (Entry& e : entries_) {
    for (std::size_t f = 0; f < kFiles; ++f) {
      if ((e.read_mask & (1u << f)) == 0) Close(e, f);
    }
    e.read_mask = 0;
  }
  std::erase_if(entries_, [](const Entry& e) {
    return std::all_of(std::begin(e.fd), std::end(e.fd), [](int fd) { return fd < 0; });
  });
}

ProcFileCache::HostFile* ProcFileCache::FindHost(const std::string& path) {
  auto it = host_files_.find(path);
  if (it == host_files_.end()) return nullptr;
  it->second.read = true;
  return &it->second;
}

void ProcFileCache::DropHost(const std::string& path) {
  auto it = host_files_.find(path);
  if (it == host_files_.end()) return;
  close(it->second.fd);
  host_files_.erase(it);
}

void ProcFileCache::KeepHost(const std::string& path, int fd) {
  if (fd < 0) return;
  if (host_files_.size() >= std::min(kMaxHostFiles, max_open_ / 4) || !WrittenAtRead(fd)) {
    close(fd);
    return;
  }
  host_files_.emplace(path, HostFile{fd, true});
}

Status ProcFileCache::ReadInto(const std::string& path, std::string& out, bool one_record) {
  if (HostFile* h = FindHost(path)) {
    if (RereadInto(h->fd, out, one_record)) return Ok();
    // Read it afresh, so that a failure reads as that of a first read.
    DropHost(path);
  }
  int fd = -1;
  Status st = ReadProcFileInto(path, out, &fd);
  KeepHost(path, fd);
  return st;
}

Result<std::string> ProcFileCache::ReadAttr(const std::string& path) {
  if (HostFile* h = FindHost(path)) {
    if (auto text = RereadSysAttr(h->fd)) return text;
    DropHost(path);
  }
  int fd = -1;
  auto got = ReadSysAttr(path, &fd);
  KeepHost(path, fd);
  return got;
}

bool ProcFileCache::MountsUnchanged(const std::string& path) {
  HostFile* h = FindHost(path);
  if (h == nullptr) return false;
  pollfd p{h->fd, POLLPRI, 0};
  if (poll(&p, 1, 0) < 0) return false;
  return (p.revents & (POLLERR | POLLPRI)) == 0;
}

DIR* ProcFileCache::RewoundDir(const std::string& proc_root) {
  if (dir_ != nullptr) {
    rewinddir(dir_);
    return dir_;
  }
  dir_ = opendir(proc_root.c_str());
  return dir_;
}

void ProcFileCache::DropDir() {
  if (dir_ != nullptr) closedir(dir_);
  dir_ = nullptr;
}

std::vector<ProcFileCache::Entry>::iterator ProcFileCache::LowerBound(std::int32_t pid) {
  return std::lower_bound(entries_.begin(), entries_.end(), pid,
                          [](const Entry& e, std::int32_t p) { return e.pid < p; });
}

ProcFileCache::Entry* ProcFileCache::Find(std::int32_t pid) {
  auto it = LowerBound(pid);
  return it != entries_.end() && it->pid == pid ? &*it : nullptr;
}

void ProcFileCache::Keep(std::int32_t pid, std::size_t file, int fd) {
  auto it = LowerBound(pid);
  if (it == entries_.end() || it->pid != pid) {
    static_assert(kFiles == 5);
    it = entries_.insert(it, Entry{pid, 0, {-1, -1, -1, -1, -1}});
  }
  it->fd[file] = fd;
  it->read_mask |= static_cast<std::uint8_t>(1u << file);
  ++open_;
}

void ProcFileCache::Close(Entry& e, std::size_t file) {
  if (e.fd[file] < 0) return;
  close(e.fd[file]);
  e.fd[file] = -1;
  --open_;
}

}  // namespace rookvale::host
