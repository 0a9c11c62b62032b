/*
 * Builds each log message into one string and writes it with a single fwrite and flush. One mutex
 * covers the whole of LogLine and also guards the chosen stream and the cached journal decision.
 * The first line after start-up or after SetLogOutput makes that decision from JOURNAL_STREAM, and
 * it selects between priority prefixes and a local time stamp.
 */
#include "support/log.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "support/clock.h"
namespace rookvale {
namespace {

std::mutex g_mu;
std::FILE* g_out = nullptr;
// Decided at the first line written to a stream, under g_mu.
std::optional<bool> g_journal;

template <typename T>
bool ParseNumber(std::string_view s, T& out) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // from_chars stops at the first character that doesn't fit, so the end check is what rejects
  // text such as "12x".
  return ec == std::errc() && end == s.data() + s.size() && !s.empty();
}

}  // namespace

bool IsJournalStream(int fd, std::string_view journal_stream) {
  const auto colon = journal_stream.find(':');
  if (colon == std::string_view::npos) return false;
  unsigned long long dev = 0, ino = 0;
  if (!ParseNumber(journal_stream.substr(0, colon), dev) ||
      !ParseNumber(journal_stream.substr(colon + 1), ino))
    return false;
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  return st.st_dev == dev && st.st_ino == ino;
}

void SetLogOutput(std::FILE* out) {
  std::lock_guard lock(g_mu);
  g_out = out;
  g_journal.reset();
}

void LogLine(std::string_view message, LogPriority priority) {
  std::lock_guard lock(g_mu);
  std::FILE* out = g_out ? g_out : stderr;
  if (!g_journal) {
    const char* stream = std::getenv("JOURNAL_STREAM");
    g_journal = stream && IsJournalStream(fileno(out), stream);
  }
  std::string line;
  if (*g_journal) {
    // journald takes each line as its own record: every line of a message
    // that runs over several carries the prefix.
    const std::string prefix = fmt::format("<{}>", static_cast<int>(priority));
    std::size_t pos = 0;
    while (pos < message.size()) {
      std::size_t end = message.find('\n', pos);
      // With no line feed left, end is the last byte, so the append below takes the rest. At
      // priority 4, "a\nb" becomes "<4>a\n<4>b".
      if (end == std::string_view::npos) end = message.size() - 1;
      line += prefix;
      line.append(message.substr(pos, end - pos + 1));
      pos = end + 1;
    }
    // The text is already in line; emptying message keeps the shared append below from adding it
    // twice.
    message = {};
    if (line.empty()) line = prefix;
  } else {
    line = FormatLocalLogTime(SystemWallClock());
    line.push_back(' ');
  }
  line.append(message);
  if (line.back() != '\n') line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

}  // namespace rookvale
