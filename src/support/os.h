// Small operating-system helpers: the host name and whole-file reads and
// writes, with errors worded like "open /etc/x: permission denied" so that a
// wrapped message names the path and the system's reason.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "support/result.h"

namespace rookvale {

// Opens refused for want of a descriptor (EMFILE, ENFILE), counted for the
// whole process. A reader that cannot open a file reports that file as
// absent, which on its own would look like a host with nothing to show; the
// run loop tells the user from this count instead. Thread-safe.
void NoteOpenFailure(int err);
std::uint64_t DescriptorShortages();

// The kernel's host name.
Result<std::string> OsHostname();

// What a read of a file from outside the agent accepts. A file that is not
// regular is refused unless allowed (a FIFO blocks a reader for ever, a
// device such as /dev/zero never ends); the open itself never blocks; more
// than max_bytes is refused rather than read on.
struct FileLimits {
  std::size_t max_bytes;
  bool regular_only = true;
};

// Reads a whole file within limits. A missing file gives an error whose
// Errno() is ENOENT; the others name the file and the reason ("open x: not a
// regular file", "read x: larger than 1048576 bytes").
Result<std::string> ReadFile(const std::string& path, FileLimits limits);

// Creates a directory and its missing parents with the given mode (before
// umask). Existing directories are fine.
Status MkdirAll(const std::string& path, mode_t mode);

// Writes data to path, creating it with mode (before umask) or truncating an
// existing file in place, which keeps its mode.
Status WriteFile(const std::string& path, std::string_view data, mode_t mode);

}  // namespace rookvale
