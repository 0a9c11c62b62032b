// The log positions kept on disk, so that a restart, an upgrade or a reboot
// resumes where delivery stopped: the journal cursor and, per container,
// its position, its TTY flag and, for a container already removed, the
// lines it gave that are not yet shipped. One small JSON file, replaced
// whole (a temporary file beside it, synced, renamed over it) so that a
// crash leaves either the old positions or the new ones.
#pragma once

#include <map>
#include <string>

#include "logs/containers.h"
#include "support/clock.h"
#include "support/result.h"

namespace rookvale::logs {

// The file's layout; a file of another one is not read.
inline constexpr int kPositionsFormat = 1;

struct SavedPositions {
  // When the positions were written: reading of what was not known then
  // (a container started while the agent was away) starts here.
  WallTime saved_at;
  std::string journal_cursor;  // "" when nothing was shipped yet
  std::map<std::string, ContainerSource::Known> containers;
};

// The file's text, with or without the moment it is written (without: to
// tell whether anything changed).
std::string RenderPositions(const SavedPositions& positions, bool with_time);

// Errors: "reading log positions from <path>: ..." (unreadable, not JSON,
// another layout).
Result<SavedPositions> LoadPositions(const std::string& path);

// Writes the text to path atomically with mode 0600, making its directory
// when missing. Errors: "writing log positions to <path>: ...".
Status SavePositions(const std::string& path, const std::string& text);

}  // namespace rookvale::logs
