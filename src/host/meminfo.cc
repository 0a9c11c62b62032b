/*
 * Parses the kernel's memory table into byte counts and derives the available and used figures
 * from them. ParseMemInfo serves both ReadVirtualMemory and ReadMemTotal, which differ on an
 * unreadable file: the first reports zeros, the second an error. The zone table is read only when
 * the estimate of available memory needs it, and the arithmetic sits in ComputeVirtualMemory,
 * which does no reading itself. Swap takes a separate path through sysinfo.
 */
#include "host/meminfo.h"

#include <unistd.h>

#include <algorithm>
#include <limits>

#include "host/proc_file_cache.h"
#include "host/read_file.h"
#include "support/quote.h"
#include "support/text.h"

namespace rookvale::host {
namespace {

// Strips every " kB" unit from a value.
std::string_view StripKb(std::string_view v, std::string& scratch) {
  // The result points into v or into scratch, so it is good only until either one changes.
  if (v.find(" kB") == std::string_view::npos) return v;
  scratch.clear();
  std::size_t pos = 0;
  // Each round copies the text before a unit and steps over its three bytes: "16384 kB" leaves
  // "16384".
  for (std::size_t at; (at = v.find(" kB", pos)) != std::string_view::npos; pos = at + 3) {
    scratch.append(v.substr(pos, at - pos));
  }
  scratch.append(v.substr(pos));
  return scratch;
}

std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

}  // namespace

Result<MemInfo> ParseMemInfo(std::string_view text) {
  MemInfo m;
  std::string scratch;
  Lines lines(text);
  std::string_view line;
  while (lines.Next(line)) {
    std::size_t colon = line.find(':');
    // Exactly two pieces: one colon.
    if (colon == std::string_view::npos || line.find(':', colon + 1) != std::string_view::npos)
      continue;
    std::string_view key = TrimSpace(line.substr(0, colon));
    // A null has marks a key whose absence is not recorded; its field just stays 0.
    std::uint64_t* dst = nullptr;
    bool* has = nullptr;
    if (key == "MemTotal") {
      dst = &m.total;
    } else if (key == "MemFree") {
      dst = &m.free;
    } else if (key == "MemAvailable") {
      dst = &m.available;
      has = &m.has_available;
    } else if (key == "Buffers") {
      dst = &m.buffers;
    } else if (key == "Cached") {
      dst = &m.cached;
    } else if (key == "SReclaimable") {
      dst = &m.sreclaimable;
      has = &m.has_sreclaimable;
    } else if (key == "Active(file)") {
      dst = &m.active_file;
      has = &m.has_active_file;
    } else if (key == "Inactive(file)") {
      dst = &m.inactive_file;
      has = &m.has_inactive_file;
    } else {
      // Keys outside the list are skipped before their value is parsed, so an odd value there
      // cannot fail the reading.
      continue;
    }
    std::string_view value = StripKb(TrimSpace(line.substr(colon + 1)), scratch);
    auto v = ParseUint(value);
    if (!v) return Errorf("meminfo: invalid value {} for {}", Quote(value), key);
    *dst = *v * 1024;
    if (has) *has = true;
  }
  return m;
}

std::uint64_t ParseZoneinfoLowPages(std::string_view text) {
  std::uint64_t sum = 0;
  Lines lines(text);
  std::string_view line;
  while (lines.Next(line)) {
    std::string_view f[2];
    // Lines count by the start of their first field: "low 11" in one zone and "low 500" in another
    // add up to 511.
    if (SplitFields(line, f) < 2 || !f[0].starts_with("low")) continue;
    if (auto v = ParseUint(f[1])) sum += *v;
  }
  return sum;
}

VirtualMemory ComputeVirtualMemory(const MemInfo& m,
                                   std::optional<std::uint64_t> low_watermark_bytes) {
  VirtualMemory vm;
  vm.total = m.total;
  // An absent sreclaimable is 0 here, which leaves the plain page cache.
  const std::uint64_t cached = m.cached + m.sreclaimable;
  if (m.has_available) {
    vm.available = m.available;
  } else if (m.has_active_file && m.has_inactive_file && m.has_sreclaimable &&
             low_watermark_bytes) {
    // The kernel's own estimate (si_mem_available), which can go below zero
    // on a host short of memory; then nothing is available.
    // Unsigned and saturating: each reclaimable part is at least zero, so
    // the sum is taken first and the watermark subtracted last.
    const std::uint64_t low = *low_watermark_bytes;
    const std::uint64_t file = SaturatingAdd(m.active_file, m.inactive_file);
    const std::uint64_t slab = m.sreclaimable;
    // At most half of each cache is held back. With free 100, file 400, slab 40 and low 50, this
    // gives 100 + 350 = 450, the next line adds 20, and taking off the watermark leaves 420.
    std::uint64_t avail = SaturatingAdd(m.free, file - std::min(file / 2, low));
    avail = SaturatingAdd(avail, slab - std::min(slab / 2, low));
    vm.available = avail > low ? avail - low : 0;
  } else {
    // Without the fields for the estimate, or without a watermark, free memory plus cache has to
    // do.
    vm.available = cached + m.free;
  }
  // Page cache and reclaimable slab can exceed what total less free leaves
  // (containers with a virtualised meminfo); used is then 0, not a wrapped
  // 64-bit figure.
  const std::uint64_t not_used = m.free + m.buffers + cached;
  vm.used = m.total > not_used ? m.total - not_used : 0;
  if (m.total > 0)
    vm.used_percent = static_cast<double>(vm.used) / static_cast<double>(m.total) * 100.0;
  return vm;
}

Result<VirtualMemory> ReadVirtualMemory(HostFs& fs) {
  std::string buf;
  if (!fs.ReadRecordInto(fs.Proc("meminfo"), buf)) return VirtualMemory{};
  auto m = ParseMemInfo(buf);
  if (!m) return m.error();
  std::optional<std::uint64_t> low;
  // The same fields ComputeVirtualMemory asks for before it uses the watermark; keep the two
  // conditions in step. MemInfo holds numbers and no views, so buf can be reused for the zone
  // table.
  if (!m->has_available && m->has_active_file && m->has_inactive_file && m->has_sreclaimable) {
    if (fs.ReadInto(fs.Proc("zoneinfo"), buf)) {
      // Watermarks are counted in pages: 1000 of them at 4096 bytes make 4096000 bytes.
      low = ParseZoneinfoLowPages(buf) * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    }
  }
  return ComputeVirtualMemory(*m, low);
}

Result<std::uint64_t> ReadMemTotal(HostFs& fs) {
  std::string buf;
  if (Status s = fs.ReadRecordInto(fs.Proc("meminfo"), buf); !s) return s.error();
  auto m = ParseMemInfo(buf);
  if (!m) return m.error();
  // A missing key and a reported 0 look alike here, and both are errors.
  if (m->total == 0) return Error("meminfo: no MemTotal");
  return m->total;
}

Result<SwapMemory> ReadSwapMemory(const Syscalls& sys) {
  auto si = sys.GetSysInfo();
  if (!si) return si.error();
  SwapMemory s;
  // sysinfo counts swap in blocks of mem_unit bytes, so both figures must be scaled before they
  // are compared.
  s.total = si->total_swap * si->mem_unit;
  const std::uint64_t free = si->free_swap * si->mem_unit;
  s.used = s.total > free ? s.total - free : 0;
  return s;
}

}  // namespace rookvale::host
