/*
 * Checks the text-level helpers of log collection: level words and priorities, byte truncation,
 * journal entries, Docker stamps and lines, container log bodies, and the split of a line budget.
 * Most tests walk a local table of inputs and wanted results, so a new case is usually one more
 * row. The tests share no mutable state and can run in any order. What they do share is a fixed
 * moment, a function that flattens an entry to text, and a builder for multiplexed frames.
 */
#include "logs/lines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logs/containers.h"
#include "logs/levels.h"
#include "support/json_writer.h"

namespace rookvale::logs {
namespace {

using std::chrono::seconds;
using ::testing::ElementsAre;

// 2026-05-15T13:11:03Z
const WallTime kStart = WallTime(seconds(1778850663));

// Joins the five fields in a fixed order, so that one string comparison covers a whole entry and a
// failure prints all of it.
std::string Show(const LogEntry& e) {
  return e.timestamp + "|" + e.source + "|" + e.level + "|" + e.message + "|" + e.unit;
}

// A lower priority number is more severe, and the ceiling is the highest number still read. An
// unlisted word splits the two scales: "notice" and the empty filter get the ceiling of warn (4)
// but the rank of info (1).
TEST(LogLevels, Table) {
  struct {
    std::string filter;
    int journal_ceiling, rank;
  } filters[] = {
      {"warn", 4, 2},  {"WARN", 4, 2},  {"warning", 4, 2},  {"info", 6, 1},   {"debug", 7, 0},
      {"error", 3, 3}, {"fatal", 3, 3}, {"Critical", 3, 3}, {"notice", 4, 1}, {"", 4, 1},
  };
  for (const auto& f : filters) {
    EXPECT_EQ(JournalPriorityCeiling(ParseLogLevel(f.filter)), f.journal_ceiling) << f.filter;
    EXPECT_EQ(WordRank(f.filter), f.rank) << f.filter;
  }

  // Only the exact one-digit text counts: "03" is not taken as 3 and falls back to info, as do "8"
  // and an empty priority.
  std::pair<std::string, std::string> priorities[] = {
      {"0", "error"}, {"1", "error"}, {"2", "error"}, {"3", "error"}, {"4", "warn"}, {"5", "info"},
      {"6", "info"},  {"7", "debug"}, {"", "info"},   {"03", "info"}, {"8", "info"},
  };
  for (const auto& [p, level] : priorities) EXPECT_EQ(LevelOfJournalPriority(p), level) << p;

  // A keyword counts anywhere in the text, even inside a word or a negated phrase, and error beats
  // warn wherever each stands. The literal with U+0130 is split because "c" is a hex digit and
  // would otherwise be read as part of the escape before it.
  std::pair<std::string, std::string> guesses[] = {
      {"connected to db", "info"},
      {"Warning: disk almost full", "warn"},
      {"no errors found", "error"},
      {"search criteria updated", "error"},
      {"stack trace follows", "debug"},
      {"WARN and ERROR", "error"},
      {"kernel PANIC", "error"},
      {"DEBUG: x", "debug"},
      // Lower-cased the Unicode way: U+0130 becomes "i".
      {"kernel pan\xC4\xB0"
       "c",
       "error"},
  };
  for (const auto& [msg, level] : guesses) EXPECT_EQ(GuessLogLevel(msg), level) << msg;
}

TEST(LogText, TruncateCutsBytes) {
  EXPECT_EQ(Truncate("abc", 5), "abc");
  EXPECT_EQ(Truncate("abc", 3), "abc");
  // The limit counts bytes, not characters: 2 keeps "h" and the first half of the two-byte
  // character.
  EXPECT_EQ(Truncate("h\xC3\xA9llo", 2), "h\xC3");
  EXPECT_EQ(Truncate("", 0), "");
}

TEST(LogText, JournalEntry) {
  // The last argument is microseconds since the epoch; the .999999 is dropped, not rounded up to
  // 13:11:04.
  EXPECT_EQ(Show(JournalEntry("m", "3", "u.service", 1747314663999999)),
            "2025-05-15T13:11:03Z|journald|error|m|u.service");
  EXPECT_EQ(Show(JournalEntry("\x1b[31mh\xff", "", "a\x01", 0)),
            "1970-01-01T00:00:00Z|journald|info|\x1b[31mh\xff|a\x01");
}

TEST(LogText, LongJournalMessageCutInsideCharacterIsReplacedOnTheWire) {
  // 4,100 bytes whose 4096th byte starts a two-byte character.
  std::string message = std::string(4095, 'a') + "\xC3\xA9" + "bcd";
  // Guards the premise: 4095 + 2 + 3 bytes, so a cut at 4096 keeps only the first byte of the
  // pair.
  ASSERT_EQ(message.size(), 4100u);
  LogEntry entry = JournalEntry(message, "3", "", 0);
  EXPECT_EQ(entry.message.size(), 4096u);
  std::string wire;
  AppendJsonString(wire, entry.message);
  EXPECT_EQ(wire, "\"" + std::string(4095, 'a') + "\\ufffd\"");
}

TEST(LogText, ParseDockerLogLine) {
  // Must stay the text of kStart, which is passed below as the time for lines without a usable
  // stamp. A valid stamp is returned as written, offset included. Only then is the message
  // trimmed; a line without one keeps its outer blanks.
  const std::string now = "2026-05-15T13:11:03Z";
  struct {
    std::string line, timestamp, message;
  } cases[] = {
      {"2026-05-15T13:11:03.123456789Z connected to db", "2026-05-15T13:11:03.123456789Z",
       "connected to db"},
      // Any fraction, whole seconds (Podman's) and an offset; white space
      // trimmed, Unicode spaces included.
      {"2026-05-15T13:11:03.1Z \xC2\xA0 msg \xE3\x80\x80", "2026-05-15T13:11:03.1Z", "msg"},
      {"2026-05-15T13:11:03Z connected to the db", "2026-05-15T13:11:03Z", "connected to the db"},
      {"2026-05-15T15:11:03+02:00 short", "2026-05-15T15:11:03+02:00", "short"},
      {"2026-05-15T13:11:03Z", "2026-05-15T13:11:03Z", ""},
      // Text before the first blank that is not a stamp: the whole line.
      {"2026-05-15T13:11:03.123456789+02:00xxxx msg", now,
       "2026-05-15T13:11:03.123456789+02:00xxxx msg"},
      {"2026-05-15T13:11:03.123456789Z_no_blank", now, "2026-05-15T13:11:03.123456789Z_no_blank"},
      {"2026-05-15 13:11:03Z abcd", now, "2026-05-15 13:11:03Z abcd"},
      {"xxxxxxxxxxxxxxxxxxxxxxxx  message here", now, "xxxxxxxxxxxxxxxxxxxxxxxx  message here"},
      {"xxxx-xxxxxxxxxxxxxxxxxxx   message ", now, "xxxx-xxxxxxxxxxxxxxxxxxx   message "},
      {"", now, ""},
      {"2026-05-15T13:11:03.123456789Z    ", "2026-05-15T13:11:03.123456789Z", ""},
  };
  for (const auto& c : cases) {
    DockerLogLine got = ParseDockerLogLine(c.line, kStart);
    EXPECT_EQ(got.timestamp, c.timestamp) << c.line;
    EXPECT_EQ(got.message, c.message) << c.line;
  }
}

TEST(LogText, DockerStampNanos) {
  // The LL makes the product 64-bit; as plain int it would overflow.
  const std::int64_t s = 1778850663LL * 1000000000;
  EXPECT_EQ(DockerStampNanos("2026-05-15T13:11:03Z"), s);
  EXPECT_EQ(DockerStampNanos("2026-05-15T13:11:03.5Z"), s + 500000000);
  // Here the offset is applied: 15:11:03+02:00 is 13:11:03Z, hence s plus the fraction.
  EXPECT_EQ(DockerStampNanos("2026-05-15T15:11:03.123456789+02:00"), s + 123456789);
  EXPECT_EQ(DockerStampNanos("2026-05-15T13:11:03.Z"), std::nullopt);
  EXPECT_EQ(DockerStampNanos("2026-05-15 13:11:03Z"), std::nullopt);
  // Beyond what 64-bit nanoseconds hold.
  EXPECT_EQ(DockerStampNanos("9999-12-31T23:59:59.999999999Z"), std::nullopt);
  // The low end: signed 64-bit nanoseconds reach back only to the year 1677.
  EXPECT_EQ(DockerStampNanos("0000-01-01T00:00:00Z"), std::nullopt);
}

// Builds one frame: the stream number, three zero bytes, then the payload length as four bytes,
// highest first. A payload of 300 bytes gives 0, 0, 1, 44. The brace list keeps the zero bytes,
// which a C string literal would end at.
std::string Frame(char stream, const std::string& payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  return std::string{stream,
                     '\0',
                     '\0',
                     '\0',
                     static_cast<char>(n >> 24),
                     static_cast<char>(n >> 16),
                     static_cast<char>(n >> 8),
                     static_cast<char>(n)} +
         payload;
}

// "part" and "ial" show that a line may span frames. With complete false, an unterminated last
// line is dropped, since its rest may still be to come; with true it is kept. Taking 3 bytes off
// leaves a last frame that announces 10 bytes and holds 7.
TEST(LogText, ContainerLogLines) {
  const std::string mux = Frame(1, "out 1\n") + Frame(2, "err 1\n") + Frame(1, "part") +
                          Frame(1, "ial\n") + Frame(1, "no newline");
  struct {
    std::string name, body;
    bool tty, complete;
    std::vector<std::string> want;
  } cases[] = {
      {"multiplexed", mux, false, true, {"out 1", "err 1", "partial", "no newline"}},
      {"multiplexed, cut", mux, false, false, {"out 1", "err 1", "partial"}},
      {"frame cut short",
       mux.substr(0, mux.size() - 3),
       false,
       false,
       {"out 1", "err 1", "partial"}},
      {"tty", "a\r\nb\n\nc", true, true, {"a", "b", "", "c"}},
      {"tty, cut", "a\r\nb\n\nc", true, false, {"a", "b", ""}},
      {"empty", "", false, true, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ContainerLogLines(c.body, c.tty, c.complete), c.want) << c.name;
  }
  // The excess over the limit is discarded up to the newline rather than becoming a line of its
  // own, so "y" comes next.
  const std::string huge(kMaxContainerLine + 10, 'x');
  EXPECT_THAT(ContainerLogLines(huge + "\ny\n", true, true),
              ElementsAre(huge.substr(0, kMaxContainerLine), "y"));
}

// No one gets more than it asked for, and a remainder goes to the earlier ones. With 100 for {500,
// 500, 1}, the last takes 1 and the other 99 split into 50 and 49; with 10 for {7, 7, 7}, each
// gets 3 and the first the odd one.
TEST(LogShare, EqualShareFirstThenTheUnusedPart) {
  struct {
    std::vector<std::int64_t> demands;
    std::int64_t budget;
    std::vector<std::int64_t> want;
  } cases[] = {
      {{500, 2, 3, 1, 0}, 100, {94, 2, 3, 1, 0}},
      {{500, 500, 1}, 100, {50, 49, 1}},
      {{10, 10}, 100, {10, 10}},
      {{7, 7, 7}, 10, {4, 3, 3}},
      {{}, 100, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ShareBudget(c.demands, c.budget), c.want);
}

}  // namespace
}  // namespace rookvale::logs
