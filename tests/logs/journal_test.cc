// The journal source against real journal files that systemd-journal-remote
// wrote, read with the journal's own library.
#include "logs/journal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "logs/journal_files.h"

namespace rookvale::logs {
namespace {

using rookvale::testing::JournalFiles;
using rookvale::testing::JournalRecord;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string Show(const LogEntry& e) {
  return e.timestamp + "|" + e.source + "|" + e.level + "|" + e.message + "|" + e.unit;
}
std::vector<std::string> Messages(const std::vector<LogEntry>& v) {
  std::vector<std::string> out;
  for (const LogEntry& e : v) out.push_back(e.message);
  return out;
}

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!JournalFiles::Available()) GTEST_SKIP() << "needs systemd-journal-remote";
  }
  std::unique_ptr<JournalSource> Open(LogLevel filter = LogLevel::kWarn) {
    auto opened = JournalSource::Open(files_.dir(), filter, files_.Base());
    EXPECT_TRUE(opened) << opened.error().Message();
    return opened ? std::move(*opened) : nullptr;
  }
  // Reads until nothing new comes, committing every batch, and returns the
  // messages in the order read.
  std::vector<std::string> Drain(JournalSource& source, std::string& cursor, std::int64_t limit) {
    std::vector<std::string> all;
    for (int i = 0; i < 100; ++i) {
      auto batch = source.Read(cursor, limit, limit * 10);
      EXPECT_TRUE(batch) << batch.error().Message();
      if (!batch || batch->cursor.empty()) break;
      for (const std::string& m : Messages(batch->entries)) all.push_back(m);
      cursor = batch->cursor;
    }
    return all;
  }

  JournalFiles files_;
};

TEST_F(JournalTest, ReadsFieldsFiltersAndCuts) {
  const std::string unit = "rookvale-test.service";
  const std::string long_message(5000, 'L');
  files_.Write({{"real journal error", "3", unit},
                {long_message, "4", unit},
                {"\x1b[0mbad\xff", "4", "a\x01"},
                {"chatter", "6", unit},
                {"", "3", unit},
                {"no priority", "", unit}});
  auto source = Open();
  auto batch = source->Read("", 100, 1000);
  ASSERT_TRUE(batch) << batch.error().Message();
  EXPECT_THAT(batch->entries,
              ::testing::Pointwise(
                  ::testing::Truly([](const auto& pair) {
                    return Show(std::get<0>(pair)) == std::get<1>(pair);
                  }),
                  std::vector<std::string>{
                      files_.Stamp(1) + "|journald|error|real journal error|" + unit,
                      files_.Stamp(2) + "|journald|warn|" + std::string(4096, 'L') + "|" + unit,
                      files_.Stamp(3) + "|journald|warn|\x1b[0mbad\xff|a\x01",
                  }));
  // The cursor is the newest entry read, the one without MESSAGE included;
  // read after it, nothing is new.
  ASSERT_FALSE(batch->cursor.empty());
  auto again = source->Read(batch->cursor, 100, 1000);
  ASSERT_TRUE(again);
  EXPECT_THAT(again->entries, IsEmpty());
  // Without a commit the same entries come again.
  EXPECT_EQ(source->Read("", 100, 1000)->entries.size(), 3u);
}

TEST_F(JournalTest, StartsAtTheAgentsStart) {
  files_.Write({{"before"}, {"after"}});
  auto opened = JournalSource::Open(files_.dir(), LogLevel::kWarn,
                                    files_.Base() + std::chrono::microseconds(2));
  ASSERT_TRUE(opened);
  EXPECT_THAT(Messages((*opened)->Read("", 100, 1000)->entries), ElementsAre("after"));
}

TEST_F(JournalTest, OversizedEntryIsCutAndTheOnesBehindAreRead) {
  // Over 256 KiB: the journal tool's JSON line for it ended the old reading.
  files_.Write({{"before"}, {std::string(300 * 1024, 'X')}, {"after"}});
  auto source = Open();
  std::string cursor;
  std::vector<std::string> got = Drain(*source, cursor, 100);
  EXPECT_THAT(got, ElementsAre("before", std::string(kMaxMessageBytes, 'X'), "after"));
}

TEST_F(JournalTest, EntriesWithoutMessageDoNotBlockTheOnesBehind) {
  std::vector<JournalRecord> records(150, JournalRecord{""});
  for (int i = 1; i <= 20; ++i) records.push_back({fmt::format("real {}", i)});
  files_.Write(records);
  auto source = Open();
  std::string cursor;
  std::vector<std::string> want;
  for (int i = 1; i <= 20; ++i) want.push_back(fmt::format("real {}", i));
  EXPECT_EQ(Drain(*source, cursor, 100), want);
}

TEST_F(JournalTest, CursorOfARemovedFileNeitherSkipsNorRepeats) {
  const std::string first = files_.Write({{"one"}, {"two"}});
  auto source = Open();
  std::string cursor;
  EXPECT_THAT(Drain(*source, cursor, 100), ElementsAre("one", "two"));
  files_.Write({{"three"}, {"four"}});
  // Vacuumed: the file holding the cursor's entry is gone.
  std::filesystem::remove(first);
  EXPECT_THAT(Drain(*source, cursor, 100), ElementsAre("three", "four"));
  // And a source opened afresh with the same cursor agrees.
  std::string same = cursor;
  files_.Write({{"five"}});
  EXPECT_THAT(Drain(*Open(), same, 100), ElementsAre("five"));
}

TEST_F(JournalTest, FarBehindSkipsTheOldestAndSaysHowMany) {
  std::vector<JournalRecord> records;
  for (int i = 1; i <= 35; ++i) records.push_back({fmt::format("m{}", i)});
  files_.Write(records);
  auto source = Open();
  auto batch = source->Read("", 2, 20);
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->skipped, 15u);
  EXPECT_THAT(Messages(batch->entries), ElementsAre("m16", "m17"));
  // Within the bound: nothing skipped.
  auto next = source->Read(batch->cursor, 2, 20);
  EXPECT_EQ(next->skipped, 0u);
  EXPECT_THAT(Messages(next->entries), ElementsAre("m18", "m19"));
}

TEST_F(JournalTest, LevelFilterChoosesThePriorities) {
  files_.Write({{"p3", "3"}, {"p4", "4"}, {"p5", "5"}, {"p6", "6"}, {"p7", "7"}});
  struct {
    LogLevel filter;
    std::vector<std::string> want;
  } cases[] = {
      {LogLevel::kError, {"p3"}},
      {LogLevel::kWarn, {"p3", "p4"}},
      {LogLevel::kUnlisted, {"p3", "p4"}},
      {LogLevel::kInfo, {"p3", "p4", "p5", "p6"}},
      {LogLevel::kDebug, {"p3", "p4", "p5", "p6", "p7"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Messages(Open(c.filter)->Read("", 100, 1000)->entries), c.want);
  }
}

// The agent's own routine lines ("Shipped 1 log entries") are never read
// back, whatever the filter, or each would ship another; its warnings and
// errors are, from this run or an earlier one (the identifier, not the
// process, tells them), and so is any other program's info.
TEST_F(JournalTest, OwnRoutineLinesAreNeverRead) {
  const std::string unit = "rookvale.service";
  files_.Write({{"Shipped 1 log entries", "6", unit, "rookvale"},
                {"Reloaded config", "5", unit, "rookvale"},
                {"Warning: Docker collector unavailable", "4", unit, "rookvale"},
                {"Failed to send logs", "3", "", "rookvale"},
                {"a debug line", "7", unit, "rookvale"},
                {"cron ran", "6", "cron.service", "CRON"},
                {"an unnamed line", "6"}});
  EXPECT_EQ(Messages(Open(LogLevel::kDebug)->Read("", 100, 1000)->entries),
            (std::vector<std::string>{"Warning: Docker collector unavailable",
                                      "Failed to send logs", "cron ran", "an unnamed line"}));
  // Passed over, not stuck on: the cursor moves past the last of them.
  files_.Write({{"Shipped 2 log entries", "6", unit, "rookvale"}});
  std::string cursor;
  auto source = Open(LogLevel::kInfo);
  EXPECT_EQ(Drain(*source, cursor, 100).size(), 4u);
  EXPECT_THAT(source->Read(cursor, 100, 1000)->entries, IsEmpty());
}

// In a container that logs to the journal (Docker's journald driver gives
// all of standard error priority 3 and the container's tag as identifier),
// the agent's lines are told by its container and their level by the text.
TEST_F(JournalTest, OwnContainersRoutineLinesAreNeverRead) {
  const std::string me(64, 'a'), other(64, 'b');
  files_.Write(
      {{"2026/05/15 13:11:04 Shipped 1 log entries", "3", "", "a1b2c3", me},
       {"2026/05/15 13:11:04 Warning: Docker collector unavailable", "3", "", "a1b2c3", me},
       {"GET / 200", "3", "", "web", other}});
  auto opened = JournalSource::Open(files_.dir(), LogLevel::kInfo, files_.Base(), me);
  ASSERT_TRUE(opened);
  EXPECT_EQ(Messages((*opened)->Read("", 100, 1000)->entries),
            (std::vector<std::string>{"2026/05/15 13:11:04 Warning: Docker collector unavailable",
                                      "GET / 200"}));
}

}  // namespace
}  // namespace rookvale::logs
