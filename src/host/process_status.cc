#include "host/process_status.h"

#include <charconv>
#include <limits>

#include "host/text.h"

namespace rookvale::host {
namespace {

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<std::uint32_t> ParseId(std::string_view s) {
  auto v = text::ParseUint(s);
  if (!v || *v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

bool ParsesAsInt32(std::string_view s) {
  auto v = text::ParseInt(s);
  return v && *v >= std::numeric_limits<std::int32_t>::min() &&
         *v <= std::numeric_limits<std::int32_t>::max();
}

bool ParsesAsHex(std::string_view s) {
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  return !s.empty() && ec == std::errc() && end == s.data() + s.size();
}

// Uid and Gid: four IDs (real, effective, saved, filesystem).
bool AllIds(std::string_view value, std::optional<std::uint32_t>* first) {
  text::Fields fields(value);
  for (std::string_view f; fields.Next(f);) {
    auto v = ParseId(f);
    if (!v) return false;
    if (first != nullptr && !first->has_value()) *first = *v;
  }
  return true;
}

std::optional<std::uint64_t> MemoryValue(std::string_view value) {
  if (value.ends_with(" kB")) value.remove_suffix(3);
  return text::ParseUint(TrimBlanks(value));
}

bool SignalQueue(std::string_view value) {
  std::size_t slash = value.find('/');
  if (slash == std::string_view::npos) return false;
  return text::ParseUint(value.substr(0, slash)) && text::ParseUint(value.substr(slash + 1));
}

bool IsSignalMask(std::string_view key) {
  return key == "SigPnd" || key == "ShdPnd" || key == "SigBlk" || key == "SigIgn" ||
         key == "SigCgt";
}

}  // namespace

Result<ProcessStatus> ParseProcessStatus(std::string_view status) {
  ProcessStatus out;
  text::Lines lines(status);
  for (std::string_view line; lines.Next(line);) {
    std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    std::string_view key = line.substr(0, tab);
    if (key.ends_with(':')) key.remove_suffix(1);
    std::string_view raw = line.substr(tab + 1);
    std::string_view value = TrimBlanks(raw);
    bool ok = true;
    if (key == "Name") {
      out.name.assign(value);
    } else if (key == "Kthread") {
      out.kernel_thread = value == "1";
    } else if (key == "State") {
      out.state = value.empty() ? 0 : value.front();
    } else if (key == "Uid") {
      ok = AllIds(value, &out.real_uid);
    } else if (key == "Gid") {
      ok = AllIds(value, nullptr);
    } else if (key == "PPid" || key == "Tgid" || key == "Threads") {
      ok = ParsesAsInt32(value);
    } else if (key == "voluntary_ctxt_switches" || key == "nonvoluntary_ctxt_switches") {
      ok = text::ParseUint(value).has_value();
    } else if (key.starts_with("Vm") || key.starts_with("Rss") || key == "HugetlbPages") {
      auto kb = MemoryValue(value);
      ok = kb.has_value();
      if (key == "VmRSS") out.vm_rss_kb = kb;
    } else if (key == "SigQ") {
      ok = SignalQueue(value);
    } else if (IsSignalMask(key)) {
      ok = ParsesAsHex(value);
    }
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
      return {};
  }
}

}  // namespace rookvale::host
