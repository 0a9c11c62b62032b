#include "host/process_stat.h"

#include <string.h>

#include <cstdint>

#include "support/text.h"

namespace rookvale::host {
namespace {

// The last field the CPU percentage looks at, numbered as in the kernel's
// documentation.
constexpr int kLastField = 42;

// The used fields, in order; a line that ends before one of them fails.
constexpr int kUsedFields[] = {4, 7, 10, 11, 12, 13, 14, 15, 18, 22};

}  // namespace

Result<ProcessCpuTimes> ParseProcessStat(std::string_view stat) {
  const void* paren = memrchr(stat.data(), ')', stat.size());
  if (paren == nullptr) return Error("stat: no command name");
  // One pass over the fields after the name, numbered as in the kernel's
  // documentation (field 3 is the state letter), each field's number taken
  // in the same pass that finds its end: every process's line is parsed
  // every cycle. The numbers are as strict as ParseUint and ParseInt.
  ProcessCpuTimes t;
  const char* p = static_cast<const char*>(paren) + 1;
  const char* const end = stat.data() + stat.size();
  int n = 2;
  int bad = 0;  // the first used field that does not parse
  while (n < kLastField) {
    while (p != end && IsSpace(*p)) ++p;
    if (p == end) break;
    ++n;
    const bool used =
        n == 4 || n == 7 || (n >= 10 && n <= 15) || n == 18 || n == 22 || n == kLastField;
    if (!used) {
      // Most bytes of the line belong to fields nobody reads. The kernel
      // separates the fields after the name by single blanks, so memchr
      // finds a field's end many bytes at a time; a line that used other
      // white space would only be numbered wrongly for its own process.
      const void* blank = memchr(p, ' ', static_cast<std::size_t>(end - p));
      p = blank != nullptr ? static_cast<const char*>(blank) : end;
      continue;
    }
    // Parent PID, controlling terminal and priority are signed.
    const bool is_signed = n == 4 || n == 7 || n == 18;
    bool negative = false;
    if (is_signed) {
      if (*p == '+') ++p;
      if (p != end && *p == '-') {
        negative = true;
        ++p;
      }
    }
    std::uint64_t v = 0;
    bool ok = p != end && IsDigit(*p);
    for (; p != end && IsDigit(*p); ++p) {
      const auto d = static_cast<std::uint64_t>(*p - '0');
      if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, d, &v)) ok = false;
    }
    if (p != end && !IsSpace(*p)) {
      ok = false;
      while (p != end && !IsSpace(*p)) ++p;
    }
    if (is_signed) ok = ok && v <= static_cast<std::uint64_t>(INT64_MAX) + (negative ? 1 : 0);
    if (n == kLastField) {
      t.io_wait = ok ? v : 0;
      continue;
    }
    if (n == 14) t.user = v;
    if (n == 15) t.system = v;
    if (n == 22) t.start = v;
    if (!ok && !bad) bad = n;
  }
  if (bad) return Errorf("stat: field {} not a number", bad);
  for (int used : kUsedFields) {
    if (used > n) return Errorf("stat: field {} missing", used);
  }
  return t;
}

std::string_view StatCommandName(std::string_view stat) {
  // memrchr, not rfind: string_view's rfind walks the line a byte at a time.
  const auto* open = static_cast<const char*>(memchr(stat.data(), '(', stat.size()));
  const auto* close = static_cast<const char*>(memrchr(stat.data(), ')', stat.size()));
  if (open == nullptr || close == nullptr || close < open) return {};
  return {open + 1, static_cast<std::size_t>(close - open - 1)};
}

double LifetimeCpuPercent(const ProcessCpuTimes& t, std::int64_t boot_time,
                          std::chrono::system_clock::time_point now) {
  constexpr double kTicks = kClockTicksPerSecond;
  double busy = static_cast<double>(t.user) / kTicks + static_cast<double>(t.system) / kTicks +
                static_cast<double>(t.io_wait) / kTicks;
  // In doubles, so that absurd tick or boot-time values cannot overflow;
  // realistic second counts are exact there.
  double start_s =
      static_cast<double>(t.start / kClockTicksPerSecond) + static_cast<double>(boot_time);
  auto since_epoch = now.time_since_epoch();
  auto whole = std::chrono::floor<std::chrono::seconds>(since_epoch);
  double fraction = std::chrono::duration<double>(since_epoch - whole).count();
  double elapsed = (static_cast<double>(whole.count()) - start_s) + fraction;
  if (!(elapsed > 0)) return 0;
  return 100 * busy / elapsed;
}

}  // namespace rookvale::host
