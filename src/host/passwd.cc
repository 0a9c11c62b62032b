/*
 * Builds a uid-to-name table from passwd text and answers lookups by binary search.
 * PasswdCache::Get reads and parses again through ReadPasswd once the file's stamp differs,
 * replacing the table it holds. That ends the life of the old names, so a view obtained from
 * Lookup must not be used after a later Get.
 */
#include "host/passwd.h"

#include <algorithm>
#include <cstdint>

#include "host/read_file.h"
#include "support/text.h"

namespace rookvale::host {

PasswdTable PasswdTable::Parse(std::string_view passwd) {
  PasswdTable t;
  Lines lines(passwd);
  for (std::string_view raw; lines.Next(raw);) {
    std::string_view line = TrimSpace(raw);
    if (line.empty() || line.front() == '#') continue;
    std::string_view fields[7];
    std::size_t n = 0;
    std::string_view rest = line;
    // A line with five colons stops at n = 6 and is skipped below; anything after a seventh colon
    // is ignored.
    while (n < 7) {
      std::size_t colon = rest.find(':');
      fields[n++] = rest.substr(0, colon);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    if (n < 7 || fields[0].empty()) continue;
    auto uid = ParseUint(fields[2]);
    // Without the range check the cast would wrap, and 4294967296 would be listed as uid 0.
    if (!uid || *uid > UINT32_MAX) continue;
    t.by_uid_.emplace_back(static_cast<std::uint32_t>(*uid), std::string(fields[0]));
  }
  // Stable, so the first of several entries for one uid stays in front.
  std::stable_sort(t.by_uid_.begin(), t.by_uid_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  t.by_uid_.erase(std::unique(t.by_uid_.begin(), t.by_uid_.end(),
                              [](const auto& a, const auto& b) { return a.first == b.first; }),
                  t.by_uid_.end());
  return t;
}

std::string_view PasswdTable::Lookup(std::uint32_t uid) const {
  auto it = std::lower_bound(by_uid_.begin(), by_uid_.end(), uid,
                             [](const auto& e, std::uint32_t u) { return e.first < u; });
  // lower_bound may stop at a larger uid: with 0 and 1000 listed, looking up 5 lands on 1000.
  if (it == by_uid_.end() || it->first != uid) return {};
  return it->second;
}

Result<PasswdTable> ReadPasswd(const HostFs& fs) {
  auto text = ReadProcFile(fs.paths().passwd);
  if (!text) return Wrap(text.error(), "reading users");
  return PasswdTable::Parse(*text);
}

const Result<PasswdTable>& PasswdCache::Get(const HostFs& fs) {
  // Stamped before the reading, so a change made while it runs is seen at
  // the next call.
  const FileStamp now = FileStamp::Of(fs.paths().passwd);
  if (table_ && table_->ok() && now.exists && now == stamp_) return *table_;
  table_.emplace(ReadPasswd(fs));
  stamp_ = now;
  return *table_;
}

}  // namespace rookvale::host
