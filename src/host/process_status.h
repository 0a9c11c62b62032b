// The facts of /proc/[pid]/status that the process readers use: the name,
// the state word and the real user ID. The file is parsed as a whole: a
// numeric line the reader understands that does not parse fails the whole
// reading, since such a file is not a status file the reader can trust.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace rookvale::host {

struct ProcessStatus {
  // The Name line's value trimmed of blanks and tabs; empty without one.
  std::string name;
  // The first letter of the State line's value; 0 without one.
  char state = 0;
  // The first number of the Uid line (the real user ID); nullopt when the
  // file gives no user IDs.
  std::optional<std::uint32_t> real_uid;
  // The VmRSS line's kilobytes; nullopt without one (the kernel writes the
  // memory lines only for a process with memory of its own, so not for a
  // kernel thread or a zombie).
  std::optional<std::uint64_t> vm_rss_kb;
  // "Kthread:\t1" (newer kernels write the line): a kernel thread, whose
  // command line is always empty.
  bool kernel_thread = false;
};

// Parses a status file. Lines are "Key:<tab>value"; lines without a tab are
// skipped. The numeric lines checked are Uid and Gid (blank- or
// tab-separated decimals), PPid and Tgid, Threads, voluntary_ctxt_switches
// and nonvoluntary_ctxt_switches (decimals), the memory lines Vm*, Rss* and
// HugetlbPages (a decimal with an optional " kB"), SigQ (two decimals
// joined by "/") and SigPnd, ShdPnd, SigBlk, SigIgn, SigCgt (hexadecimal).
Result<ProcessStatus> ParseProcessStatus(std::string_view status);

// The state word of a State letter ("running", "sleep", "zombie", ...); empty
// for letters without one (X, P, 0, ...).
std::string_view StateWord(char state);

}  // namespace rookvale::host
