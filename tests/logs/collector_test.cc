// The log collector over both real sources: real journal files and the
// fake Engine API.
#include "logs/collector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "docker/fake_daemon.h"
#include "logs/fake_containers.h"
#include "logs/journal_files.h"
#include "support/temp_dir.h"

namespace rookvale::logs {
namespace {

using rookvale::testing::FakeContainers;
using rookvale::testing::FakeDaemon;
using rookvale::testing::JournalFiles;
using rookvale::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Folds each entry into "source level message" and keeps the batch order, so that one matcher
// checks content and sequence together.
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
  // Builds a collector whose clock stands still at the journal's base time plus `later`. Without a
  // state file that instant decides where reading starts; with one, a later start stands for an
  // agent that was down in between.
  std::unique_ptr<LogCollector> Make(std::string filter, std::int64_t cap, bool journald = true,
                                     bool docker = true, std::string state_file = "",
                                     WallTime::duration later = {}) {
    LogSettings s;
    s.journald = journald;
    s.docker = docker;
    s.level_filter = LevelFilter::FromWord(std::move(filter));
    s.max_lines_per_push = cap;
    const WallTime start = journal_.Base() + later;
    return std::make_unique<LogCollector>(
        s, LogPlaces{journal_.dir(), daemon_.path(), std::move(state_file)},
        [start] { return start; });
  }
  // The count is handed over as nanoseconds, so line n is stamped n microseconds after the
  // journal's base and a higher n is the later line.
  void Container(int n, const std::string& text) {
    containers_.Write("c1", journal_.Base().time_since_epoch().count() + n * 1000, text);
  }

  // Declaration order matters: daemon_ takes its socket path from journal_, and containers_ is
  // built on daemon_, so each has to be constructed after the one it uses.
  TempDir state_dir_;
  JournalFiles journal_;
  FakeDaemon daemon_;
  FakeContainers containers_;
};

TEST_F(CollectorTest, JournalFirstThenContainersWithTheRoomLeft) {
  journal_.Write({{"j1", "3"}, {"j2", "4"}});
  Container(1, "error one");
  Container(2, "error two");
  // The cap covers both sources together: the journal's two entries leave room for one container
  // line out of 3, and "error two" has to wait for the next push.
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
  // A new collector without a state file starts at the base again, so it sees the same lines. At
  // "notice" the journal's priority 6 entry is still dropped, while the container line, whose
  // level is only derived as info, passes.
  EXPECT_THAT(Lines(Make("notice", 100)->CollectLogs(Context())),
              ElementsAre("journald error j-err", "docker:web info GET / 200",
                          "docker:web warn warning: slow"));
}

TEST_F(CollectorTest, SourcesSwitchedOffReadNothing) {
  journal_.Write({{"j1", "3"}});
  Container(1, "error one");
  auto logs = Make("warn", 100, false, false);
  EXPECT_THAT(logs->CollectLogs(Context()).entries, IsEmpty());
  // An empty batch alone could also mean that lines were fetched and thrown away; the request
  // count shows that the daemon was not asked for logs.
  EXPECT_EQ(containers_.LogRequests(), 0);
}

// The agent stopped and started again: what both sources wrote meanwhile
// is shipped once, including a container that ran and exited meanwhile and
// the undelivered lines of one removed before the stop.
TEST_F(CollectorTest, RestartShipsWhatWasWrittenWhileDownOnce) {
  const std::string state = state_dir_.Join("state/positions.json");
  containers_.Add({"c2", "batch"});
  journal_.Write({{"j1"}});
  Container(1, "error one");
  containers_.Write("c2", journal_.Base().time_since_epoch().count() + 1500, "error batch");
  {
    // The scope destroys the first collector before the second is made, so only the state file can
    // carry positions and undelivered lines across.
    auto logs = Make("warn", 100, true, true, state);
    EXPECT_THAT(Lines(logs->CollectLogs(Context())),
                ElementsAre("journald error j1", "docker:web error error one",
                            "docker:batch error error batch"));
    logs->Commit();
    Container(2, "error two");
    containers_.Write("c2", journal_.Base().time_since_epoch().count() + 2500, "error undelivered");
    // A failing stretch: read, not delivered; `docker rm`; then a stop.
    EXPECT_EQ(logs->CollectLogs(Context()).entries.size(), 2u);
    containers_.Remove("c2");
    // Still two: nothing was committed, so "error two" is read again, and the line of the removed
    // c2 comes from what the collector kept, since the daemon no longer has it.
    EXPECT_EQ(logs->CollectLogs(Context()).entries.size(), 2u);
  }
  journal_.Write({{"j2"}, {"j3"}});
  Container(3, "error three");
  containers_.Add({"c3", "oneshot", "exited"});
  // Stamped 60 seconds after the base, well before the second collector's start at five minutes.
  // It is shipped only if reading resumes from the saved state and not from the new start.
  containers_.Write("c3", journal_.Base().time_since_epoch().count() + 60000000000, "error ran");
  auto again = Make("warn", 100, true, true, state, std::chrono::minutes(5));
  EXPECT_THAT(Lines(again->CollectLogs(Context())),
              ::testing::UnorderedElementsAre(
                  "journald error j2", "journald error j3", "docker:web error error two",
                  "docker:web error error three", "docker:batch error error undelivered",
                  "docker:oneshot error error ran"));
  // The commit covers the restored line of c2 as well; if it stayed pending, the next collection
  // would ship it twice.
  again->Commit();
  EXPECT_THAT(again->CollectLogs(Context()).entries, IsEmpty());
}

// A state file that cannot be used costs one warning, and collection
// starts at the agent's start as without one.
TEST_F(CollectorTest, UnusableStateFileWarnsOnceAndStartsNow) {
  struct Case {
    const char* name;
    std::string text;  // "" for no file
    std::string warning;
  };
  const std::string path = state_dir_.Join("positions.json");
  // The first two warnings are given only up to the colon, as the reason after it is not fixed
  // here; the match below is on the start of the text.
  const std::vector<Case> cases = {
      {"missing", "", "Warning: reading log positions from " + path + ": "},
      {"corrupt",
       "{\"format\": 1, \"journal\": \"s=", "Warning: reading log positions from " + path + ": "},
      {"older format", R"({"journal_cursor": "s=1;i=2", "containers": {}})",
       "Warning: reading log positions from " + path + ": no format number"},
      {"newer format", R"({"format": 2})",
       "Warning: reading log positions from " + path + ": format 2, not 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what an earlier case left at the path, so that each one starts from its own text or
    // from no file at all.
    std::filesystem::remove(path);
    if (!c.text.empty()) state_dir_.Write("positions.json", c.text);
    journal_.Write({{fmt::format("before {}", c.name)}});
    // Started with the entry after "before".
    auto logs =
        Make("warn", 100, true, false, path, std::chrono::microseconds(journal_.written() + 1));
    journal_.Write({{fmt::format("after {}", c.name)}});
    LogBatch b = logs->CollectLogs(Context());
    EXPECT_THAT(Lines(b), ElementsAre(fmt::format("journald error after {}", c.name)));
    ASSERT_EQ(b.warnings.size(), 1u);
    EXPECT_THAT(b.warnings[0], ::testing::StartsWith(c.warning));
    logs->Commit();
    // The warning belongs to the first batch only; repeating it would add a line to every push.
    EXPECT_THAT(logs->CollectLogs(Context()).warnings, IsEmpty());
  }
}

}  // namespace
}  // namespace rookvale::logs
