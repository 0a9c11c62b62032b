#include "logs/levels.h"

namespace rookvale::logs {
namespace {

// Lower-cases the way the level words are compared. Only the letters that
// can take part in an ASCII match matter: ASCII capitals, and the two
// non-ASCII characters whose lower-case form is ASCII (U+0130 -> i,
// U+212A KELVIN SIGN -> k). Every other byte is kept; none of them can
// complete an ASCII substring.
std::string LowerForMatch(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (s.substr(i, 2) == "\xC4\xB0") {
      out += 'i';
      i += 1;
    } else if (s.substr(i, 3) == "\xE2\x84\xAA") {
      out += 'k';
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

LogLevel ParseLogLevel(std::string_view word) {
  const std::string w = LowerForMatch(word);
  if (w == "debug") return LogLevel::kDebug;
  if (w == "info") return LogLevel::kInfo;
  if (w == "warn" || w == "warning") return LogLevel::kWarn;
  if (w == "error" || w == "fatal" || w == "critical") return LogLevel::kError;
  return LogLevel::kUnlisted;
}

int LevelRank(LogLevel level) {
  switch (level) {
    case LogLevel::kDebug:
      return 0;
    case LogLevel::kWarn:
      return 2;
    case LogLevel::kError:
      return 3;
    case LogLevel::kInfo:
    case LogLevel::kUnlisted:
      break;
  }
  return 1;
}

int WordRank(std::string_view word) { return LevelRank(ParseLogLevel(word)); }

int JournalPriorityCeiling(LogLevel level) {
  switch (level) {
    case LogLevel::kDebug:
      return 7;
    case LogLevel::kInfo:
      return 6;
    case LogLevel::kError:
      return 3;
    case LogLevel::kWarn:
    case LogLevel::kUnlisted:
      break;
  }
  return 4;
}

std::string LevelOfJournalPriority(std::string_view priority) {
  if (priority == "0" || priority == "1" || priority == "2" || priority == "3") return "error";
  if (priority == "4") return "warn";
  if (priority == "7") return "debug";
  return "info";
}

std::string GuessLogLevel(std::string_view message) {
  std::string m = LowerForMatch(message);
  auto has = [&m](std::string_view w) { return m.find(w) != std::string::npos; };
  if (has("error") || has("fatal") || has("panic") || has("crit")) return "error";
  if (has("warn")) return "warn";
  if (has("debug") || has("trace")) return "debug";
  return "info";
}

std::string Truncate(std::string_view s, std::size_t n) { return std::string(s.substr(0, n)); }

}  // namespace rookvale::logs
