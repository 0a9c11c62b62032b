/*
 * Reads a process's files through shared buffers and derives its name, CPU share, memory share,
 * state and user from them. The reader caches boot time, total memory and the passwd table for all
 * its handles, while each handle caches its parsed status and resident size. These caches keep
 * failures like values, so a failed read is not repeated. On procfs CpuPercent leaves the stat
 * line's name in stat_name_, so calling it before Name can spare the comm file. Text from
 * ReadRecord must be used up before the next read, which reuses the buffers.
 */
#include "host/process_reader.h"

#include <charconv>

#include "host/meminfo.h"
#include "host/process_boot_time.h"
#include "host/process_list.h"
#include "host/process_memory.h"
#include "host/process_name.h"
#include "host/process_stat.h"

namespace rookvale::host {

ProcessReader::ProcessReader(HostFs& fs, ProcessReaderOptions options)
    : fs_(&fs), options_(std::move(options)) {
  // Two slashes, at most 11 characters of pid and the longest file name, "cmdline", need 20 bytes
  // beyond the root, so building a path does not reallocate.
  path_.reserve(fs_->paths().proc.size() + 32);
  buf_.reserve(8192);
  if (options_.boot_time) boot_time_.emplace(*options_.boot_time);
  if (options_.total_memory) total_memory_ = std::move(options_.total_memory);
}

Result<std::vector<std::int32_t>> ProcessReader::List() { return ListProcesses(*fs_); }

std::chrono::system_clock::time_point ProcessReader::Now() const {
  return options_.clock ? options_.clock() : std::chrono::system_clock::now();
}

const Result<std::int64_t>& ProcessReader::BootTime() {
  if (!boot_time_) {
    bool guest = options_.guest ? *options_.guest
                                : DetectContainerGuest(*fs_, GuestProbe{fs_->paths().dockerenv});
    boot_time_.emplace(ReadBootTime(*fs_, guest, Now()));
  }
  return *boot_time_;
}

const Result<std::uint64_t>& ProcessReader::TotalMemory() {
  if (!total_memory_) {
    // The virtual-memory reading itself, so that the share is taken of the
    // same total the memory section reports (0 when meminfo is unreadable).
    auto vm = ReadVirtualMemory(*fs_);
    if (vm) {
      total_memory_.emplace(vm->total);
    } else {
      total_memory_.emplace(vm.error());
    }
  }
  return *total_memory_;
}

const PasswdTable* ProcessReader::Passwd() {
  // The outer optional tells "not looked up yet" from a null pointer, which means the table was
  // looked up and could not be read.
  if (!passwd_table_) {
    const Result<PasswdTable>* got;
    if (options_.passwd != nullptr) {
      got = &options_.passwd->Get(*fs_);
    } else {
      got = &passwd_.emplace(ReadPasswd(*fs_));
    }
    passwd_table_ = got->ok() ? &got->value() : nullptr;
  }
  return *passwd_table_;
}

const std::string& ProcessReader::ProcessPath(std::int32_t pid, std::string_view file) {
  char digits[16];
  // An int32 takes at most 11 characters, sign included, so the conversion cannot fail and ec is
  // not tested.
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, pid);
  path_.assign(fs_->paths().proc);
  path_.push_back('/');
  path_.append(digits, end);
  path_.push_back('/');
  path_.append(file);
  return path_;
}

Result<std::string_view> ProcessReader::ReadRecord(std::int32_t pid, ProcFile file) {
  // Indexed by the value of ProcFile, so the names must stay in that enum's order.
  static constexpr std::string_view kNames[] = {"stat", "comm", "status", "statm", "cmdline"};
  const std::string& path = ProcessPath(pid, kNames[static_cast<std::size_t>(file)]);
  return fs_->ReadRecord(pid, file, path, record_.data(), record_.size(), buf_);
}

Result<std::string> ProcessHandle::Name() {
  ProcessReader& r = *reader_;
  // stat_name_ is tested first, so the status file is not loaded here without a stat name. An
  // empty stat name stands for an unusable comm and goes on to the status name.
  if (stat_name_ && StatusReads()) {
    if (!stat_name_->empty()) return std::string(stat_name_->view());
  } else if (auto text = r.ReadRecord(pid_, ProcFile::kComm)) {
    std::string_view comm = CommName(*text);
    if (CommNameUsable(comm)) return std::string(comm);
  }
  const Result<ProcessStatus>& status = LoadStatus();
  if (!status) return status.error();
  const std::string& name = status->name;
  if (!StatusNameNeedsCmdline(name)) return name;
  // A kernel thread's command line is empty, which leaves the status name.
  if (status->kernel_thread && r.fs_->procfs()) return name;
  auto cmdline = r.ReadRecord(pid_, ProcFile::kCmdline);
  if (!cmdline) return cmdline.error();
  // name lives in the cached status, not in the read buffers, so it is still valid after the
  // cmdline read.
  return std::string(NameFromCmdline(name, *cmdline));
}

Result<double> ProcessHandle::CpuPercent() {
  ProcessReader& r = *reader_;
  auto stat = r.ReadRecord(pid_, ProcFile::kStat);
  if (!stat) return stat.error();
  auto times = ParseProcessStat(*stat);
  if (!times) return Wrap(times.error(), r.ProcessPath(pid_, "stat"));
  // Copied out before the boot time is asked for, so Name can use it even when that fails.
  if (r.fs_->procfs()) stat_name_.emplace(StatCommandName(*stat));
  const Result<std::int64_t>& boot = r.BootTime();
  if (!boot) return boot.error();
  // For example, 300 user and 100 system ticks are 4 busy seconds; over a life of 200 seconds that
  // is 2 percent.
  return LifetimeCpuPercent(*times, *boot, r.Now());
}

Result<float> ProcessHandle::MemoryPercent() {
  const Result<std::uint64_t>& total = reader_->TotalMemory();
  if (!total) return total.error();
  auto resident = ResidentBytes();
  if (!resident) return resident.error();
  // The qualifier is needed because the member function of the same name hides the free one.
  return host::MemoryPercent(*resident, *total);
}

Result<std::uint64_t> ProcessHandle::ResidentBytes() { return LoadResidentBytes(); }

Result<std::string_view> ProcessHandle::Status() {
  const Result<ProcessStatus>& status = LoadStatus();
  if (!status) return status.error();
  return StateWord(status->state);
}

std::string ProcessHandle::Username() {
  const Result<ProcessStatus>& status = LoadStatus();
  if (!status || !status->real_uid) return {};
  const PasswdTable* passwd = reader_->Passwd();
  if (passwd == nullptr) return {};
  return std::string(passwd->Lookup(*status->real_uid));
}

const Result<ProcessStatus>& ProcessHandle::LoadStatus() {
  if (!status_) {
    ProcessReader& r = *reader_;
    auto text = r.ReadRecord(pid_, ProcFile::kStatus);
    if (!text) {
      status_.emplace(text.error());
    } else {
      auto parsed = ParseProcessStatus(*text);
      status_.emplace(
          parsed ? std::move(parsed)
                 : Result<ProcessStatus>(Wrap(parsed.error(), r.ProcessPath(pid_, "status"))));
    }
  }
  return *status_;
}

const Result<std::uint64_t>& ProcessHandle::LoadResidentBytes() {
  if (resident_bytes_) return *resident_bytes_;
  std::uint64_t bytes;
  // A status file without a VmRSS line counts as 0 bytes, and 2048 kB becomes 2097152. If the
  // product does not fit 64 bits, statm is read instead.
  if (StatusReads() &&
      !__builtin_mul_overflow(status_->value().vm_rss_kb.value_or(0), 1024, &bytes)) {
    return resident_bytes_.emplace(bytes);
  }
  ProcessReader& r = *reader_;
  auto statm = r.ReadRecord(pid_, ProcFile::kStatm);
  if (!statm) return resident_bytes_.emplace(statm.error());
  auto pages = ParseStatmResidentPages(*statm);
  if (!pages) return resident_bytes_.emplace(Wrap(pages.error(), r.ProcessPath(pid_, "statm")));
  return resident_bytes_.emplace(*pages * PageSize());
}

// procfs() comes first, so that elsewhere this question does not open the status file.
bool ProcessHandle::StatusReads() { return reader_->fs_->procfs() && LoadStatus().ok(); }

}  // namespace rookvale::host
