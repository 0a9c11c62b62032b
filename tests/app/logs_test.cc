// Log shipping through the real binary: fake journalctl and docker tools,
// a fake server on loopback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "app/binary.h"
#include "support/fake_server.h"
#include "support/fixture.h"
#include "support/scoped_env.h"

namespace rookvale::testing {
namespace {

using namespace std::chrono_literals;

// Records the posted bodies by path.
class Server {
 public:
  Server() {
    fake_.server().Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      posts_.emplace_back(req.path, req.body);
      res.status = 202;
    });
    fake_.Start();
  }
  std::string url() const { return fake_.url(); }
  std::vector<std::pair<std::string, std::string>> posts() {
    std::lock_guard lock(mu_);
    return posts_;
  }
  bool WaitFor(std::size_t n) {
    for (int i = 0; i < 2000 && posts().size() < n; ++i) std::this_thread::sleep_for(10ms);
    return posts().size() >= n;
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> posts_;
  FakeServer fake_;
};

struct LogsEnv {
  TempDir dir;
  ScopedEnv path{"PATH", rookvale::testing::FixturePath("logs/bin") + ":" + std::getenv("PATH")};
  ScopedEnv fake{"ROOKVALE_FAKE_CASES", dir.path()};
  ScopedEnv calls{"ROOKVALE_FAKE_LOG", dir.Join("calls.log")};
  ScopedEnv proc{"HOST_PROC", rookvale::testing::FixturePath("host/proc")};
  ScopedEnv sys{"HOST_SYS", rookvale::testing::FixturePath("host/sys")};

  std::string Config(const std::string& endpoint) {
    return dir.Write("c.yaml", "api_endpoint: " + endpoint +
                                   "\ntoken: t\nlab_id: L\nhostname: h\n"
                                   "docker: {enabled: false}\ngpu: {enabled: false}\n"
                                   "smart: {enabled: false}\nzfs: {enabled: false}\n"
                                   "logs:\n  enabled: true\n");
  }
};

TEST(Logs, ShipsBothSourcesWithExactBody) {
  LogsEnv env;
  env.dir.Write("journalctl.cases", "*\tjournal.out\t1\n");
  env.dir.Write("docker.cases", "ps *\tps.out\t0\nlogs * abc123\tlogs.abc123\t0\n");
  env.dir.Write(
      "journal.out",
      R"({"MESSAGE":"disk <sda> failing","PRIORITY":"3","__REALTIME_TIMESTAMP":"1747314663000000","_SYSTEMD_UNIT":"smartd.service","__CURSOR":"c1"})"
      "\n"
      R"({"MESSAGE":"routine","PRIORITY":"6","__REALTIME_TIMESTAMP":"1747314664000000","__CURSOR":"c2"})"
      "\n");
  env.dir.Write("ps.out", "abc123 web app\n");
  env.dir.Write("logs.abc123",
                "2026-05-15T13:11:03.123456789Z WARNING: slow request\n"
                "2026-05-15T13:11:04.000000000Z GET / 200\n");
  Server srv;
  RunningBinary agent({"-config", env.Config(srv.url())});
  ASSERT_TRUE(srv.WaitFor(2));
  ASSERT_TRUE(agent.WaitForLog("Shipped"));
  agent.Signal(SIGTERM);
  Finished f = agent.Wait();
  EXPECT_EQ(f.exit_code, 0);
  auto posts = srv.posts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].first, "/ingest");
  EXPECT_EQ(posts[1].first, "/lab/L/logs");
  EXPECT_EQ(posts[1].second,
            R"({"entries":[)"
            R"({"ts":"2025-05-15T13:11:03Z","source":"journald","level":"error",)"
            R"("message":"disk \u003csda\u003e failing","unit":"smartd.service"},)"
            R"({"ts":"2026-05-15T13:11:03.123456789Z","source":"docker:web app","level":"warn",)"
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

TEST(Logs, TermWhileJournalctlHangs) {
  LogsEnv env;
  env.dir.Write("journalctl.cases", "*\tHANG\t0\n");
  Server srv;
  RunningBinary agent({"-config", env.Config(srv.url())});
  ASSERT_TRUE(srv.WaitFor(1));
  // The log cycle starts right after the ingest; give journalctl time to start.
  for (int i = 0;
       i < 500 && ReadAll(env.dir.Join("calls.log")).find("journalctl") == std::string::npos; ++i)
    std::this_thread::sleep_for(10ms);
  const auto t0 = std::chrono::steady_clock::now();
  agent.Signal(SIGTERM);
  Finished f = agent.Wait();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_EQ(f.exit_code, 0);
  EXPECT_NE(StripLogPrefix(f.err).find("Shutdown complete\n"), std::string::npos);
}

}  // namespace
}  // namespace rookvale::testing
