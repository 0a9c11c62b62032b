/*
 * Gathers log entries from journald and then from Docker under one shared line limit, drops those
 * below the configured level, and translates between level words, ranks and journald priorities.
 * CollectLogs holds mu_ for the whole cycle because it moves the resume marks: last_cursor_ for
 * the journal, docker_since_ and docker_last_shipped_ for Docker. Those marks advance only when
 * their source succeeded, so a failed read leaves them where they were. The level words all go
 * through ParseLogLevel, which makes the comparison independent of case.
 */
#include "collector/logs.h"

#include <fmt/format.h>
#include <time.h>

#include <cstdlib>
#include <utility>

namespace rookvale::collector {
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
      // Skips the second byte of the pair; the loop's own increment steps over the first. The
      // substr calls clip at the end of s, so a sequence cut short there is copied byte by byte.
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

struct tm ToTm(WallTime t, bool local) {
  // floor rounds towards the past also before 1970: half a second before the epoch becomes -1,
  // where a plain cast would give 0.
  time_t secs =
      static_cast<time_t>(std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count());
  struct tm tm {};
  if (local) {
    localtime_r(&secs, &tm);
  } else {
    gmtime_r(&secs, &tm);
  }
  return tm;
}

std::string FormatDateTime(const struct tm& tm, char sep) {
  return fmt::format("{:04d}-{:02d}-{:02d}{}{:02d}:{:02d}:{:02d}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, sep, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

std::string FormatLocalRfc3339(WallTime t) {
  struct tm tm = ToTm(t, true);
  std::string out = FormatDateTime(tm, 'T');
  long off = tm.tm_gmtoff;
  if (off == 0) return out + "Z";
  // The sign is taken before off is made positive, so that the divisions below never yield
  // negative parts. An offset of -12600 seconds gives "-", 12600 / 3600 = 3 and 210 % 60 = 30,
  // hence "-03:30".
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  return out + fmt::format("{}{:02d}:{:02d}", sign, off / 3600, off / 60 % 60);
}

std::string FormatLocalSince(WallTime t) { return FormatDateTime(ToTm(t, true), ' '); }

LogLevel ParseLogLevel(std::string_view word) {
  // The whole word must match and nothing is trimmed, so " warn" is kUnlisted.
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
    // Unlisted words rank with info, so an entry with an unknown level passes an info filter but
    // not a warn one.
    case LogLevel::kInfo:
    case LogLevel::kUnlisted:
      break;
  }
  return 1;
}

std::string_view JournalctlPriority(LogLevel level) {
  switch (level) {
    case LogLevel::kDebug:
      return "debug";
    case LogLevel::kInfo:
      return "info";
    case LogLevel::kError:
      return "err";
    // Unlisted means "warning" here although LevelRank puts it at info, so neither mapping can be
    // derived from the other.
    case LogLevel::kWarn:
    case LogLevel::kUnlisted:
      break;
  }
  return "warning";
}

LevelFilter LevelFilter::FromWord(std::string word) {
  LevelFilter f;
  // An empty word takes the default's level, while f.word stays empty. The level must be parsed
  // before the move below, since the view points into word.
  f.level = ParseLogLevel(word.empty() ? kDefaultLevelFilter : std::string_view(word));
  f.word = std::move(word);
  return f;
}

int LevelPriority(std::string_view level) { return LevelRank(ParseLogLevel(level)); }

std::string JournaldPriorityToLevel(std::string_view priority) {
  if (priority == "0" || priority == "1" || priority == "2" || priority == "3") return "error";
  if (priority == "4") return "warn";
  if (priority == "7") return "debug";
  // Takes 5 and 6, and also an empty or unknown priority.
  return "info";
}

std::string JournaldPriorityName(std::string_view level_filter) {
  return std::string(JournalctlPriority(ParseLogLevel(level_filter)));
}

std::string GuessLogLevel(std::string_view message) {
  std::string m = LowerForMatch(message);
  auto has = [&m](std::string_view w) { return m.find(w) != std::string::npos; };
  // Tested from most to least severe, so "debug: fatal signal" is an error. These are substring
  // matches: "crit" covers "critical", and "0 errors" counts as an error too.
  if (has("error") || has("fatal") || has("panic") || has("crit")) return "error";
  if (has("warn")) return "warn";
  if (has("debug") || has("trace")) return "debug";
  return "info";
}

// n counts bytes, not characters; a shorter string comes back whole.
std::string Truncate(std::string_view s, std::size_t n) { return std::string(s.substr(0, n)); }

// Members are initialised in declaration order, so clock_ must stay declared before last_time_,
// and last_time_ before docker_since_. The clock is called through the member because the
// parameter has already been moved from.
LogCollector::LogCollector(LogSettings settings, WallClock clock, LogToolLimits limits)
    : cfg_(std::move(settings)),
      clock_(std::move(clock)),
      limits_(limits),
      last_time_(clock_()),
      docker_since_(last_time_) {}

std::unique_ptr<LogCollector> NewLogCollector(LogSettings settings, WallClock clock,
                                              LogToolLimits limits) {
  return std::make_unique<LogCollector>(std::move(settings), std::move(clock), limits);
}

std::vector<LogEntry> LogCollector::CollectLogs(const Context& ctx) {
  std::lock_guard<std::mutex> lock(mu_);
  const std::int64_t limit = cfg_.max_lines_per_push;

  // Source failures are dropped on purpose: one broken source must not
  // hold back the other, and the run loop has nothing to do about them.
  std::vector<LogEntry> gathered;
  if (cfg_.journald) {
    if (Result<JournalBatch> j = CollectJournald(ctx, limit); j.ok()) {
      gathered = std::move(j->entries);
      // A batch without a cursor keeps the old one, so the place in the journal is not lost.
      if (!j->cursor.empty()) last_cursor_ = std::move(j->cursor);
    }
  }
  // Docker gets what the journal left over: with a limit of 500 and 480 journal entries, 20. When
  // nothing is left Docker is not asked, and its marks stay put for a later cycle.
  const std::int64_t budget = limit - static_cast<std::int64_t>(gathered.size());
  if (budget > 0 && cfg_.docker) {
    // Taken before the request, so that lines written while it runs are not older than the next
    // starting mark.
    const WallTime started = clock_();
    if (Result<DockerBatch> d = CollectDocker(ctx, budget); d.ok()) {
      for (LogEntry& e : d->entries) gathered.push_back(std::move(e));
      docker_since_ = started;
      docker_last_shipped_ = std::move(d->last_shipped);
    }
  }
  last_time_ = clock_();

  // Filtering comes after the budget was spent, so dropped entries are not replaced and fewer than
  // limit may be returned.
  const int floor = LevelRank(cfg_.level_filter.level);
  std::vector<LogEntry> kept;
  for (LogEntry& e : gathered) {
    if (LevelPriority(e.level) >= floor) kept.push_back(std::move(e));
  }
  // Holds the limit even if a source returned more than it was asked for; the cut falls on the
  // end, so Docker entries go first.
  if (static_cast<std::int64_t>(kept.size()) > limit) kept.resize(static_cast<std::size_t>(limit));
  return kept;
}

}  // namespace rookvale::collector
