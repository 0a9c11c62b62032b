// User names by numeric user ID from /etc/passwd, and from nothing else: no
// NSS, no directory service, so a user known only elsewhere has no name. The
// file is parsed once into a table that answers every lookup of a pass.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/file_stamp.h"
#include "host/host_fs.h"
#include "support/result.h"

namespace rookvale::host {

class PasswdTable {
 public:
  PasswdTable() = default;

  // Entries are lines "name:password:uid:gid:gecos:home:shell". Blank lines,
  // lines starting with "#" (after leading white space), lines with fewer than
  // seven fields and entries with an empty name or a user-ID field that is not
  // a decimal number are skipped.
  static PasswdTable Parse(std::string_view passwd);

  // The name of the first entry whose user ID equals uid; empty when none.
  std::string_view Lookup(std::uint32_t uid) const;

  std::size_t size() const { return by_uid_.size(); }

 private:
  // Sorted by uid; for a uid listed twice only the first entry is kept.
  std::vector<std::pair<std::uint32_t, std::string>> by_uid_;
};

// Reads the passwd path, which HOST_ETC never moves.
Result<PasswdTable> ReadPasswd(const HostFs& fs);

// The table of the last reading, kept from one cycle to the next and read
// again only when the file's stamp changed: the file changes when a user is
// added, the table is wanted every cycle. A failed reading is not kept.
class PasswdCache {
 public:
  const Result<PasswdTable>& Get(const HostFs& fs);

 private:
  FileStamp stamp_;
  std::optional<Result<PasswdTable>> table_;
};

}  // namespace rookvale::host
