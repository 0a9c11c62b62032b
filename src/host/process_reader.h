// One pass of per-process reads over /proc. A ProcessReader holds what every
// process of the pass shares (boot time, total memory, the passwd table),
// each read at most once per pass and only when first needed (or handed in
// by a caller that has read it already this cycle), plus the file and path
// buffers reused for every file, so the pass does not allocate per file.
// A ProcessHandle answers
// the reads about one process and keeps the status and statm contents it has
// parsed, so each of those files is opened once per process however many
// answers come from it.
//
// Not thread-safe; a reader and its handles belong to one pass on one thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_fs.h"
#include "host/passwd.h"
#include "host/process_name.h"
#include "host/process_status.h"
#include "support/clock.h"
#include "support/result.h"

namespace rookvale::host {

using rookvale::WallClock;

struct ProcessReaderOptions {
  // The wall clock behind the CPU percentages and the boot time of a
  // container guest; the system clock when empty.
  WallClock clock;
  // Facts the caller already has; each one left empty is read when first
  // needed. guest tells whether the agent runs as a container guest (it
  // decides the boot-time rule); total_memory is the virtual-memory
  // reading's total, or its failure.
  std::optional<bool> guest;
  std::optional<std::int64_t> boot_time;
  std::optional<Result<std::uint64_t>> total_memory;
  // The passwd table kept from earlier passes; read once per pass when null.
  PasswdCache* passwd = nullptr;
};

// Reads through fs, which outlives the reader. On the kernel's procfs the
// stat line's name is the comm file's text and the status file's VmRSS is
// statm's resident size (the kernel writes each pair from the same fields of
// the task), so there a process whose status file reads needs neither comm
// nor statm.
class ProcessReader {
 public:
  explicit ProcessReader(HostFs& fs, ProcessReaderOptions options = {});

  // The process IDs in ascending order (see ListProcesses).
  Result<std::vector<std::int32_t>> List();

 private:
  friend class ProcessHandle;

  std::chrono::system_clock::time_point Now() const;
  const Result<std::int64_t>& BootTime();
  const Result<std::uint64_t>& TotalMemory();
  const PasswdTable* Passwd();
  // "<proc>/<pid>/<file>" in the reused path buffer.
  const std::string& ProcessPath(std::int32_t pid, std::string_view file);
  // The content of one of the process's files, in record_ (or buf_): the
  // kernel writes each of them whole in one read.
  Result<std::string_view> ReadRecord(std::int32_t pid, ProcFile file);

  HostFs* fs_;
  ProcessReaderOptions options_;
  std::string buf_;
  std::string path_;
  // stat, statm, comm and status come whole in one read of this.
  std::array<char, 4096> record_;
  std::optional<Result<std::int64_t>> boot_time_;
  std::optional<Result<std::uint64_t>> total_memory_;
  std::optional<Result<PasswdTable>> passwd_;
  // The table of this pass (passwd_'s or the kept one), null when unreadable.
  std::optional<const PasswdTable*> passwd_table_;
};

class ProcessHandle {
 public:
  ProcessHandle(ProcessReader& reader, std::int32_t pid) : reader_(&reader), pid_(pid) {}
  // stat_name is what stat_name() of an earlier handle of the process gave.
  ProcessHandle(ProcessReader& reader, std::int32_t pid, std::optional<ShortName> stat_name)
      : reader_(&reader), pid_(pid), stat_name_(stat_name) {}

  std::int32_t pid() const { return pid_; }

  // On procfs, the name field of the stat line CpuPercent read (empty when
  // comm would not be usable); nullopt before that read and elsewhere.
  const std::optional<ShortName>& stat_name() const { return stat_name_; }

  // comm, or the status Name line when comm is unreadable, empty or 15 bytes
  // or longer, completed from the command line when that name is longer than
  // 14 bytes. Fails when the status file or command line is needed and
  // cannot be read or parsed. On procfs the stat line's name stands for comm
  // once the status file has read.
  Result<std::string> Name();
  // The lifetime CPU percentage (see LifetimeCpuPercent). Fails when the
  // stat file fails to read or parse, or the boot time cannot be read.
  Result<double> CpuPercent();
  // Resident over total memory in percent, in float. Fails when statm fails
  // or /proc/meminfo has a bad value; an unreadable meminfo gives 0.
  Result<float> MemoryPercent();
  // The resident set size in bytes, from statm (on procfs from the status
  // file when that reads).
  Result<std::uint64_t> ResidentBytes();
  // The state word; fails when the status file fails to read or parse.
  Result<std::string_view> Status();
  // The real user's name from the passwd table; empty when the status file
  // fails, has no user IDs, or the table has no such user.
  std::string Username();

 private:
  const Result<ProcessStatus>& LoadStatus();
  const Result<std::uint64_t>& LoadResidentBytes();
  // True on procfs once the status file has read: the process is still
  // there, and its stat and status answers stand for comm and statm. When
  // the status file fails, comm and statm are read, so that a process that
  // ended drops out through them as it always did.
  bool StatusReads();

  ProcessReader* reader_;
  std::int32_t pid_;
  std::optional<ShortName> stat_name_;
  std::optional<Result<ProcessStatus>> status_;
  std::optional<Result<std::uint64_t>> resident_bytes_;
};

}  // namespace rookvale::host
