/*
 * Walks the status file line by line, splits each at its first tab into key and value, and lets
 * CheckOf choose how the value is treated. Name, kernel-thread flag, state, real user ID and VmRSS
 * are stored in the result; the other recognised lines are only checked for form. Keys that
 * CheckOf does not know are skipped, but one malformed value in a known line fails the whole
 * parse. StateWord separately turns the stored state letter into the word that is reported.
 */
#include "host/process_status.h"

#include <charconv>
#include <cstdint>
#include <limits>

#include "support/text.h"

namespace rookvale::host {
namespace {

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<std::uint32_t> ParseId(std::string_view s) {
  auto v = ParseUint(s);
  if (!v || *v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

bool ParsesAsInt32(std::string_view s) {
  auto v = ParseInt(s);
  return v && *v >= std::numeric_limits<std::int32_t>::min() &&
         *v <= std::numeric_limits<std::int32_t>::max();
}

// from_chars takes no "0x" prefix and may stop early, so the end is compared too: "00ff" passes,
// "0xff" and "ffg" do not, nor does a value over 64 bits.
bool ParsesAsHex(std::string_view s) {
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  return !s.empty() && ec == std::errc() && end == s.data() + s.size();
}

// Uid and Gid: four IDs (real, effective, saved, filesystem).
bool AllIds(std::string_view value, std::optional<std::uint32_t>* first) {
  Fields fields(value);
  for (std::string_view f; fields.Next(f);) {
    auto v = ParseId(f);
    if (!v) return false;
    // Only the first ID is kept, so "1000 0 0 0" stores 1000; the rest are still checked.
    if (first != nullptr && !first->has_value()) *first = *v;
  }
  // An empty value also gets here, with nothing stored, so a caller must test the ID before using
  // it.
  return true;
}

std::optional<std::uint64_t> MemoryValue(std::string_view value) {
  // The unit is optional. Blanks left in front of it are trimmed after the cut, so "5120  kB"
  // gives 5120.
  if (value.ends_with(" kB")) value.remove_suffix(3);
  return ParseUint(TrimBlanks(value));
}

bool SignalQueue(std::string_view value) {
  std::size_t slash = value.find('/');
  if (slash == std::string_view::npos) return false;
  return ParseUint(value.substr(0, slash)) && ParseUint(value.substr(slash + 1));
}

bool IsSignalMask(std::string_view key) {
  return key == "SigPnd" || key == "ShdPnd" || key == "SigBlk" || key == "SigIgn" ||
         key == "SigCgt";
}

// What the reader takes from, or checks in, the value of a line.
enum class Check : std::uint8_t {
  kNone,
  kName,
  kKthread,
  kState,
  kUid,
  kGid,
  kInt32,
  kUint,
  kMemory,
  kSignalQueue,
  kHex,
};

// The file has some fifty lines, a dozen of them used, and it is parsed for
// each of the busiest processes every cycle: the first letter settles most
// keys with one comparison.
Check CheckOf(std::string_view key) {
  // A line that starts with a tab or with ":" and a tab has an empty key, and key[0] below needs a
  // character.
  if (key.empty()) return Check::kNone;
  switch (key[0]) {
    case 'N':
      return key == "Name" ? Check::kName : Check::kNone;
    case 'K':
      return key == "Kthread" ? Check::kKthread : Check::kNone;
    case 'S':
      if (key == "State") return Check::kState;
      if (key == "SigQ") return Check::kSignalQueue;
      return IsSignalMask(key) ? Check::kHex : Check::kNone;
    case 'U':
      return key == "Uid" ? Check::kUid : Check::kNone;
    case 'G':
      return key == "Gid" ? Check::kGid : Check::kNone;
    case 'P':
      return key == "PPid" ? Check::kInt32 : Check::kNone;
    case 'T':
      return key == "Tgid" || key == "Threads" ? Check::kInt32 : Check::kNone;
    case 'v':
      return key == "voluntary_ctxt_switches" ? Check::kUint : Check::kNone;
    case 'n':
      return key == "nonvoluntary_ctxt_switches" ? Check::kUint : Check::kNone;
    case 'V':
      // Matches by prefix, so any key that begins with "Vm" must hold a number, including ones not
      // listed here.
      return key.size() >= 2 && key[1] == 'm' ? Check::kMemory : Check::kNone;
    case 'R':
      return key.starts_with("Rss") ? Check::kMemory : Check::kNone;
    case 'H':
      return key == "HugetlbPages" ? Check::kMemory : Check::kNone;
    default:
      return Check::kNone;
  }
}

}  // namespace

Result<ProcessStatus> ParseProcessStatus(std::string_view status) {
  ProcessStatus out;
  Lines lines(status);
  for (std::string_view line; lines.Next(line);) {
    std::size_t tab = line.find('\t');
    // A line without a tab is ignored rather than treated as malformed.
    if (tab == std::string_view::npos) continue;
    std::string_view key = line.substr(0, tab);
    if (key.ends_with(':')) key.remove_suffix(1);
    const Check check = CheckOf(key);
    if (check == Check::kNone) continue;
    // Kept untrimmed so that the error message shows the value as it stood in the line.
    std::string_view raw = line.substr(tab + 1);
    std::string_view value = TrimBlanks(raw);
    bool ok = true;
    switch (check) {
      case Check::kNone:
        break;
      case Check::kName:
        out.name.assign(value);
        break;
      case Check::kKthread:
        out.kernel_thread = value == "1";
        break;
      case Check::kState:
        // "S (sleeping)" is stored as 'S'. An empty value becomes 0, for which StateWord has no
        // word.
        out.state = value.empty() ? 0 : value.front();
        break;
      case Check::kUid:
        ok = AllIds(value, &out.real_uid);
        break;
      case Check::kGid:
        ok = AllIds(value, nullptr);
        break;
      case Check::kInt32:
        ok = ParsesAsInt32(value);
        break;
      case Check::kUint:
        ok = ParseUint(value).has_value();
        break;
      case Check::kMemory: {
        auto kb = MemoryValue(value);
        ok = kb.has_value();
        // The other memory lines are checked and their numbers dropped.
        if (key == "VmRSS") out.vm_rss_kb = kb;
        break;
      }
      case Check::kSignalQueue:
        ok = SignalQueue(value);
        break;
      case Check::kHex:
        ok = ParsesAsHex(value);
        break;
    }
    // Ends at the first bad line and discards what was already stored, so a caller gets either a
    // complete result or an error.
    if (!ok) return Errorf("status: invalid {} line \"{}\"", key, raw);
  }
  return out;
}

std::string_view StateWord(char state) {
  switch (state) {
    case 'R':
      return "running";
    case 'S':
      return "sleep";
    case 'D':
    case 'U':
      return "blocked";
    case 'T':
    case 't':
      return "stop";
    case 'Z':
      return "zombie";
    case 'I':
      return "idle";
    case 'W':
      return "wait";
    case 'A':
      return "daemon";
    case 'E':
      return "detached";
    case 'L':
      return "lock";
    case 'O':
      return "orphan";
    case 'Y':
      return "system";
    default:
      // An unknown letter gives an empty word, not an error, so ProcessHandle::Status still
      // succeeds with it.
      return {};
  }
}

}  // namespace rookvale::host
