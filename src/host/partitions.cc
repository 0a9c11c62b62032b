/*
 * Lists the mounts that sit on real devices and measures how full a filesystem is. ReadMountTable
 * picks the first mount table that reads, loads the set of physical types and hands both to the
 * parser for that table's format. Device names are resolved in a later step, and only for
 * mountinfo tables, so the parsed entries can be kept and resolved again. PartitionReader relies
 * on that: it holds the unresolved table between calls and reads anew when the mounts may have
 * changed. Usage is computed separately for one mount point at a time.
 */
#include "host/partitions.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <utility>

#include "host/read_file.h"
#include "support/text.h"

namespace rookvale::host {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// What a one-letter escape (\n, \t, \\, \" ...) stands for; nothing for
// any other letter.
std::optional<char> OneLetterEscape(char e) {
  static constexpr std::pair<char, char> kEscapes[] = {
      {'a', '\a'}, {'b', '\b'}, {'f', '\f'},  {'n', '\n'}, {'r', '\r'},
      {'t', '\t'}, {'v', '\v'}, {'\\', '\\'}, {'"', '"'},
  };
  for (const auto& [letter, c] : kEscapes) {
    if (letter == e) return c;
  }
  return std::nullopt;
}

// Expects a valid code point, which DecodeEscapes checks beforehand. U+00E9 takes the two-byte
// branch: 0xC0 | 3 and 0x80 | 0x29 give the bytes C3 A9.
void AppendUtf8(std::string& out, char32_t r) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

std::string_view BaseName(std::string_view p) {
  std::size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

}  // namespace

std::set<std::string, std::less<>> ParseFilesystems(std::string_view text) {
  std::set<std::string, std::less<>> types;
  Lines lines(text);
  std::string_view line;
  while (lines.Next(line)) {
    if (!line.starts_with("nodev")) {
      if (std::string_view t = TrimSpace(line); !t.empty()) types.emplace(t);
    } else if (TrimSpace(line.substr(5)) == "zfs" && line.size() > 5 && line[5] == '\t') {
      types.emplace("zfs");
    }
  }
  return types;
}

std::optional<std::string> DecodeEscapes(std::string_view s) {
  // With no backslash, quote or line feed there is nothing to decode or refuse.
  if (s.find('\\') == std::string_view::npos && s.find('"') == std::string_view::npos &&
      s.find('\n') == std::string_view::npos) {
    return std::string(s);
  }
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    // As inside a quoted literal, a bare quote or line feed makes the whole string invalid.
    if (c == '"' || c == '\n') return std::nullopt;
    if (c != '\\') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 >= s.size()) return std::nullopt;
    const char e = s[i + 1];
    i += 2;
    if (const std::optional<char> plain = OneLetterEscape(e)) {
      out.push_back(*plain);
      continue;
    }
    if (e >= '0' && e <= '7') {
      // Exactly three octal digits, at most \377.
      if (i + 2 > s.size()) return std::nullopt;
      int v = e - '0';
      for (int k = 0; k < 2; ++k) {
        const char d = s[i++];
        if (d < '0' || d > '7') return std::nullopt;
        // For \040 the value goes 0, 4, 32, which is a blank.
        v = v * 8 + (d - '0');
      }
      // Three octal digits reach 511, but one byte ends at 255, so \400 is refused.
      if (v > 255) return std::nullopt;
      out.push_back(static_cast<char>(v));
      continue;
    }
    int digits = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
    // Zero digits means that the letter starts no known escape.
    if (digits == 0 || i + digits > s.size()) return std::nullopt;
    std::uint32_t v = 0;
    for (int k = 0; k < digits; ++k) {
      int d = HexDigit(s[i++]);
      if (d < 0) return std::nullopt;
      v = v * 16 + static_cast<std::uint32_t>(d);
    }
    if (e == 'x') {
      out.push_back(static_cast<char>(v));
    } else {
      // Surrogates and values past the last code point have no UTF-8 form.
      if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
      AppendUtf8(out, v);
    }
  }
  return out;
}

Result<std::vector<Partition>> ParseMountinfo(std::string_view text, const std::string& path,
                                              const std::set<std::string, std::less<>>& physical) {
  std::vector<Partition> out;
  Lines lines(text);
  std::string_view line;
  while (lines.Next(line)) {
    if (line.empty()) continue;
    const std::size_t sep = line.find(" - ");
    // Exactly two pieces: one separator.
    if (sep == std::string_view::npos || line.find(" - ", sep + 3) != std::string_view::npos) {
      return Errorf("found invalid mountinfo line in file {}: {} ", path, line);
    }
    // The number of optional fields before the separator varies, so the type and source are
    // counted from the separator and not from the start of the line.
    std::string_view pre[5], post[2];
    if (SplitFields(line.substr(0, sep), pre) < 5 || SplitFields(line.substr(sep + 3), post) < 2) {
      return Errorf("found invalid mountinfo line in file {}: {} ", path, line);
    }
    if (post[1] == "none" || physical.find(post[0]) == physical.end()) continue;
    Partition p;
    p.device = std::string(post[1]);
    // A mount point with an invalid escape is kept as written; the entry is not dropped.
    p.mountpoint = DecodeEscapes(pre[4]).value_or(std::string(pre[4]));
    p.fstype = std::string(post[0]);
    p.dev_number = std::string(pre[2]);
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<Partition> ParseMounts(std::string_view text,
                                   const std::set<std::string, std::less<>>& physical) {
  std::vector<Partition> out;
  Lines lines(text);
  std::string_view line;
  while (lines.Next(line)) {
    std::string_view f[3];
    // A short line is skipped here, whereas ParseMountinfo fails the whole table on one.
    if (SplitFields(line, f) < 3) continue;
    if (f[0] == "none" || physical.find(f[2]) == physical.end()) continue;
    Partition p;
    p.device = std::string(f[0]);
    p.mountpoint = DecodeEscapes(f[1]).value_or(std::string(f[1]));
    p.fstype = std::string(f[2]);
    out.push_back(std::move(p));
  }
  return out;
}

void ResolveDevices(const HostFs& fs, std::vector<Partition>& parts) {
  for (Partition& p : parts) {
    if (p.device.starts_with("/dev/mapper/")) {
      // The final target, every link on the way followed.
      char buf[PATH_MAX];
      // Cutting off "/dev" leaves "/mapper/..." to be looked up under the dev root. If the link
      // cannot be resolved, the device keeps its name.
      if (realpath(fs.Dev(std::string_view(p.device).substr(4)).c_str(), buf)) p.device = buf;
    } else if (p.device == "/dev/root" && !p.dev_number.empty()) {
      char buf[PATH_MAX];
      ssize_t n = readlink(fs.Sys("dev/block/" + p.dev_number).c_str(), buf, sizeof buf);
      // readlink adds no terminating zero, so n bounds the view. A target ending in "/sda/sda1"
      // gives "/dev/sda1".
      if (n > 0)
        p.device =
            "/dev/" + std::string(BaseName(std::string_view(buf, static_cast<std::size_t>(n))));
    }
  }
}

namespace {

// The mount tables to try, in order.
std::vector<std::string> MountTables(const HostPaths& paths) {
  std::vector<std::string> candidates;
  if (!paths.proc_mountinfo.empty()) {
    const std::string dir = paths.MountTableDirectory();
    // Avoids a double slash when the directory is the root itself.
    const std::string sep = dir == "/" ? "" : "/";
    candidates = {dir + sep + "mountinfo", dir + sep + "mounts"};
  } else {
    // Order matters: the first file that reads wins, and only the front entry counts as the first
    // choice.
    candidates = {paths.Proc("1/mountinfo"), paths.Proc("1/mounts"), paths.Proc("self/mountinfo"),
                  paths.Proc("self/mounts")};
  }
  return candidates;
}

}  // namespace

Result<MountTable> ReadMountTable(HostFs& fs) {
  const std::vector<std::string> candidates = MountTables(fs.paths());
  std::string table, table_path;
  bool found = false;
  Error last("no mount table");
  for (const std::string& c : candidates) {
    Status st = fs.ReadInto(c, table);
    if (st) {
      table_path = c;
      found = true;
      break;
    }
    // If every candidate fails, the error of the last one tried is reported.
    last = st.error();
  }
  if (!found) return Wrap(last, "reading mount table");

  std::string types;
  if (Status st = fs.ReadInto(fs.Proc("filesystems"), types); !st) {
    return Wrap(st.error(), "reading filesystem types");
  }
  const auto physical = ParseFilesystems(types);

  MountTable out;
  out.path = table_path;
  out.first_choice = table_path == candidates.front();
  // The file name alone decides which parser runs, so the candidates must keep these base names.
  out.mountinfo = BaseName(table_path) == "mountinfo";
  if (!out.mountinfo) {
    out.partitions = ParseMounts(table, physical);
    return out;
  }
  auto parts = ParseMountinfo(table, table_path, physical);
  if (!parts) return parts.error();
  out.partitions = std::move(*parts);
  return out;
}

Result<std::vector<Partition>> ReadPartitions(HostFs& fs) {
  auto table = ReadMountTable(fs);
  if (!table) return table.error();
  // Sources from a mounts table are returned as listed, /dev/mapper names included.
  if (table->mountinfo) ResolveDevices(fs, table->partitions);
  return std::move(table->partitions);
}

Result<std::vector<Partition>> PartitionReader::Read(HostFs& fs) {
  const bool reuse = last_ && fs.MountsUnchanged(last_->path);
  if (!reuse) {
    auto table = ReadMountTable(fs);
    if (!table) {
      // Forgetting the old table makes the next call read again instead of reusing entries from
      // before the failure.
      last_.reset();
      return table.error();
    }
    last_ = std::move(*table);
  }
  // Resolving works on a copy, because last_ must keep the original sources for the next call to
  // resolve anew.
  std::vector<Partition> parts = last_->partitions;
  if (last_->mountinfo) ResolveDevices(fs, parts);
  // A fallback table is read every time, so that the first choice is taken
  // again as soon as it reads.
  if (!last_->first_choice) last_.reset();
  return parts;
}

// Blocks reserved for root count as neither used nor free, so the two can add up to less than
// total. With 100 blocks, 20 free and 15 available, used is 80 and the percentage is 80 / 95,
// about 84.2.
FsUsage ComputeFsUsage(const FsStat& st) {
  FsUsage u;
  u.total = st.blocks * st.block_size;
  u.free = st.avail_blocks * st.block_size;
  u.used = (st.blocks >= st.free_blocks ? st.blocks - st.free_blocks : 0) * st.block_size;
  const std::uint64_t denom = u.used + u.free;
  if (denom > 0) u.used_percent = static_cast<double>(u.used) / static_cast<double>(denom) * 100.0;
  return u;
}

Result<FsUsage> ReadFsUsage(const Syscalls& sys, const std::string& mountpoint) {
  auto st = sys.Statfs(mountpoint);
  if (!st) return st.error();
  return ComputeFsUsage(*st);
}

}  // namespace rookvale::host
