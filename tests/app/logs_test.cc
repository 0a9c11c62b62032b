// Log shipping: through the real binary (real journal files, the fake
// Engine API, a fake server on loopback), and the log cycle's delivery rules
// through the real HTTP path.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>

#include "app/binary.h"
#include "app/cycle.h"
#include "docker/fake_daemon.h"
#include "logs/fake_containers.h"
#include "logs/journal_files.h"
#include "support/fake_server.h"
#include "support/fixture.h"
#include "support/scoped_env.h"
#include "support/unique_fd.h"

namespace rookvale::testing {
namespace {

using namespace std::chrono_literals;

// Records the posted bodies by path; log posts get the answers queued by
// the test, then 202.
class Server {
 public:
  Server() {
    fake_.server().Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      res.status = 202;
      if (req.path.ends_with("/logs") && !answers_.empty()) {
        res.status = answers_.front();
        answers_.erase(answers_.begin());
      }
      posts_.push_back({req.path, req.body, res.status});
    });
    fake_.Start();
  }
  struct Post {
    std::string path, body;
    int status;
  };
  std::string url() const { return fake_.url(); }
  void Answer(std::vector<int> statuses) {
    std::lock_guard lock(mu_);
    answers_ = std::move(statuses);
  }
  std::vector<Post> posts() {
    std::lock_guard lock(mu_);
    return posts_;
  }
  bool WaitFor(std::size_t n) {
    for (int i = 0; i < 2000 && posts().size() < n; ++i) std::this_thread::sleep_for(10ms);
    return posts().size() >= n;
  }

 private:
  std::mutex mu_;
  std::vector<Post> posts_;
  std::vector<int> answers_;
  FakeServer fake_;
};

// Stamps an hour ahead of the wall clock: after the agent's start whatever
// the clock reads.
std::int64_t AheadMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             (std::chrono::system_clock::now() + 1h).time_since_epoch())
      .count();
}

struct LogsEnv {
  LogsEnv() : journal(AheadMicros()), daemon(dir.Join("docker.sock")), containers(daemon) {}

  TempDir dir;
  JournalFiles journal;
  FakeDaemon daemon;
  FakeContainers containers;
  ScopedEnv journal_dir{"HOST_JOURNAL", journal.dir()};
  ScopedEnv proc{"HOST_PROC", rookvale::testing::FixturePath("host/proc")};
  ScopedEnv sys{"HOST_SYS", rookvale::testing::FixturePath("host/sys")};
  // The binary keeps its log positions here, not in the machine's own.
  ScopedEnv state{"STATE_DIRECTORY", dir.path()};

  std::string Config(const std::string& endpoint) {
    return dir.Write("c.yaml", "api_endpoint: " + endpoint +
                                   "\ntoken: t\nlab_id: L\nhostname: h\n"
                                   "docker: {enabled: false}\ngpu: {enabled: false}\n"
                                   "smart: {enabled: false}\nzfs: {enabled: false}\n"
                                   "logs:\n  enabled: true\n  docker_socket: " +
                                   daemon.path() + "\n");
  }
};

TEST(Logs, ShipsBothSourcesWithExactBody) {
  if (!JournalFiles::Available()) GTEST_SKIP() << "needs systemd-journal-remote";
  LogsEnv env;
  env.journal.Write({{"disk <sda> failing", "3", "smartd.service"}, {"routine", "6"}});
  const std::int64_t at = env.journal.Base().time_since_epoch().count() + 123456789;
  env.containers.Add({"abc123",
                      "web app",
                      "running",
                      false,
                      {{at, "WARNING: slow request"}, {at + 1000, "GET / 200"}}});
  Server srv;
  RunningBinary agent({"-config", env.Config(srv.url())});
  ASSERT_TRUE(srv.WaitFor(2));
  ASSERT_TRUE(agent.WaitForLog("Shipped"));
  agent.Signal(SIGTERM);
  Finished f = agent.Wait();
  EXPECT_EQ(f.exit_code, 0);
  auto posts = srv.posts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].path, "/ingest");
  EXPECT_EQ(posts[1].path, "/lab/L/logs");
  EXPECT_EQ(posts[1].body,
            R"({"entries":[)"
            R"({"ts":")" +
                env.journal.Stamp(1) +
                R"(","source":"journald","level":"error",)"
                R"("message":"disk \u003csda\u003e failing","unit":"smartd.service"},)"
                R"({"ts":")" +
                FakeContainers::Stamp(at) +
                R"(","source":"docker:web app","level":"warn",)"
                R"("message":"WARNING: slow request"}]})");
  const std::string log = StripLogPrefix(f.err);
  EXPECT_NE(log.find("Log collector enabled (filter: warn+)\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Shipped 2 log entries\n"), std::string::npos) << log;
}

TEST(Logs, NothingNewSendsNothing) {
  LogsEnv env;
  Server srv;
  RunningBinary agent({"-config", env.Config(srv.url())});
  ASSERT_TRUE(srv.WaitFor(1));
  std::this_thread::sleep_for(300ms);  // the log cycle follows the ingest
  agent.Signal(SIGTERM);
  Finished f = agent.Wait();
  EXPECT_EQ(f.exit_code, 0);
  EXPECT_EQ(srv.posts().size(), 1u);
  EXPECT_EQ(StripLogPrefix(f.err).find("Shipped"), std::string::npos);
}

TEST(Logs, TermWhileTheDaemonHangs) {
  LogsEnv env;
  env.daemon.Route("GET /containers/json?all=1", DaemonReply::Hang());
  Server srv;
  RunningBinary agent({"-config", env.Config(srv.url())});
  ASSERT_TRUE(srv.WaitFor(1));
  // The log cycle starts right after the ingest; give it time to ask.
  for (int i = 0; i < 500 && env.daemon.Requests().size() < 2; ++i)
    std::this_thread::sleep_for(10ms);
  const auto t0 = std::chrono::steady_clock::now();
  agent.Signal(SIGTERM);
  Finished f = agent.Wait();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_EQ(f.exit_code, 0);
  EXPECT_NE(StripLogPrefix(f.err).find("Shutdown complete\n"), std::string::npos);
}

// What the agent said at start is in its log range, not left to when the
// journal stamped it: an entry stamped after the agent's first line is
// read, however long start-up takes after that line (here a Docker daemon
// that holds the first connection until the entry is written).
TEST(Logs, StartUpLinesAreInRange) {
  if (!JournalFiles::Available()) GTEST_SKIP() << "needs systemd-journal-remote";
  TempDir dir;
  const std::string journal_dir = dir.Join("journal");
  std::filesystem::create_directory(journal_dir);
  ScopedEnv journal{"HOST_JOURNAL", journal_dir};
  ScopedEnv proc{"HOST_PROC", FixturePath("host/proc")};
  ScopedEnv sys{"HOST_SYS", FixturePath("host/sys")};
  // Listens and never accepts: the agent's connection waits in the backlog.
  const std::string sock = dir.Join("docker.sock");
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener.get(), 4), 0);
  Server srv;
  RunningBinary agent(
      {"-config", dir.Write("c.yaml", "api_endpoint: " + srv.url() +
                                          "\ntoken: t\nlab_id: L\nhostname: h\n"
                                          "docker: {enabled: true, socket: " +
                                          sock +
                                          "}\ngpu: {enabled: false}\n"
                                          "smart: {enabled: false}\nzfs: {enabled: false}\n"
                                          "logs: {enabled: true, docker: false}\n")});
  ASSERT_TRUE(agent.WaitForLog(" starting (interval: "));
  JournalFiles said(std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count());
  const std::string file = said.Write({{"said at start", "3", "rookvale.service"}});
  std::filesystem::copy_file(file, journal_dir + "/said.journal");
  listener = UniqueFd();  // the waiting connection is reset
  ASSERT_TRUE(srv.WaitFor(2)) << agent.Stderr();
  agent.Signal(SIGTERM);
  agent.Wait();
  EXPECT_NE(srv.posts()[1].body.find(R"("message":"said at start")"), std::string::npos);
}

// Stopping while a send waits for its answer: the send was cut short by
// the shutdown, not failed. The metrics send and the log send each in turn.
TEST(Logs, StopDuringASendIsNoFailure) {
  if (!JournalFiles::Available()) GTEST_SKIP() << "needs systemd-journal-remote";
  for (const std::string hang : {"/ingest", "/lab/L/logs"}) {
    SCOPED_TRACE(hang);
    LogsEnv env;
    env.journal.Write({{"disk failing", "3", "smartd.service"}});
    std::mutex mu;
    std::condition_variable released;
    bool release = false;
    std::atomic<int> hanging{0};
    FakeServer srv;
    srv.server().Post(".*", [&](const httplib::Request& req, httplib::Response& res) {
      res.status = 202;
      if (req.path != hang) return;
      ++hanging;
      std::unique_lock lock(mu);
      released.wait_for(lock, 20s, [&] { return release; });
    });
    srv.Start();
    RunningBinary agent({"-config", env.Config(srv.url())});
    for (int i = 0; i < 2000 && hanging == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(hanging, 1);
    agent.Signal(SIGTERM);
    Finished f = agent.Wait();
    {
      std::lock_guard lock(mu);
      release = true;
    }
    released.notify_all();
    EXPECT_EQ(f.exit_code, 0);
    const std::string log = StripLogPrefix(f.err);
    EXPECT_EQ(log.find("Failed"), std::string::npos) << log;
    EXPECT_NE(log.find("Received terminated, shutting down...\n"), std::string::npos) << log;
    EXPECT_TRUE(log.ends_with("Shutdown complete\n")) << log;
  }
}

// The log cycle in process, against a real server on loopback, with the
// Sender's waits between attempts shortened.
class LogCycleTest : public ::testing::Test {
 protected:
  LogCycleTest()
      : env_(),
        sender_(transport::ServerAccount{srv_.url(), "t", "L", "h"}, "test",
                transport::SenderOptions{.backoff_base = 1ms}) {
    logs::LogSettings settings;
    settings.max_lines_per_push = 3;
    collector_ = std::make_unique<logs::LogCollector>(
        settings, logs::LogPlaces{env_.journal.dir(), env_.daemon.path()});
  }
  // The messages of every log post the server accepted, in order.
  std::vector<std::string> Accepted() {
    std::vector<std::string> out;
    for (const Server::Post& p : srv_.posts()) {
      if (p.status != 202) continue;
      for (std::size_t at = 0; (at = p.body.find(R"("message":")", at)) != std::string::npos;) {
        at += 11;
        out.push_back(p.body.substr(at, p.body.find('"', at) - at));
      }
    }
    return out;
  }

  Server srv_;
  LogsEnv env_;
  transport::Sender sender_;
  std::unique_ptr<logs::LogCollector> collector_;
};

TEST_F(LogCycleTest, ServerAwayThreeCyclesLosesAndRepeatsNothing) {
  if (!JournalFiles::Available()) GTEST_SKIP() << "needs systemd-journal-remote";
  const std::int64_t base = env_.journal.Base().time_since_epoch().count();
  env_.containers.Add({"c1", "web"});
  std::vector<std::string> want;
  // Each cycle both sources get new lines while the server answers 503 to
  // every attempt (four per cycle) for three cycles, then takes everything.
  srv_.Answer(std::vector<int>(12, 503));
  for (int cycle = 1; cycle <= 8; ++cycle) {
    if (cycle <= 4) {
      env_.journal.Write({{fmt::format("journal {}", cycle)}});
      env_.containers.Write("c1", base + cycle * 1000, fmt::format("error {}", cycle));
    }
    app::ShipLogs(Context(), collector_.get(), sender_);
  }
  EXPECT_EQ(Accepted(),
            (std::vector<std::string>{"journal 1", "journal 2", "journal 3", "journal 4", "error 1",
                                      "error 2", "error 3", "error 4"}));
}

// A container writing half as much again as the cap allows, and the server
// away for three cycles: the backlog drains in a few cycles, with nothing
// skipped and nothing twice.
TEST_F(LogCycleTest, StallOfThreeCyclesDrainsWithoutSkipping) {
  const std::int64_t base = env_.journal.Base().time_since_epoch().count();
  env_.containers.Add({"c1", "chatty"});
  std::vector<std::string> want;
  srv_.Answer(std::vector<int>(12, 503));
  int line = 0;
  for (int cycle = 1; cycle <= 12; ++cycle) {
    // 4.5 lines a cycle on average against a cap of 3.
    for (int k = 0; k < (cycle % 2 == 0 ? 5 : 4); ++k) {
      ++line;
      env_.containers.Write("c1", base + line * 1000, fmt::format("error {}", line));
      want.push_back(fmt::format("error {}", line));
    }
    app::ShipLogs(Context(), collector_.get(), sender_);
  }
  EXPECT_EQ(Accepted(), want);
}

TEST_F(LogCycleTest, RefusedBatchIsDroppedOnceWhileTooManyRequestsIsRetried) {
  env_.containers.Add({"c1", "web"});
  const std::int64_t base = env_.journal.Base().time_since_epoch().count();
  env_.containers.Write("c1", base + 1000, "error refused");
  srv_.Answer({400});
  app::ShipLogs(Context(), collector_.get(), sender_);
  env_.containers.Write("c1", base + 2000, "error throttled");
  srv_.Answer({429});
  app::ShipLogs(Context(), collector_.get(), sender_);
  app::ShipLogs(Context(), collector_.get(), sender_);
  EXPECT_EQ(Accepted(), (std::vector<std::string>{"error throttled"}));
  // One attempt each for 400 and 429: neither is retried within the cycle.
  EXPECT_EQ(srv_.posts().size(), 3u);
}

}  // namespace
}  // namespace rookvale::testing
