// The log line record and the pure parsers that make it from what the
// sources hand over: a journal entry's fields, and the Docker Engine API's
// log stream (multiplexed or raw) with Docker's time stamp in front of each
// line. No I/O here, so each parser is tested and fuzzed on bytes alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/clock.h"

namespace rookvale::logs {

// One log line as gathered; the wire form has the same five fields.
struct LogEntry {
  std::string timestamp;
  std::string source;
  std::string level;
  std::string message;
  std::string unit;
};

// A journal entry from its fields' values (without the "NAME=" prefix):
// stamped with its realtime in microseconds (RFC 3339 in UTC, whole
// seconds), source "journald", the level of its PRIORITY, the message cut to
// kMaxMessageBytes, the unit as it is.
LogEntry JournalEntry(std::string_view message, std::string_view priority, std::string_view unit,
                      std::uint64_t realtime_usec);

// Docker's time stamp and the message of one line read with timestamps on;
// a line without a recognisable stamp is the message, whole, stamped with
// `now` (UTC).
struct DockerLogLine {
  std::string timestamp;
  std::string message;
};
DockerLogLine ParseDockerLogLine(std::string_view line, WallTime now);

// Docker's RFC 3339 time stamp (any fraction, Z or a numeric offset) in
// nanoseconds since the epoch; nothing for any other text.
std::optional<std::int64_t> DockerStampNanos(std::string_view stamp);

// The longest line a container source takes, in bytes; the rest of a longer
// line is dropped (the message is cut far shorter anyway).
inline constexpr std::size_t kMaxContainerLine = 64 * 1024;

// The lines of a container's log answer, oldest first. A multiplexed answer
// (no TTY) is a run of frames, each an 8-byte header (stream, three zero
// bytes, the payload's length big-endian) and its payload; a TTY answer is
// the raw bytes. A frame or line cut off by the end of an incomplete answer
// is left out (it is read again next time); when `complete`, a last line
// without a newline is a line. A carriage return before a newline is
// dropped and lines are cut to kMaxContainerLine.
std::vector<std::string> ContainerLogLines(std::string_view body, bool tty, bool complete);

}  // namespace rookvale::logs
