// The real binary with every collector wired in, on fake tools, a fake Docker
// daemon, loopback services and the fixture host tree; and the wrapper that
// logs a collector's return.
#include "app/collectors.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/binary.h"
#include "collector/hw_fake_tools.h"
#include "docker/fake_daemon.h"
#include "support/fake_server.h"
#include "support/fixture.h"
#include "support/scoped_env.h"

namespace rookvale::testing {
namespace {

using namespace std::chrono_literals;

std::string Fixture(const std::string& rel) { return rookvale::testing::FixturePath(rel); }

// An ordered_json dumps its keys in the order they were parsed, so a golden comparison also covers
// the key order the binary wrote.
std::string Compact(const nlohmann::ordered_json& j) { return j.dump(); }

std::string BaseConfig(bool docker, bool hw) {
  std::string on = hw ? "true" : "false";
  return std::string("api_endpoint: http://127.0.0.1:1\ntoken: t\nlab_id: L\nhostname: h\n") +
         "docker: {enabled: " + (docker ? "true" : "false") + "}\n" + "gpu: {enabled: " + on +
         "}\nsmart: {enabled: " + on + "}\nzfs: {enabled: " + on + "}\n";
}

TEST(Collectors, OnceWithHardwareTools) {
  TempDir dir;
  // The fake tools come first in the search path and hide real ones of the same name, while the
  // rest of PATH stays usable. All these variables must be set before RunBinary, because the child
  // gets a copy of the environment when it is spawned.
  ScopedEnv path("PATH", Fixture("hw/bin") + ":" + std::getenv("PATH"));
  ScopedEnv cases("ROOKVALE_FAKE_CASES", Fixture("hw/cases/full"));
  ScopedEnv log("ROOKVALE_FAKE_LOG", dir.Join("calls.log"));
  // The host paths lead to the fixture tree, so the platform checked at the end is the fixture's
  // and not that of the machine running the test.
  ScopedEnv proc("HOST_PROC", Fixture("host/proc"));
  ScopedEnv sys("HOST_SYS", Fixture("host/sys"));
  ScopedEnv etc("HOST_ETC", Fixture("host/etc"));
  Finished f = RunBinary({"-once", "-config", dir.Write("c.yaml", BaseConfig(false, true))});
  ASSERT_FALSE(f.out.empty()) << f.err;
  // Plain json would sort the keys while parsing and hide a wrong order; ordered_json keeps them
  // as written.
  auto payload = nlohmann::ordered_json::parse(f.out);
  const auto& c = payload["collectors"];
  // Keys in sorted order, "system" always present.
  std::vector<std::string> keys;
  for (auto it = c.begin(); it != c.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"gpu", "smart", "system", "zfs"}));
  ExpectGolden("gpu.json", Compact(c["gpu"]));
  ExpectGolden("smart.json", Compact(c["smart"]));
  ExpectGolden("zfs.json", Compact(c["zfs"]));
  EXPECT_EQ(c["system"]["os"], "linux");
  EXPECT_EQ(c["system"]["platform"], "ubuntu");
}

// A hung tool holds the cycle only until SIGTERM, which kills it at once.
TEST(Collectors, TermKillsHungTool) {
  TempDir dir;
  // The text before the first tab is the argument list of the call that is to hang. If the agent's
  // GPU query changes, this entry has to change with it.
  dir.Write(
      "nvidia-smi.cases",
      "--query-gpu=index,name,utilization.gpu,memory.total,memory.used,memory.free,"
      "temperature.gpu,power.draw,power.limit,fan.speed --format=csv,noheader,nounits\tHANG\t0\n");
  ScopedEnv path("PATH", Fixture("hw/bin") + ":" + std::getenv("PATH"));
  ScopedEnv cases("ROOKVALE_FAKE_CASES", dir.path());
  ScopedEnv log("ROOKVALE_FAKE_LOG", dir.Join("calls.log"));
  ScopedEnv proc("HOST_PROC", Fixture("host/proc"));
  ScopedEnv sys("HOST_SYS", Fixture("host/sys"));
  std::string cfg = BaseConfig(false, false);
  // Switches on the GPU collector alone, so the hung tool is the one thing that can hold the
  // cycle. The 21 is the length of the text searched for.
  cfg.replace(cfg.find("gpu: {enabled: false}"), 21, "gpu: {enabled: true}");
  RunningBinary agent({"-config", dir.Write("c.yaml", cfg)});
  // Waits up to about 20 s (2000 rounds of 10 ms) for the fake tool to log its call. A signal sent
  // before that could stop the agent with no tool running, and the test would prove nothing about
  // the kill.
  for (int i = 0; i < 2000 && ReadAll(dir.Join("calls.log")).empty(); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(ReadAll(dir.Join("calls.log")).empty());
  const auto t0 = std::chrono::steady_clock::now();
  agent.Signal(SIGTERM);
  Finished f = agent.Wait();
  // Without the kill the tool would hold the cycle for its whole 10 s run
  // limit; half of that leaves room for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_EQ(f.exit_code, 0);
  const std::string log_text = StripLogPrefix(f.err);
  // The tool's failure is reported as a death by signal, which tells the kill apart from a tool
  // that ended by itself.
  EXPECT_NE(log_text.find("GPU collector: nvidia-smi failed: signal: killed\n"), std::string::npos)
      << log_text;
  EXPECT_NE(log_text.find("Shutdown complete\n"), std::string::npos);
}

TEST(Collectors, OnceWithDockerDaemon) {
  TempDir dir;
  const std::string sock = dir.Join("docker.sock");
  FakeDaemon daemon(sock);
  ASSERT_TRUE(daemon.ok());
  daemon.SetApiVersion("1.41");
  daemon.ServeFixtures();
  // The appended docker section repeats a key that BaseConfig has already written as disabled, so
  // this test and the other Docker ones count on the later section taking effect.
  Finished f =
      RunBinary({"-once", "-config",
                 dir.Write("c.yaml", BaseConfig(false, false) +
                                         "docker:\n  enabled: true\n  socket: " + sock + "\n")});
  EXPECT_EQ(f.exit_code, 0) << f.err;
  auto payload = nlohmann::ordered_json::parse(f.out);
  ExpectGolden("docker.json", Compact(payload["collectors"]["docker"]));
}

// A statistics request that hangs holds the cycle until SIGTERM ends it.
TEST(Collectors, TermEndsHangingDockerStatistics) {
  TempDir dir;
  const std::string sock = dir.Join("docker.sock");
  FakeDaemon daemon(sock);
  ASSERT_TRUE(daemon.ok());
  daemon.ServeFixtures();
  const std::string stats =
      "GET /containers/" + std::string(FakeDaemon::kRunningId) + "/stats?one-shot=1&stream=0";
  // Just the statistics of the running container hang. The other requests are still answered from
  // the fixtures, which is how the agent gets as far as asking for statistics.
  daemon.Route(stats, DaemonReply::Hang());
  RunningBinary agent(
      {"-config", dir.Write("c.yaml", BaseConfig(false, false) +
                                          "docker:\n  enabled: true\n  socket: " + sock + "\n")});
  bool asked = false;
  // Looks for the request in the daemon's own record for up to about 20 s, so that the signal
  // arrives while the agent is waiting for the statistics.
  for (int i = 0; i < 2000 && !asked; ++i) {
    for (const auto& r : daemon.Requests())
      if (r.find("/stats?") != std::string::npos) asked = true;
    if (!asked) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(asked);
  const auto t0 = std::chrono::steady_clock::now();
  agent.Signal(SIGTERM);
  Finished f = agent.Wait();
  // The request's own limit is 20 s; a quarter of it leaves room for a
  // loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_EQ(f.exit_code, 0);
  EXPECT_NE(StripLogPrefix(f.err).find("Shutdown complete\n"), std::string::npos) << f.err;
}

TEST(Collectors, DockerAbsentWarnsOnceAndLeavesKeyOut) {
  TempDir dir;
  // Nothing creates none.sock, so connecting fails. The exit code and the missing key show that an
  // absent daemon costs its own part of the payload and not the run.
  Finished f = RunBinary(
      {"-once", "-config",
       dir.Write("c.yaml", BaseConfig(false, false) + "docker:\n  enabled: true\n  socket: " +
                               dir.Join("none.sock") + "\n")});
  EXPECT_EQ(f.exit_code, 0);
  auto payload = nlohmann::ordered_json::parse(f.out);
  EXPECT_FALSE(payload["collectors"].contains("docker"));
  const std::string log = StripLogPrefix(f.err);
  // The warning once, then -once's summary of the collectors.
  EXPECT_EQ(log.rfind("Warning: Docker collector unavailable: connecting to docker: Cannot connect "
                      "to the Docker daemon at unix://" +
                          dir.Join("none.sock") + ". Is the docker daemon running?\n  system ",
                      0),
            0u)
      << log;
  // The log starts with the expected warning, so searching from index 1 skips that one and finds
  // any second.
  EXPECT_EQ(log.find("Warning", 1), std::string::npos) << log;
  EXPECT_NE(log.find("\n  docker     not available ("), std::string::npos) << log;
}

// A daemon that comes up after the agent is picked up at a later cycle and
// takes its place in the payload; while it was missing, only the start-up
// warning was logged.
TEST(Collectors, DockerStartingAfterTheAgentIsPickedUp) {
  // The handler below runs on a server thread and holds references to these two, so they are
  // declared before the server and outlive it.
  std::mutex mu;
  std::vector<std::string> bodies;
  FakeServer ingest;
  ingest.server().Post(".*", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    bodies.push_back(req.body);
    res.status = 200;
  });
  ingest.Start();
  // Allows about 30 s (3000 rounds of 10 ms), enough for the second payload, which is due a 10 s
  // interval after the first.
  auto wait_for_payloads = [&](std::size_t n) {
    for (int i = 0; i < 3000; ++i) {
      {
        std::lock_guard lock(mu);
        if (bodies.size() >= n) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };

  TempDir dir;
  const std::string sock = dir.Join("docker.sock");
  std::string cfg = BaseConfig(false, false) +
                    "interval: 10s\ndocker:\n  enabled: true\n  socket: " + sock + "\n";
  cfg.replace(cfg.find("http://127.0.0.1:1"), 18, ingest.url("/api/v1"));
  RunningBinary agent({"-config", dir.Write("c.yaml", cfg)});
  // The daemon must not exist until the first payload is in, or bodies[0] could already contain
  // Docker data. It then has to be serving before the next cycle collects, since bodies[1] is
  // compared with the golden file.
  ASSERT_TRUE(wait_for_payloads(1));
  FakeDaemon daemon(sock);
  ASSERT_TRUE(daemon.ok());
  daemon.SetApiVersion("1.41");
  daemon.ServeFixtures();
  ASSERT_TRUE(wait_for_payloads(2));
  agent.Signal(SIGTERM);
  Finished f = agent.Wait();

  // The ingest server is still running here, so the bodies are read under the lock like everywhere
  // else.
  std::lock_guard lock(mu);
  EXPECT_FALSE(nlohmann::ordered_json::parse(bodies[0])["collectors"].contains("docker"));
  ExpectGolden("docker.json",
               Compact(nlohmann::ordered_json::parse(bodies[1])["collectors"]["docker"]));
  const std::string log = StripLogPrefix(f.err);
  const std::string warning = "Warning: Docker collector unavailable: ";
  EXPECT_NE(log.find(warning), std::string::npos) << log;
  // First and last match at the same position means that the line occurs exactly once.
  EXPECT_EQ(log.find(warning), log.rfind(warning)) << log;
  EXPECT_EQ(log.find("Collector docker error"), std::string::npos) << log;
  const std::string back = "Docker collector available again\n";
  EXPECT_NE(log.find(back), std::string::npos) << log;
  EXPECT_EQ(log.find(back), log.rfind(back)) << log;
}

// A collector that could not deliver for some cycles (not ready, or failed:
// the run loop logs those) has its return logged once, each time.
TEST(Collectors, AnnouncesAReturnOnce) {
  struct Step {
    bool ready, ok;
    // A running total for the case, not a count for this step, because the captured log is never
    // cleared between steps.
    int logged;  // returns logged so far
  };
  // A collector that acts out the current step. The test moves step on before each cycle, and
  // Ready and Collect read through it without a check, so it must be set before either is called.
  class Scripted : public collector::Collector {
   public:
    std::string Name() const override { return "docker"; }
    bool Ready(const Context&) override { return step->ready; }
    Result<collector::Metrics> Collect(const Context&) override {
      if (!step->ok) return Error("listing containers: down");
      return collector::Metrics();
    }
    const Step* step = nullptr;
  };
  const std::vector<std::pair<bool, std::vector<Step>>> cases = {
      {false,
       {{true, true, 0},
        {true, false, 0},
        {true, false, 0},
        {true, true, 1},
        {true, true, 1},
        {false, true, 1},
        {true, true, 2}}},
      {true, {{false, true, 0}, {false, true, 0}, {true, true, 1}, {true, true, 1}}},
  };
  for (const auto& [away, steps] : cases) {
    SCOPED_TRACE(away ? "away at start-up" : "there at start-up");
    LogCapture log;
    auto owned = std::make_unique<Scripted>();
    // The wrapper takes ownership below, so this plain pointer is kept to steer the collector and
    // is valid only as long as c lives.
    Scripted* scripted = owned.get();
    auto c = app::AnnounceReturn(std::move(owned), "Docker collector available again", away);
    EXPECT_EQ(c->Name(), "docker");
    for (std::size_t i = 0; i < steps.size(); ++i) {
      SCOPED_TRACE(i);
      scripted->step = &steps[i];
      // Collect is skipped when the collector is not ready, so the ok value of such a step is
      // never used.
      if (c->Ready(Context())) {
        EXPECT_EQ(c->Collect(Context()).ok(), steps[i].ok);
      }
      const std::string text = StripLogPrefix(log.Text());
      int logged = 0;
      // Each match moves the search on by one character, so the same line is not found twice.
      for (std::size_t at = 0;
           (at = text.find("Docker collector available again\n", at)) != std::string::npos; ++at) {
        ++logged;
      }
      EXPECT_EQ(logged, steps[i].logged);
    }
  }
}

TEST(Collectors, OnceWithServiceChecks) {
  FakeServer web;
  web.server().Get("/ok",
                   [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  web.server().Get("/gone",
                   [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  web.Start();
  TempDir dir;
  // Four checks with one outcome each: healthy, answered with an error status, a bare TCP
  // connection to the same web server, and a type that does not exist. The results are expected in
  // this order.
  const std::string services =
      "services:\n"
      "  - name: web\n    type: http\n    endpoint: " +
      web.url("/ok") +
      "\n    timeout: 2s\n"
      "  - name: missing\n    type: http\n    endpoint: " +
      web.url("/gone") +
      "\n"
      "  - name: sock\n    type: tcp\n    endpoint: 127.0.0.1:" +
      std::to_string(web.port()) +
      "\n"
      "  - name: odd\n    type: ping\n    endpoint: x\n";
  Finished f =
      RunBinary({"-once", "-config", dir.Write("c.yaml", BaseConfig(false, false) + services)});
  EXPECT_EQ(f.exit_code, 0) << f.err;
  auto list = nlohmann::ordered_json::parse(f.out)["collectors"]["services"]["services"];
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0]["name"], "web");
  EXPECT_EQ(list[0]["healthy"], true);
  EXPECT_EQ(list[0]["status_code"], 200);
  EXPECT_FALSE(list[0].contains("error"));
  // A 404 makes the service unhealthy but sets no error, because an answer did arrive; the status
  // code tells the story.
  EXPECT_EQ(list[1]["healthy"], false);
  EXPECT_EQ(list[1]["status_code"], 404);
  EXPECT_FALSE(list[1].contains("error"));
  EXPECT_EQ(list[2]["healthy"], true);
  EXPECT_FALSE(list[2].contains("status_code"));
  // An unknown type spoils its own entry only: the configuration still loads and the other three
  // checks still run.
  EXPECT_EQ(list[3]["error"], "unknown check type: ping");
  EXPECT_FALSE(list[3].contains("status_code"));
}

// Holds a request handler until released, at the latest when it goes out of
// scope (before the server it serves waits for its handlers).
class Hold {
 public:
  ~Hold() { Release(); }
  // Called by the handler. It first reports its arrival to WaitEntered, then blocks until Release.
  // The flags stay set, so a Release that comes first lets it through at once, and the 30 s limit
  // keeps a forgotten one from blocking the server for good.
  void Wait() {
    std::unique_lock lock(mu_);
    entered_ = true;
    cv_.notify_all();
    cv_.wait_for(lock, 30s, [&] { return released_; });
  }
  // Called by the test; false means that no request arrived within the timeout.
  bool WaitEntered(std::chrono::seconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return entered_; });
  }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool entered_ = false, released_ = false;
};

// A service check waiting on a server that never answers is abandoned on
// SIGTERM: the agent ends at once and sends nothing of that cycle.
TEST(Collectors, TermAbandonsServiceCheckInFlight) {
  FakeServer silent;
  FakeServer ingest;
  // Declared after the servers so that it is destroyed before them. In the opposite order, silent
  // would wait for a handler that nobody has released yet.
  Hold hold;
  silent.server().Get("/hang",
                      [&hold](const httplib::Request&, httplib::Response&) { hold.Wait(); });
  silent.Start();
  std::atomic<int> posts{0};
  ingest.server().Post(".*", [&posts](const httplib::Request&, httplib::Response& res) {
    ++posts;
    res.status = 200;
  });
  ingest.Start();
  TempDir dir;
  std::string cfg = BaseConfig(false, false);
  cfg.replace(cfg.find("http://127.0.0.1:1"), 18, ingest.url());
  // The check's 60 s timeout and the handler's 30 s limit both lie beyond the 10 s allowed below,
  // so an exit within that time has to come from the signal.
  cfg += "services:\n  - name: hung\n    type: http\n    endpoint: " + silent.url("/hang") +
         "\n    timeout: 60s\n";
  RunningBinary agent({"-config", dir.Write("c.yaml", cfg)});
  // Makes sure that the check is in flight before the signal is sent.
  ASSERT_TRUE(hold.WaitEntered(20s));
  agent.Signal(SIGTERM);
  std::optional<Finished> f = agent.WaitFor(10s);
  ASSERT_TRUE(f.has_value()) << "still running 10 s after SIGTERM";
  EXPECT_EQ(f->exit_code, 0);
  const std::string log = StripLogPrefix(f->err);
  EXPECT_NE(log.find("Collector services error: context canceled\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Shutdown complete\n"), std::string::npos) << log;
  EXPECT_EQ(posts.load(), 0);
}

}  // namespace
}  // namespace rookvale::testing
