// The process-wide logger. Every line goes to standard error, with a line
// feed added when the message lacks one, and carries a priority (syslog's
// numbers). To a terminal or a file a line starts with the local date and
// time ("2026/05/15 13:11:03 ") and the priority is not shown: a warning says
// "Warning:" in its text where it always has. When standard error is the
// journal (systemd names its stream in JOURNAL_STREAM as "device:inode"),
// the line instead starts with its sd-daemon prefix ("<4>") and no time
// stamp, since journald stamps each line itself and reads the priority from
// the prefix. Safe to call from any thread; lines never interleave.
#pragma once

#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace rookvale {

// syslog(3) priorities, as journald reads them from the prefix.
enum class LogPriority { kError = 3, kWarning = 4, kNotice = 5, kInfo = 6 };

void LogLine(std::string_view message, LogPriority priority = LogPriority::kInfo);

template <typename... Args>
void Logf(fmt::format_string<Args...> f, Args&&... args) {
  LogLine(fmt::format(f, std::forward<Args>(args)...));
}

template <typename... Args>
void LogNotice(fmt::format_string<Args...> f, Args&&... args) {
  LogLine(fmt::format(f, std::forward<Args>(args)...), LogPriority::kNotice);
}

template <typename... Args>
void LogWarning(fmt::format_string<Args...> f, Args&&... args) {
  LogLine(fmt::format(f, std::forward<Args>(args)...), LogPriority::kWarning);
}

template <typename... Args>
void LogError(fmt::format_string<Args...> f, Args&&... args) {
  LogLine(fmt::format(f, std::forward<Args>(args)...), LogPriority::kError);
}

// Redirects the log (tests); nullptr restores standard error. Whether the
// output is the journal is decided again for the new stream.
void SetLogOutput(std::FILE* out);

// Whether the descriptor is the stream journal_stream names ("device:inode",
// both decimal, as in JOURNAL_STREAM); false for an empty or malformed name.
bool IsJournalStream(int fd, std::string_view journal_stream);

}  // namespace rookvale
