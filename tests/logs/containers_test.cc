// The container source against the fake Engine API on a real Unix socket.
#include "logs/containers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "docker/fake_daemon.h"
#include "logs/fake_containers.h"
#include "support/temp_dir.h"

namespace rookvale::logs {
namespace {

using rookvale::testing::FakeContainer;
using rookvale::testing::FakeContainers;
using rookvale::testing::FakeDaemon;
using rookvale::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// 2026-05-15T13:11:03Z, the agent's start.
constexpr std::int64_t kStartNs = 1778850663LL * 1000000000;
// The cast is needed because the clock's tick may be coarser than a nanosecond, and such a
// conversion is not implicit.
const WallTime kStart{
    std::chrono::duration_cast<WallTime::duration>(std::chrono::nanoseconds(kStartNs))};

// "source message" of each entry.
std::vector<std::string> Lines(const std::vector<LogEntry>& v) {
  std::vector<std::string> out;
  for (const LogEntry& e : v) out.push_back(e.source + " " + e.message);
  return out;
}

// Runs one ContainerSource against a fake daemon on a socket in a temporary directory. Tests
// change the containers through fake_ and read through source_, which keeps its positions from one
// collection to the next.
class ContainersTest : public ::testing::Test {
 protected:
  ContainersTest() : daemon_(std::make_unique<FakeDaemon>(dir_.Join("docker.sock"))) {
    fake_ = std::make_unique<FakeContainers>(*daemon_);
    auto client = docker::Client::New(dir_.Join("docker.sock"));
    // The clock is fixed an hour after the start, so lines stamped some milliseconds after the
    // start already lie in the past.
    source_ = std::make_unique<ContainerSource>(std::move(*client), kStart,
                                                [] { return kStart + std::chrono::hours(1); });
  }

  // Stamps after the start: the n-th millisecond.
  static std::int64_t At(int n) { return kStartNs + n * 1000000LL; }
  void Write(const std::string& id, int n, const std::string& text) {
    fake_->Write(id, At(n), text);
  }

  // One collection; committed unless told otherwise.
  ContainerSource::Batch Collect(std::int64_t budget = 100, bool commit = true, int min_rank = 0) {
    // The third argument bounds how many lines a container may lag before the oldest are skipped.
    // At ten times the budget, Collect(2) allows 20 lines and the default 1000.
    auto batch = source_->Read(Context(), budget, budget * 10, min_rank);
    EXPECT_TRUE(batch) << batch.error().Message();
    if (!batch) return {};
    // Positions move on only here. Leaving the commit out plays a failed delivery: the next Read
    // has to return the same lines again.
    if (commit) source_->Commit(batch->positions);
    return std::move(*batch);
  }

  // Members are destroyed in reverse order, so source_ and fake_ go before the daemon they use,
  // and the directory with the socket goes last.
  TempDir dir_;
  std::unique_ptr<FakeDaemon> daemon_;
  std::unique_ptr<FakeContainers> fake_;
  std::unique_ptr<ContainerSource> source_;
};

TEST_F(ContainersTest, ChattyBesideQuietOnesLosesNothingAndSharesFairly) {
  fake_->Add({"c0", "chatty"});
  for (int i = 1; i <= 4; ++i) fake_->Add({fmt::format("q{}", i), fmt::format("quiet{}", i)});
  for (int n = 1; n <= 500; ++n) Write("c0", n, fmt::format("chatty {}", n));
  for (int i = 1; i <= 4; ++i) {
    for (int n = 1; n <= 3; ++n) Write(fmt::format("q{}", i), n, fmt::format("quiet {}", n));
  }
  // The quiet ones get all of theirs at once; the chatty one the rest.
  ContainerSource::Batch first = Collect();
  std::map<std::string, int> per_source;
  for (const LogEntry& e : first.entries) ++per_source[e.source];
  // An even split of 100 over five containers is 20 each. The quiet ones use 3 apiece, 12
  // together, and what they leave goes to the chatty one: 100 - 12 = 88.
  EXPECT_EQ(per_source["docker:chatty"], 88);
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(per_source[fmt::format("docker:quiet{}", i)], 3);

  std::vector<std::string> chatty;
  for (const LogEntry& e : first.entries) {
    if (e.source == "docker:chatty") chatty.push_back(e.message);
  }
  for (int cycle = 0; cycle < 10; ++cycle) {
    ContainerSource::Batch next = Collect();
    EXPECT_EQ(next.entries.size(), std::min<std::size_t>(100, 500 - chatty.size()));
    for (const LogEntry& e : next.entries) chatty.push_back(e.message);
  }
  ASSERT_EQ(chatty.size(), 500u);
  // Checks order as well as number: a line lost and another sent twice would still add up to 500.
  for (int n = 1; n <= 500; ++n) EXPECT_EQ(chatty[n - 1], fmt::format("chatty {}", n));
}

TEST_F(ContainersTest, NotCommittedIsReadAgain) {
  fake_->Add({"c1", "web"});
  Write("c1", 1, "one");
  EXPECT_THAT(Lines(Collect(100, /*commit=*/false).entries), ElementsAre("docker:web one"));
  Write("c1", 2, "two");
  // "one" comes back ahead of "two" because the first batch was never committed; this collection
  // commits both, so the next is empty.
  EXPECT_THAT(Lines(Collect().entries), ElementsAre("docker:web one", "docker:web two"));
  EXPECT_THAT(Collect().entries, IsEmpty());
}

TEST_F(ContainersTest, StoppedContainerIsReadToItsEndThenLeftAlone) {
  fake_->Add({"c1", "db"});
  Write("c1", 1, "starting");
  EXPECT_THAT(Lines(Collect().entries), ElementsAre("docker:db starting"));
  // It writes its last words and exits before the next collection; so does
  // one that was never seen running.
  Write("c1", 2, "fatal: cannot open database, exiting");
  fake_->SetState("c1", "exited");
  // The log is handed over together with the exited state, so the source has no earlier position
  // for c2 and must still read it.
  fake_->Add({"c2", "oneshot", "exited", false, {{At(3), "error: bad flag"}}});
  EXPECT_THAT(Lines(Collect().entries),
              ElementsAre("docker:db fatal: cannot open database, exiting",
                          "docker:oneshot error: bad flag"));
  // Once an exited container has been read to its end, further collections must not ask for its
  // log. The request count shows this, where an empty batch would not.
  const int asked = fake_->LogRequests();
  EXPECT_THAT(Collect().entries, IsEmpty());
  EXPECT_EQ(fake_->LogRequests(), asked);
  // Started again: read again.
  fake_->SetState("c1", "running");
  // c1 resumes from its old position, so only the new line appears and not the two shipped before
  // the stop.
  Write("c1", 4, "back");
  EXPECT_THAT(Lines(Collect().entries), ElementsAre("docker:db back"));
}

TEST_F(ContainersTest, TtyContainerIsReadRaw) {
  // With a TTY the Engine API sends the log as plain bytes, without the frame headers that it puts
  // before the output of other containers. Looking for headers here would eat into the text.
  fake_->Add({"t1", "shell", "running", /*tty=*/true});
  Write("t1", 1, "prompt warning");
  Write("t1", 2, "done");
  ContainerSource::Batch b = Collect();
  ASSERT_EQ(b.entries.size(), 2u);
  EXPECT_EQ(b.entries[0].message, "prompt warning");
  // The level comes from the word "warning" inside the text, as a raw line says nothing else about
  // its severity.
  EXPECT_EQ(b.entries[0].level, "warn");
  EXPECT_EQ(b.entries[0].timestamp, FakeContainers::Stamp(At(1)));
  EXPECT_EQ(b.entries[1].message, "done");
}

TEST_F(ContainersTest, DaemonRestartLosesNothing) {
  fake_->Add({"c1", "web"});
  Write("c1", 1, "one");
  EXPECT_THAT(Lines(Collect().entries), ElementsAre("docker:web one"));
  // The daemon goes away; the container keeps its log.
  fake_.reset();
  // The fake goes first because it was built on this daemon.
  daemon_.reset();
  // With nobody on the socket Read returns an error, and the position committed for "one" has to
  // survive it.
  EXPECT_FALSE(source_->Read(Context(), 100, 1000, 0));
  // The socket path is the same and source_ is not rebuilt, so its client has to reach the new
  // daemon by itself.
  daemon_ = std::make_unique<FakeDaemon>(dir_.Join("docker.sock"));
  fake_ = std::make_unique<FakeContainers>(*daemon_);
  // The new fake knows nothing of the old log, so the whole of it is given again. That "one" does
  // not reappear shows that the position was kept.
  fake_->Add({"c1", "web", "running", false, {{At(1), "one"}, {At(2), "two"}, {At(3), "three"}}});
  EXPECT_THAT(Lines(Collect().entries), ElementsAre("docker:web two", "docker:web three"));
}

TEST_F(ContainersTest, FarBehindSkipsTheOldestAndSaysHowMany) {
  fake_->Add({"c1", "web"});
  for (int n = 1; n <= 50; ++n) Write("c1", n, fmt::format("m{}", n));
  ContainerSource::Batch b = Collect(/*budget=*/2);
  // With a budget of 2 the bound is 20, so of 50 lines the oldest 30 are skipped and m31 to m50
  // stay. Two of those fit the budget.
  EXPECT_THAT(Lines(b.entries), ElementsAre("docker:web m31", "docker:web m32"));
  EXPECT_THAT(
      b.warnings,
      ElementsAre("Warning: docker:web is more than 20 lines behind; skipped the oldest 30"));
  // Only 18 lines are left now, within the bound, so nothing more is skipped and reading goes on
  // at m33.
  EXPECT_THAT(Lines(Collect(2).entries), ElementsAre("docker:web m33", "docker:web m34"));
}

TEST_F(ContainersTest, LinesBelowTheLevelArePassedOver) {
  fake_->Add({"c1", "web"});
  Write("c1", 1, "GET / 200");
  Write("c1", 2, "error: upstream gone");
  Write("c1", 3, "GET / 200");
  // Rank 2 lets errors and warnings through. The filtered lines on either side of the error use up
  // no place in the batch.
  EXPECT_THAT(Lines(Collect(100, true, /*min_rank=*/2).entries),
              ElementsAre("docker:web error: upstream gone"));
  Write("c1", 4, "warning: slow");
  EXPECT_THAT(Lines(Collect(100, true, 2).entries), ElementsAre("docker:web warning: slow"));
}

// The agent in a container reads its own output back through the Engine
// API: its routine lines never, whatever the level asked for; its warnings
// and errors, and every other container's lines, as usual.
TEST_F(ContainersTest, OwnContainersRoutineLinesAreNeverRead) {
  fake_->Add({"me", "rookvale"});
  fake_->Add({"c1", "web"});
  auto client = docker::Client::New(dir_.Join("docker.sock"));
  // Replaces the fixture's source with one that is told its own container id, "me", as the last
  // argument.
  source_ = std::make_unique<ContainerSource>(
      std::move(*client), kStart, [] { return kStart + std::chrono::hours(1); }, "me");
  Write("me", 1, "2026/05/15 13:11:04 Shipped 1 log entries");
  Write("me", 2, "2026/05/15 13:11:04 Warning: Docker collector unavailable: gone");
  Write("c1", 3, "GET / 200");
  // Rank 0 filters nothing by level, as the GET line shows, so the missing "Shipped" line is due
  // to the rule for the own container alone.
  EXPECT_THAT(Lines(Collect(100, true, /*min_rank=*/0).entries),
              ::testing::UnorderedElementsAre(
                  "docker:rookvale 2026/05/15 13:11:04 Warning: Docker collector unavailable: gone",
                  "docker:web GET / 200"));
  Write("me", 4, "2026/05/15 13:11:14 Shipped 2 log entries");
  EXPECT_THAT(Collect().entries, IsEmpty());
}

TEST_F(ContainersTest, RemovedWhileUndeliveredKeepsWhatItGave) {
  fake_->Add({"c1", "job"});
  fake_->Add({"c2", "web"});
  for (int n = 1; n <= 5; ++n) Write("c1", n, fmt::format("error {}", n));
  Write("c2", 1, "error web");
  // Read during a failing stretch (nothing committed), then `docker rm`.
  EXPECT_EQ(Collect(100, /*commit=*/false).entries.size(), 6u);
  fake_->Remove("c1");
  // The daemon has no log for c1 any more, so its lines come from those kept by the uncommitted
  // read. They share the budget of 4 with the running container: one for web, three for job.
  EXPECT_THAT(Lines(Collect(/*budget=*/4).entries),
              ElementsAre("docker:web error web", "docker:job error 1", "docker:job error 2",
                          "docker:job error 3"));
  EXPECT_THAT(Lines(Collect().entries), ElementsAre("docker:job error 4", "docker:job error 5"));
  EXPECT_THAT(Collect().entries, IsEmpty());
  // With its last kept lines delivered, c1 must be forgotten; otherwise known() would keep an
  // entry for each container ever removed.
  EXPECT_THAT(source_->known(), ::testing::Not(::testing::Contains(::testing::Key("c1"))));
}

TEST_F(ContainersTest, RemovedWithMoreThanTheBoundSaysWhatIsLost) {
  fake_->Add({"c1", "job"});
  for (int n = 1; n <= 15; ++n) Write("c1", n, fmt::format("error {}", n));
  // Bound 20 read, then the bound shared with nothing else: budget 1 →
  // bound 10 keeps the newest 10 of the 15.
  auto read = source_->Read(Context(), 100, 100, 0);
  // Read is called directly, so nothing is committed and all 15 lines count as undelivered when
  // the container goes.
  ASSERT_TRUE(read);
  fake_->Remove("c1");
  auto after = source_->Read(Context(), 1, 10, 0);
  ASSERT_TRUE(after);
  EXPECT_THAT(Lines(after->entries), ElementsAre("docker:job error 6"));
  EXPECT_THAT(after->warnings,
              ElementsAre("Warning: docker:job was removed with 15 unshipped lines; lost the "
                          "oldest 5"));
}

// Podman stamps whole seconds: lines sharing a second are neither shipped
// twice nor skipped, whichever way the budget cuts them.
TEST_F(ContainersTest, WholeSecondStampsCollidingWithinASecond) {
  fake_->WholeSeconds();
  fake_->Add({"c1", "podman"});
  const std::int64_t second = kStartNs + 5000000000LL;
  // The stamps differ by nanoseconds only, so in whole seconds all three are equal. The time alone
  // cannot tell a2 from a3, and the position also has to hold how far into that second it got.
  for (int n = 1; n <= 3; ++n) fake_->Write("c1", second + n, fmt::format("a{}", n));
  EXPECT_THAT(Lines(Collect(/*budget=*/2).entries),
              ElementsAre("docker:podman a1", "docker:podman a2"));
  // These join a second that has already been shipped in part; resuming at the next second would
  // lose them along with a3.
  for (int n = 4; n <= 5; ++n) fake_->Write("c1", second + n, fmt::format("a{}", n));
  fake_->Write("c1", second + 1000000000LL, "b1");
  EXPECT_THAT(Lines(Collect(2).entries), ElementsAre("docker:podman a3", "docker:podman a4"));
  // This batch crosses from one second into the next, so the progress within the second has to
  // start afresh at b1.
  EXPECT_THAT(Lines(Collect(2).entries), ElementsAre("docker:podman a5", "docker:podman b1"));
  EXPECT_THAT(Collect(2).entries, IsEmpty());
  // One nanosecond after b1, hence the same whole second, but written once b1 was out: b2 must
  // come through without b1 being repeated.
  fake_->Write("c1", second + 1000000001LL, "b2");
  EXPECT_THAT(Lines(Collect(2).entries), ElementsAre("docker:podman b2"));
  EXPECT_EQ(Collect(2).entries.size(), 0u);
}

TEST_F(ContainersTest, RestoredPositionsResumeAndOldBacklogIsSkipped) {
  fake_->Add({"c1", "web"});
  fake_->Add({"c2", "new"});
  for (int n = 1; n <= 4; ++n) Write("c1", n, fmt::format("error {}", n));
  Write("c2", 3, "error started while away");
  Write("c2", 1, "error before the last save");  // order does not matter to the fake's window
  std::map<std::string, ContainerSource::Known> saved;
  saved["c1"] = {.shipped = {At(2), 1}, .source = "docker:web"};
  // The daemon does not list this container, so its saved position is of no use and is dropped
  // with a notice.
  saved["gone"] = {.shipped = {At(1), 1}, .source = "docker:old"};
  source_->Restore(saved, WallTime(kStart + std::chrono::milliseconds(2)), kStart);
  ContainerSource::Batch b = Collect();
  EXPECT_THAT(Lines(b.entries),
              ::testing::UnorderedElementsAre("docker:web error 3", "docker:web error 4",
                                              "docker:new error started while away"));
  EXPECT_THAT(b.warnings, ElementsAre("Dropped the saved log positions of 1 containers removed "
                                      "while the agent was away"));
  // Older than the floor: passed over with a count.
  source_->Restore({{"c1", {.shipped = {At(1), 1}, .source = "docker:web"}},
                    {"c2", {.shipped = {At(3), 1}, .source = "docker:new"}}},
                   kStart, kStart + std::chrono::milliseconds(3));
  b = Collect();
  EXPECT_THAT(Lines(b.entries), ElementsAre("docker:web error 3", "docker:web error 4"));
  EXPECT_THAT(b.warnings, ElementsAre("Warning: skipped 1 container log lines older than 24 h "
                                      "written while the agent was away"));
}

}  // namespace
}  // namespace rookvale::logs
