// The process table: the IDs of all current processes, taken from the
// numeric entries of the /proc directory.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "host/paths.h"
#include "support/result.h"

namespace rookvale::host {

// The process ID named by a /proc entry: a decimal number (digits only) that
// fits a signed 32-bit integer; nullopt for every other name.
std::optional<std::int32_t> ParseProcessId(std::string_view entry);

// The process IDs under paths.proc in ascending order. Fails only when the
// directory cannot be opened or listed ("listing processes: ...").
class ProcFileCache;

// With files, the directory stays open for the next listing.
Result<std::vector<std::int32_t>> ListProcesses(const HostPaths& paths,
                                                ProcFileCache* files = nullptr);

}  // namespace rookvale::host
