// Small operating-system helpers: the host name and whole-file reads and
// writes, with errors worded like "open /etc/x: permission denied" so that a
// wrapped message names the path and the system's reason.
#pragma once

#include <sys/types.h>

#include <string>

#include "support/result.h"

namespace rookvale {

// The kernel's host name.
Result<std::string> OsHostname();

// Reads a whole file. A missing file gives an error whose Errno() is ENOENT.
Result<std::string> ReadFile(const std::string& path);

// Creates a directory and its missing parents with the given mode (before
// umask). Existing directories are fine.
Status MkdirAll(const std::string& path, mode_t mode);

// Writes data to path, creating it with mode (before umask) or truncating an
// existing file in place, which keeps its mode.
Status WriteFile(const std::string& path, std::string_view data, mode_t mode);

}  // namespace rookvale
