// The real binary against a fake server on loopback.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app/binary.h"
#include "support/fake_server.h"

namespace rookvale::testing {
namespace {

using namespace std::chrono_literals;

// Records every request and answers with a fixed status.
class Server {
 public:
  // Registers one handler for every POST path and starts the server. The handler runs on the
  // server's threads, so what it records is guarded by mu_ and read back through the locking
  // accessors. The request is recorded before the delay, so a test can see it arrive while its
  // answer is still held back.
  explicit Server(int status, std::string answer = "", std::chrono::milliseconds delay = 0ms) {
    fake_.server().Post(
        ".*", [this, status, answer, delay](const httplib::Request& req, httplib::Response& res) {
          {
            // The lock ends with this block. Held through the sleep below, it would block count(),
            // and WaitForRequests could not notice a request in flight.
            std::lock_guard lock(mu_);
            paths_.push_back(req.path);
            bodies_.push_back(req.body);
            headers_.push_back(req.headers);
          }
          if (delay > 0ms) std::this_thread::sleep_for(delay);
          res.status = status;
          res.set_content(answer, "application/json");
        });
    fake_.Start();
  }
  std::string url(const std::string& p = "") const { return fake_.url(p); }
  std::size_t count() {
    std::lock_guard lock(mu_);
    return paths_.size();
  }
  // Polls every 10 ms and reports a timeout as false, so callers wrap it in ASSERT_TRUE before
  // they go on.
  bool WaitForRequests(std::size_t n, std::chrono::seconds timeout = 20s) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (count() >= n) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  std::string path(std::size_t i) {
    std::lock_guard lock(mu_);
    return paths_.at(i);
  }
  std::string body(std::size_t i) {
    std::lock_guard lock(mu_);
    return bodies_.at(i);
  }
  std::string header(std::size_t i, const std::string& name) {
    std::lock_guard lock(mu_);
    auto it = headers_.at(i).find(name);
    // A missing header and an empty one both read as an empty string.
    return it == headers_.at(i).end() ? "" : it->second;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> paths_, bodies_;
  std::vector<httplib::Headers> headers_;
  // Declared last so that it is destroyed first, while the mutex and vectors its handler uses
  // still exist.
  FakeServer fake_;
};

// Turns the optional collectors off so that a run does not depend on the machine's Docker daemon,
// GPU, disks or pools. No interval is given, so the agent uses its default, seen as 1m0s in the
// start-up line.
std::string AgentConfig(const std::string& endpoint) {
  return "api_endpoint: " + endpoint +
         "\ntoken: tok\nlab_id: lab1\nhostname: testhost\n"
         "docker: {enabled: false}\ngpu: {enabled: false}\nsmart: {enabled: false}\n"
         "zfs: {enabled: false}\n";
}

TEST(Agent, VersionBannerIgnoresBrokenConfig) {
  TempDir dir;
  // An unclosed YAML list: exit code 0 shows that the version is answered without this file being
  // accepted. The second argument set also shows the version flag winning over the register flag.
  const std::string cfg = dir.Write("c.yaml", "interval: [\n");
  for (auto args : std::vector<std::vector<std::string>>{
           {"-version", "-config", cfg}, {"--register", "--version", "-config", cfg}}) {
    Finished f = RunBinary(args);
    EXPECT_EQ(f.exit_code, 0);
    // rfind with position 0 matches only at the start, which makes it a prefix test; the build
    // details after it are left open.
    EXPECT_EQ(f.out.rfind("rookvale v0.3.3 (built ", 0), 0u) << f.out;
    EXPECT_EQ(f.out.back(), '\n');
    EXPECT_EQ(f.err, "");
  }
}

TEST(Agent, StartUpFailures) {
  TempDir dir;
  Finished f = RunBinary({"-config", dir.Write("empty.yaml", "interval: 1m\n")});
  EXPECT_EQ(f.exit_code, 1);
  EXPECT_EQ(StripLogPrefix(f.err), "No token in " + dir.Join("empty.yaml") +
                                       ": register this host (rookvale -register -server URL "
                                       "-secret -)\n");

  // A bare number without a unit is refused as an interval. Just the prefix is compared, as the
  // parser's own reason follows it.
  f = RunBinary({"-config", dir.Write("bad.yaml", "interval: 60\n")});
  EXPECT_EQ(f.exit_code, 1);
  EXPECT_EQ(StripLogPrefix(f.err).rfind(
                "Failed to load config: parsing config " + dir.Join("bad.yaml") + ": ", 0),
            0u)
      << f.err;

  f = RunBinary({"-nope"});
  EXPECT_EQ(f.exit_code, 2);
  EXPECT_NE(f.err.find("flag provided but not defined: -nope\nUsage of "), std::string::npos);
}

// A stray token that yaml-cpp cannot place once made the agent loop on empty
// documents with its memory growing; it is a syntax error like any other.
TEST(Agent, StrayTokenInConfigFailsAtOnce) {
  TempDir dir;
  const std::string path = dir.Write("c.yaml", "token: t\n---\n,");
  // Started with RunningBinary, not RunBinary, whose wait has no limit: if the agent hangs,
  // WaitFor gives up after 10 s and the destructor kills the process.
  RunningBinary agent({"-config", path});
  std::optional<Finished> f = agent.WaitFor(10s);
  ASSERT_TRUE(f.has_value()) << "still running after 10 s";
  EXPECT_EQ(f->exit_code, 1);
  EXPECT_EQ(StripLogPrefix(f->err), "Failed to load config: parsing config " + path +
                                        ": yaml: line 3: did not find expected node content\n");
}

// The server option overrides the file's endpoint in a running agent; a
// SIGTERM during the wait between attempts ends the wait at once.
TEST(Agent, ServerOverrideAndTermDuringRetryWait) {
  Server srv(503, "busy");
  TempDir dir;
  // The file names a dead endpoint, so a request reaching srv shows that the -server option was
  // used.
  const std::string cfg = dir.Write("c.yaml", AgentConfig("http://127.0.0.1:1/dead"));
  ASSERT_EQ(chmod(cfg.c_str(), 0640), 0);  // a file others can read is warned about
  RunningBinary agent({"-config", cfg, "-server", srv.url("/api/v1")});
  ASSERT_TRUE(srv.WaitForRequests(1));
  std::this_thread::sleep_for(100ms);  // into the 2-3 s wait
  agent.Signal(SIGTERM);
  Finished f = agent.Wait();
  EXPECT_EQ(f.exit_code, 0);
  EXPECT_EQ(srv.count(), 1u);
  EXPECT_EQ(srv.path(0), "/api/v1/ingest");
  EXPECT_EQ(srv.header(0, "Authorization"), "Bearer tok");
  auto body = nlohmann::json::parse(srv.body(0));
  EXPECT_EQ(body["lab_id"], "lab1");
  EXPECT_EQ(body["hostname"], "testhost");
  EXPECT_TRUE(body["collectors"].is_object());
  EXPECT_EQ(StripLogPrefix(f.err),
            "rookvale v0.3.3 starting (interval: 1m0s)\n"
            "Received terminated, shutting down...\n"
            "Shutdown complete\n");  // a send cut short by shutdown did not fail
}

// A request in flight is abandoned at once; a second signal is absorbed.
TEST(Agent, SignalsDuringRequestInFlight) {
  Server srv(200, "", 5000ms);
  TempDir dir;
  const std::string cfg = dir.Write("c.yaml", AgentConfig(srv.url()));
  RunningBinary agent({"-config", cfg});
  ASSERT_TRUE(srv.WaitForRequests(1));
  const auto t0 = std::chrono::steady_clock::now();
  agent.Signal(SIGINT);
  // Waits until the first signal is handled. Sent back to back, both could be pending together and
  // the log might name either one.
  ASSERT_TRUE(agent.WaitForLog("shutting down"));
  agent.Signal(SIGTERM);
  Finished f = agent.Wait();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);  // the server holds the answer 5 s
  EXPECT_EQ(f.exit_code, 0);
  const std::string log = StripLogPrefix(f.err);
  EXPECT_NE(log.find("Received interrupt, shutting down...\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Received terminated"), std::string::npos) << log;
  EXPECT_TRUE(log.ends_with("shutting down...\nShutdown complete\n")) << log;
}

TEST(Agent, OncePrintsOnePayload) {
  TempDir dir;
  const std::string cfg = dir.Write("c.yaml", AgentConfig("http://127.0.0.1:1"));
  Finished f = RunBinary({"-once", "-config", cfg});
  EXPECT_EQ(f.exit_code, 0) << f.err;
  ASSERT_FALSE(f.out.empty());
  // The first newline is also the last character, so the output is exactly one line.
  EXPECT_EQ(f.out.find('\n'), f.out.size() - 1);
  auto payload = nlohmann::json::parse(f.out);
  EXPECT_EQ(payload["lab_id"], "lab1");
  EXPECT_EQ(payload["hostname"], "testhost");
  EXPECT_TRUE(payload["timestamp"].is_string());
  EXPECT_TRUE(payload["collectors"].is_object());
}

TEST(Agent, RegisterWritesConfig) {
  Server srv(201, R"({"token":"newtok","lab_id":"lab-9"})");
  TempDir dir;
  // The parent directories do not exist yet, so registering has to create them.
  const std::string path = dir.Join("etc/rookvale/config.yaml");
  // A secret of - is read from standard input, first line only: the header checked below must be
  // s3cret without the second line.
  Finished f =
      RunBinary({"-register", "-server", srv.url("/api/v1"), "-secret", "-", "-config", path},
                "s3cret\nignored\n");
  EXPECT_EQ(f.exit_code, 0) << f.err;
  EXPECT_EQ(f.out,
            "Registered successfully!\n"
            "  Lab ID: lab-9\n"
            "  Config: " +
                path +
                "\n"
                "\nStart the agent:\n"
                "  sudo systemctl enable --now rookvale\n");
  ASSERT_EQ(srv.count(), 1u);
  EXPECT_EQ(srv.path(0), "/api/v1/register");
  EXPECT_EQ(srv.header(0, "X-Admin-Secret"), "s3cret");
  const std::string written = ReadAll(path);
  EXPECT_NE(
      written.find("api_endpoint: " + srv.url("/api/v1") + "\nlab_id: lab-9\ntoken: newtok\n"),
      std::string::npos)
      << written;
  EXPECT_NE(written.find("\ninterval: 1m0s\n"), std::string::npos);
  // The admin secret is needed for the registration request alone and must not end up in the
  // written file.
  EXPECT_EQ(written.find("s3cret"), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The write bits of group and others are masked out on both sides. 0640 has neither, so the
  // expected value stays 0640, and a file of mode 0644 fails because others could read it.
  EXPECT_EQ(st.st_mode & 0777 & ~0022, 0640u & ~0022);
}

TEST(Agent, RegisterRefusedKeepsOldFile) {
  Server srv(403, "bad secret");
  TempDir dir;
  // No -server or -secret is passed below, so both values must come from this file.
  const std::string old = "api_endpoint: " + srv.url() + "\nadmin_secret: wrong\n";
  const std::string path = dir.Write("config.yaml", old);
  Finished f = RunBinary({"-register", "-config", path});
  EXPECT_EQ(f.exit_code, 1);
  EXPECT_EQ(StripLogPrefix(f.err),
            "Registration failed: registration failed (HTTP 403): bad secret\n");
  EXPECT_EQ(f.out, "");
  EXPECT_EQ(ReadAll(path), old);
  EXPECT_EQ(srv.header(0, "X-Admin-Secret"), "wrong");  // the file's secret is used
}

TEST(Agent, RegisterChecks) {
  TempDir dir;
  // Both missing: only the endpoint check speaks.
  Finished f = RunBinary({"-register", "-config", dir.Join("none.yaml")});
  EXPECT_EQ(f.exit_code, 1);
  EXPECT_EQ(
      StripLogPrefix(f.err),
      "Registration requires --server flag (e.g., --server http://your-server:8097/api/v1)\n");
  f = RunBinary(
      {"-register", "-server", "http://127.0.0.1:1/api/v1", "-config", dir.Join("none.yaml")});
  EXPECT_EQ(f.exit_code, 1);
  EXPECT_EQ(StripLogPrefix(f.err), "Registration requires --secret flag (your ADMIN_SECRET)\n");
}

}  // namespace
}  // namespace rookvale::testing
