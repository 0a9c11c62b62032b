/*
 * Builds a level filter, parsing the word before it is moved into the record.
 */
#include "logs/settings.h"

#include <utility>

namespace rookvale::logs {

LevelFilter LevelFilter::FromWord(std::string word) {
  LevelFilter f;
  f.level = ParseLogLevel(word.empty() ? kDefaultLevelFilter : std::string_view(word));
  f.word = std::move(word);
  return f;
}

}  // namespace rookvale::logs
