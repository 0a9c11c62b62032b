// What the log collector does, typed and defaulted once when the
// configuration is loaded. Kept apart from the collector so that the
// configuration can carry these records without pulling in the sources.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "logs/levels.h"

namespace rookvale::logs {

inline constexpr std::string_view kDefaultLevelFilter = "warn";
inline constexpr std::int64_t kDefaultMaxLinesPerPush = 100;

// The configured level filter: the word as written, which the start-up line
// shows ("" prints nothing), and the level it stands for. An empty word
// stands for the default.
struct LevelFilter {
  std::string word{kDefaultLevelFilter};
  LogLevel level = ParseLogLevel(kDefaultLevelFilter);

  static LevelFilter FromWord(std::string word);
};

struct LogSettings {
  bool journald = true;  // run the journal source
  bool docker = true;    // run the container log source
  LevelFilter level_filter;
  // Cap on the entries of one collection; positive.
  std::int64_t max_lines_per_push = kDefaultMaxLinesPerPush;
};

}  // namespace rookvale::logs
