// The log collector over both real sources: real journal files and the
// fake Engine API.
#include "logs/collector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "docker/fake_daemon.h"
#include "logs/fake_containers.h"
#include "logs/journal_files.h"

namespace rookvale::logs {
namespace {

using rookvale::testing::FakeContainers;
using rookvale::testing::FakeDaemon;
using rookvale::testing::JournalFiles;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<std::string> Lines(const LogBatch& b) {
  std::vector<std::string> out;
  for (const LogEntry& e : b.entries) out.push_back(e.source + " " + e.level + " " + e.message);
  return out;
}

class CollectorTest : public ::testing::Test {
 protected:
  CollectorTest() : daemon_(journal_.dir() + "/docker.sock"), containers_(daemon_) {
    containers_.Add({"c1", "web"});
  }
  void SetUp() override {
    if (!JournalFiles::Available()) GTEST_SKIP() << "needs systemd-journal-remote";
  }
  std::unique_ptr<LogCollector> Make(std::string filter, std::int64_t cap, bool journald = true,
                                     bool docker = true) {
    LogSettings s;
    s.journald = journald;
    s.docker = docker;
    s.level_filter = LevelFilter::FromWord(std::move(filter));
    s.max_lines_per_push = cap;
    const WallTime start = journal_.Base();
    return std::make_unique<LogCollector>(s, LogPlaces{journal_.dir(), daemon_.path()},
                                          [start] { return start; });
  }
  void Container(int n, const std::string& text) {
    containers_.Write("c1", journal_.Base().time_since_epoch().count() + n * 1000, text);
  }

  JournalFiles journal_;
  FakeDaemon daemon_;
  FakeContainers containers_;
};

TEST_F(CollectorTest, JournalFirstThenContainersWithTheRoomLeft) {
  journal_.Write({{"j1", "3"}, {"j2", "4"}});
  Container(1, "error one");
  Container(2, "error two");
  auto logs = Make("warn", 3);
  EXPECT_THAT(Lines(logs->CollectLogs(Context())),
              ElementsAre("journald error j1", "journald warn j2", "docker:web error error one"));
  logs->Commit();
  EXPECT_THAT(Lines(logs->CollectLogs(Context())), ElementsAre("docker:web error error two"));
}

TEST_F(CollectorTest, LevelFilterAppliesToBothSources) {
  journal_.Write({{"j-err", "3"}, {"j-info", "6"}});
  Container(1, "GET / 200");
  Container(2, "warning: slow");
  EXPECT_THAT(Lines(Make("warn", 100)->CollectLogs(Context())),
              ElementsAre("journald error j-err", "docker:web warn warning: slow"));
  EXPECT_THAT(Lines(Make("notice", 100)->CollectLogs(Context())),
              ElementsAre("journald error j-err", "docker:web info GET / 200",
                          "docker:web warn warning: slow"));
}

TEST_F(CollectorTest, SourcesSwitchedOffReadNothing) {
  journal_.Write({{"j1", "3"}});
  Container(1, "error one");
  auto logs = Make("warn", 100, false, false);
  EXPECT_THAT(logs->CollectLogs(Context()).entries, IsEmpty());
  EXPECT_EQ(containers_.LogRequests(), 0);
}

}  // namespace
}  // namespace rookvale::logs
