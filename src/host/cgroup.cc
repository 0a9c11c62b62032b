#include "host/cgroup.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "host/read_file.h"
#include "support/quote.h"
#include "support/text.h"

namespace rookvale::host {
namespace {

// The mount point of the cgroup file systems below the sys root.
constexpr std::string_view kCgroupRoot = "fs/cgroup";

// A group path from the kernel or from the daemon's naming, made safe to
// join below the cgroup root: it must be absolute and may not climb.
std::optional<std::string_view> GroupPath(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  for (std::string_view seg : SplitAll(path.substr(1), "/")) {
    if (seg == "..") return std::nullopt;
  }
  return path.substr(1);
}

// The last element of path carries the container's ID, as both of the
// daemon's cgroup drivers name a container's group ("<parent>/<id>",
// "<parent>/docker-<id>.scope").
bool NamesContainer(std::string_view path, std::string_view id) {
  const auto slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return last.find(id) != std::string_view::npos;
}

std::string Join(std::string_view a, std::string_view b) {
  std::string out(a);
  if (!b.empty()) {
    out += '/';
    out += b;
  }
  return out;
}

Result<std::uint64_t> ReadNumberFile(HostFs& fs, const std::string& path, std::string& buf) {
  if (Status s = fs.ReadInto(path, buf); !s) return s.error();
  auto v = ParseUint(TrimSpace(buf));
  if (!v) return Errorf("{}: not a number", path);
  return *v;
}

bool HasFile(const std::string& dir, std::string_view name) {
  return access(Join(dir, name).c_str(), R_OK) == 0;
}

// The directories of one candidate group path (relative to the hierarchy's
// root) when their counter files are there.
std::optional<CgroupDirs> Candidate(const std::string& root, bool v2, std::string_view cpu_hier,
                                    std::string_view rel) {
  if (v2) {
    std::string dir = Join(root, rel);
    if (!HasFile(dir, "cpu.stat") || !HasFile(dir, "memory.current")) return std::nullopt;
    return CgroupDirs{true, dir, dir};
  }
  // systemd mounts cpuacct together with cpu ("cpu,cpuacct", with links
  // named after each); other set-ups mount it alone.
  for (std::string_view hier : {cpu_hier, std::string_view("cpuacct")}) {
    if (hier.empty()) continue;
    std::string cpu = Join(Join(root, hier), rel);
    std::string memory = Join(Join(root, "memory"), rel);
    if (HasFile(cpu, "cpuacct.usage") && HasFile(memory, "memory.usage_in_bytes")) {
      return CgroupDirs{false, std::move(cpu), std::move(memory)};
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<ProcCgroupEntry> FindProcCgroupEntry(std::string_view text,
                                                   std::string_view controller) {
  Lines lines(text);
  std::string_view line;
  while (lines.Next(line)) {
    // hierarchy-ID:controller-list:path; the path may itself hold colons.
    const auto first = line.find(':');
    if (first == std::string_view::npos) continue;
    const auto second = line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    if (controller.empty()) {
      if (line.substr(0, first) == "0" && controllers.empty()) {
        return ProcCgroupEntry{"", std::string(path)};
      }
      continue;
    }
    for (std::string_view c : SplitAll(controllers, ",")) {
      if (c == controller) return ProcCgroupEntry{std::string(controllers), std::string(path)};
    }
  }
  return std::nullopt;
}

Result<CgroupDirs> FindContainerCgroup(HostFs& fs, std::int32_t pid, std::string_view id) {
  // The ID comes from the daemon's listing and goes into paths: only the
  // hex of a real ID is taken, so no listing can steer a read elsewhere.
  if (id.size() < 12 || !std::all_of(id.begin(), id.end(),
                                     [](char c) { return IsDigit(c) || (c >= 'a' && c <= 'f'); })) {
    return Errorf("container ID {} is not hex", Quote(id));
  }
  const std::string root = fs.Sys(kCgroupRoot);
  std::string text;
  const std::string proc_cgroup = fs.Proc(std::to_string(pid) + "/cgroup");
  const bool have_text = pid > 0 && fs.ReadInto(proc_cgroup, text);

  // v1 where the process's memory controller is on a v1 hierarchy (hybrid
  // set-ups mount an empty v2 hierarchy beside it), v2 where it is on the
  // unified one; either when the process cannot be read.
  auto memory = have_text ? FindProcCgroupEntry(text, "memory") : std::nullopt;
  auto cpuacct = have_text ? FindProcCgroupEntry(text, "cpuacct") : std::nullopt;
  auto unified = have_text ? FindProcCgroupEntry(text, "") : std::nullopt;
  const std::string cpu_hier = cpuacct ? cpuacct->controllers : "";

  if (memory && cpuacct && memory->path == cpuacct->path) {
    if (auto rel = GroupPath(memory->path); rel && NamesContainer(*rel, id)) {
      if (auto dirs = Candidate(root, false, cpu_hier, *rel)) return std::move(*dirs);
    }
  } else if (!memory && unified) {
    if (auto rel = GroupPath(unified->path); rel && NamesContainer(*rel, id)) {
      if (auto dirs = Candidate(root, true, "", *rel)) return std::move(*dirs);
    }
  }
  std::vector<bool> kinds;
  if (memory || !unified) kinds.push_back(false);
  if (!memory) kinds.push_back(true);
  for (const bool v2 : kinds) {
    for (const std::string& rel :
         {"docker/" + std::string(id), "system.slice/docker-" + std::string(id) + ".scope",
          // Podman's, with the cgroupfs manager and with systemd's.
          "libpod-" + std::string(id), "machine.slice/libpod-" + std::string(id) + ".scope"}) {
      if (auto dirs = Candidate(root, v2, cpu_hier, rel)) return std::move(*dirs);
    }
  }
  return Errorf("no control group of container {} below {}", id.substr(0, 12), root);
}

Result<CgroupCounters> ParseCgroupMemoryStat(std::string_view text, CgroupCounters counters) {
  Lines lines(text);
  std::string_view line;
  while (lines.Next(line)) {
    std::string_view f[2];
    if (SplitFields(line, f) != 2) continue;
    std::optional<std::uint64_t>* slot = nullptr;
    if (f[0] == "total_inactive_file") {
      slot = &counters.total_inactive_file;
    } else if (f[0] == "inactive_file") {
      slot = &counters.inactive_file;
    } else if (f[0] == "cache") {
      slot = &counters.cache;
    } else {
      continue;
    }
    auto v = ParseUint(f[1]);
    if (!v) return Errorf("memory.stat: {} is not a number", f[0]);
    *slot = *v;
  }
  return counters;
}

Result<CgroupCounters> ReadCgroupCounters(HostFs& fs, const CgroupDirs& dirs) {
  CgroupCounters c;
  std::string buf;
  if (dirs.v2) {
    const std::string stat = Join(dirs.cpu, "cpu.stat");
    if (Status s = fs.ReadInto(stat, buf); !s) return s.error();
    bool found = false;
    Lines lines(buf);
    std::string_view line;
    while (lines.Next(line) && !found) {
      std::string_view f[2];
      if (SplitFields(line, f) != 2 || f[0] != "usage_usec") continue;
      auto usec = ParseUint(f[1]);
      if (!usec) break;
      c.cpu_usage_ns = *usec * 1000;
      found = true;
    }
    if (!found) return Errorf("{}: no usage_usec", stat);
    auto usage = ReadNumberFile(fs, Join(dirs.memory, "memory.current"), buf);
    if (!usage) return usage.error();
    c.memory_usage = *usage;
    const std::string max = Join(dirs.memory, "memory.max");
    if (Status s = fs.ReadInto(max, buf); !s) return s.error();
    if (TrimSpace(buf) != "max") {
      auto limit = ParseUint(TrimSpace(buf));
      if (!limit) return Errorf("{}: not a number", max);
      c.memory_limit = *limit;
    }
  } else {
    auto cpu = ReadNumberFile(fs, Join(dirs.cpu, "cpuacct.usage"), buf);
    if (!cpu) return cpu.error();
    c.cpu_usage_ns = *cpu;
    auto usage = ReadNumberFile(fs, Join(dirs.memory, "memory.usage_in_bytes"), buf);
    if (!usage) return usage.error();
    c.memory_usage = *usage;
    auto limit = ReadNumberFile(fs, Join(dirs.memory, "memory.limit_in_bytes"), buf);
    if (!limit) return limit.error();
    c.memory_limit = *limit;
  }
  const std::string stat = Join(dirs.memory, "memory.stat");
  if (Status s = fs.ReadInto(stat, buf); !s) return s.error();
  auto parsed = ParseCgroupMemoryStat(buf, c);
  if (!parsed) return Wrap(parsed.error(), stat);
  return parsed;
}

}  // namespace rookvale::host
