/*
 * Finds the agent's own container ID by searching the root field of each mount for a directory
 * named after a container.
 */
#include "host/own_container.h"

#include "support/os.h"
#include "support/text.h"

namespace rookvale::host {
namespace {

constexpr std::size_t kIdLength = 64;

bool IsHexId(std::string_view s) {
  if (s.size() != kIdLength) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

std::string ParseOwnContainerId(std::string_view mountinfo) {
  Lines lines(mountinfo);
  std::string_view line;
  while (lines.Next(line)) {
    std::string_view fields[4];
    if (SplitFields(line, fields) < 4) continue;
    const std::string_view root = fields[3];
    // This also matches the end of "overlay-containers/". A match without a valid ID moves the
    // search on within the same root.
    for (std::size_t at = root.find("containers/"); at != std::string_view::npos;
         at = root.find("containers/", at + 1)) {
      const std::string_view id = root.substr(at + 11, kIdLength);
      // The check for the closing slash runs only once 64 digits are known to be there, which
      // keeps its offset within root.
      if (IsHexId(id) && root.substr(at + 11 + kIdLength, 1) == "/") return std::string(id);
    }
  }
  return "";
}

std::string ReadOwnContainerId(const HostPaths& paths) {
  auto text = ReadFile(paths.self_mountinfo, {.max_bytes = 4 << 20});
  return text ? ParseOwnContainerId(*text) : "";
}

}  // namespace rookvale::host
