// The process-wide logger. Every line goes to standard error prefixed with the
// local date and time ("2026/05/15 13:11:03 "), with a line feed added when
// the message lacks one. There are no levels: a warning says "Warning:" in its
// text. Safe to call from any thread; lines never interleave.
#pragma once

#include <fmt/format.h>

#include <cstdio>
#include <string_view>

namespace rookvale {

void LogLine(std::string_view message);

template <typename... Args>
void Logf(fmt::format_string<Args...> f, Args&&... args) {
  LogLine(fmt::format(f, std::forward<Args>(args)...));
}

// Redirects the log (tests); nullptr restores standard error.
void SetLogOutput(std::FILE* out);

}  // namespace rookvale
