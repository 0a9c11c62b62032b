/*
 * Routes each read either through the kept descriptor cache or, when kept_ is null, to a plain
 * open and read of the file. The constructors make that choice once, and the methods then branch
 * on kept_ alone, not on procfs_.
 */
#include "host/host_fs.h"

#include <linux/magic.h>
#include <sys/statfs.h>

#include "host/read_file.h"
#include "support/os.h"

namespace rookvale::host {

// paths_ is declared before procfs_ and so is initialised first; the check must read the member
// because the parameter has been moved from.
HostFs::HostFs(HostPaths paths) : paths_(std::move(paths)), procfs_(IsProcfs(paths_.proc)) {
  if (procfs_) kept_ = std::make_unique<ProcFileCache>(ProcFileCache::DefaultLimit());
}

HostFs::HostFs(HostPaths paths, bool procfs, std::size_t keep)
    : paths_(std::move(paths)), procfs_(procfs) {
  if (keep > 0) kept_ = std::make_unique<ProcFileCache>(keep);
}

HostFs::~HostFs() = default;
HostFs::HostFs(HostFs&&) noexcept = default;
HostFs& HostFs::operator=(HostFs&&) noexcept = default;

bool HostFs::IsProcfs(const std::string& dir) {
  struct statfs st;
  // A failed statfs counts as not procfs, which leaves the handle without a cache.
  return statfs(dir.c_str(), &st) == 0 && st.f_type == PROC_SUPER_MAGIC;
}

Status HostFs::ReadInto(const std::string& path, std::string& out) {
  return kept_ ? kept_->ReadInto(path, out) : ReadProcFileInto(path, out);
}

Status HostFs::ReadRecordInto(const std::string& path, std::string& out) {
  return kept_ ? kept_->ReadInto(path, out, true) : ReadProcFileInto(path, out);
}

Result<std::string> HostFs::ReadAttr(const std::string& path) {
  return kept_ ? kept_->ReadAttr(path) : ReadSysAttr(path);
}

Result<std::string_view> HostFs::ReadRecord(std::int32_t pid, ProcFile file,
                                            const std::string& path, char* buf, std::size_t size,
                                            std::string& spill) {
  if (kept_) return kept_->Read(pid, file, path, buf, size, spill);
  return ReadRecordFile(path, buf, size, spill);
}

bool HostFs::MountsUnchanged(const std::string& path) {
  // Without a cache the answer is false, so the caller has to read the table again.
  return kept_ && kept_->MountsUnchanged(path);
}

DIR* HostFs::OpenProcDir() {
  DIR* dir = kept_ ? kept_->RewoundDir(paths_.proc) : opendir(paths_.proc.c_str());
  if (dir == nullptr) NoteOpenFailure(errno);
  return dir;
}

void HostFs::DoneWithProcDir(DIR* dir, bool failed) {
  if (!kept_) {
    // Without a cache each listing has its own stream, closed here. A kept stream stays open for
    // the next listing unless this one failed.
    closedir(dir);
  } else if (failed) {
    kept_->DropDir();
  }
}

void HostFs::EndPass() {
  if (kept_) kept_->EndPass();
}

std::size_t HostFs::open_count() const { return kept_ ? kept_->open_count() : 0; }

}  // namespace rookvale::host
