// The level words of shipped log lines and the mappings between them and
// what the sources carry: a filter word, a journal PRIORITY, the words of a
// container line. Pure functions, no state.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace rookvale::logs {

// The level words the filter knows. kUnlisted stands for any other word.
enum class LogLevel { kDebug, kInfo, kWarn, kError, kUnlisted };

// The level a word names; case does not matter: debug; info; warn, warning;
// error, fatal, critical; anything else, the empty word included, kUnlisted.
LogLevel ParseLogLevel(std::string_view word);

// The filter rank of a level: debug 0, info 1, warn 2, error 3, unlisted 1.
int LevelRank(LogLevel level);

// The rank of a level word: LevelRank(ParseLogLevel(word)).
int WordRank(std::string_view word);

// The highest journal PRIORITY (0 emerg .. 7 debug) a level filter reads:
// debug 7, info 6, error 3, warn and unlisted 4.
//
// An unlisted word is ranked like info but reads the journal from warning
// on, and that difference is deliberate: the rank answers "how important is
// a line whose level has no name here" (an ordinary one, so an info filter
// never hides it), while the journal ceiling answers "how much journal does
// a filter without meaning want", where the agent's default, warning, keeps
// a typo from turning into a flood of journal lines. A filter word such as
// "notice" therefore reads the journal from warning and lets container lines
// of info through.
int JournalPriorityCeiling(LogLevel level);

// The level word of a journal PRIORITY text: "0".."3" error, "4" warn,
// "7" debug, anything else info.
std::string LevelOfJournalPriority(std::string_view priority);

// The level word guessed from a container line: "error", "warn", "debug" or
// "info", from plain substrings of the lower-cased message, first matching
// row wins.
std::string GuessLogLevel(std::string_view message);

// What every shipped message is cut to, in bytes.
inline constexpr std::size_t kMaxMessageBytes = 4096;

// At most n bytes of s; may cut a multi-byte character (the JSON writer
// turns the broken bytes into U+FFFD).
std::string Truncate(std::string_view s, std::size_t n);

}  // namespace rookvale::logs
