// The process table: the IDs of all current processes, taken from the
// numeric entries of the /proc directory.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "host/host_fs.h"
#include "support/result.h"

namespace rookvale::host {

// The process ID named by a /proc entry: a decimal number (digits only) that
// fits a signed 32-bit integer; nullopt for every other name.
std::optional<std::int32_t> ParseProcessId(std::string_view entry);

// The process IDs under the proc root in ascending order. Fails only when
// the directory cannot be opened or listed ("listing processes: ..."). A
// handle that keeps descriptors keeps the directory open for the next
// listing.
Result<std::vector<std::int32_t>> ListProcesses(HostFs& fs);

}  // namespace rookvale::host
