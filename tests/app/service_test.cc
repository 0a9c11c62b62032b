// The real binary as a service and as a user meets it: what it says about
// its configuration and its delivery, how it talks to the service manager,
// reloading on SIGHUP, -check, -once's summary and asking for the secret.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <regex>

#include "app/binary.h"
#include "support/fake_server.h"
#include "support/scoped_env.h"
#include "support/unique_fd.h"

namespace rookvale::testing {
namespace {

using namespace std::chrono_literals;

// Answers every POST with the status of the moment and counts them.
class Api {
 public:
  // The route is registered before Start() runs. The handler reads answer_ without the lock
  // because nothing writes it after construction, while status_ is atomic.
  explicit Api(int status, std::string answer = "{}") : status_(status), answer_(answer) {
    fake_.server().Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      {
        // Requests are handled on the fake server's side while the test body reads the same
        // vectors, so both sides take mu_. The path and the secret are pushed under one lock,
        // which keeps index i in both vectors on the same request.
        std::lock_guard lock(mu_);
        paths_.push_back(req.path);
        secrets_.push_back(req.get_header_value("X-Admin-Secret"));
      }
      res.status = status_.load();
      res.set_content(answer_, "application/json");
    });
    fake_.Start();
  }
  std::string url(const std::string& p = "") const { return fake_.url(p); }
  std::size_t count() {
    std::lock_guard lock(mu_);
    return paths_.size();
  }
  // Requests count from 0 in order of arrival. A request without the header leaves an empty string
  // here, and an index past the last request throws out of at() instead of returning a blank.
  std::string secret(std::size_t i) {
    std::lock_guard lock(mu_);
    return secrets_.at(i);
  }
  // Polls count() every 10 ms and returns as soon as at least n requests have come in, so a true
  // result does not rule out more than n. The 30 s default leaves room for one 10 s interval from
  // Quiet() plus a slow start.
  bool WaitForRequests(std::size_t n, std::chrono::seconds timeout = 30s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (count() >= n) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

 private:
  std::atomic<int> status_;
  std::string answer_;
  std::mutex mu_;
  std::vector<std::string> paths_, secrets_;
  // Declared last so that it is destroyed first: the handler uses the mutex and vectors above,
  // which have to outlive the server that calls it.
  FakeServer fake_;
};

// Only the system collector: nothing depends on this machine's tools.
std::string Quiet(const std::string& endpoint, const std::string& extra = "") {
  // The extra text lands after the last complete line, at the top level of the YAML. It must
  // therefore be whole top-level lines, such as "intervall: 1m\n". The 10 s interval is what the
  // reload tests measure their waits against.
  return "api_endpoint: " + endpoint +
         "\ntoken: tok\nlab_id: lab1\nhostname: testhost\ninterval: 10s\n"
         "docker: {enabled: false}\ngpu: {enabled: false}\nsmart: {enabled: false}\n"
         "zfs: {enabled: false}\n" +
         extra;
}

TEST(Service, ConfigMessagesSayWhatToDo) {
  TempDir dir;
  const std::string absent = dir.Join("absent.yaml");
  Finished f = RunBinary({"-config", absent});
  EXPECT_EQ(f.exit_code, 1);
  EXPECT_EQ(StripLogPrefix(f.err), "config file " + absent +
                                       " not found: register this host first (rookvale "
                                       "-register -server URL -secret -)\n");

  const std::string typos =
      dir.Write("typos.yaml", Quiet("http://127.0.0.1:1", "intervall: 30s\nservics: []\n"));
  f = RunBinary({"-once", "-config", typos});
  // rfind with position 0 can match at the very start only, so this is a prefix test: the two
  // messages must come first and in the file's order, and whatever -once logs afterwards is left
  // open.
  EXPECT_EQ(StripLogPrefix(f.err).rfind("unknown key 'intervall' in " + typos +
                                            ", did you mean 'interval'?\n"
                                            "unknown key 'servics' in " +
                                            typos + ", did you mean 'services'?\n",
                                        0),
            0u)
      << f.err;
  EXPECT_FALSE(f.out.empty());  // it still loads

  // The second line holds a bare 60. The message has to name that line and the missing unit, since
  // a number alone does not say seconds or minutes.
  f = RunBinary({"-config", dir.Write("bare.yaml", "token: t\ninterval: 60\n")});
  EXPECT_EQ(f.exit_code, 1);
  EXPECT_EQ(StripLogPrefix(f.err), "Failed to load config: parsing config " +
                                       dir.Join("bare.yaml") +
                                       ": yaml: unmarshal errors:\n"
                                       "  line 2: cannot unmarshal !!int `60` into duration "
                                       "(durations need a unit, e.g. 60s)\n");

  f = RunBinary({"-config", dir.Write("syntax.yaml", "token: t\nlab_id: a: b\n")});
  EXPECT_EQ(f.exit_code, 1);
  EXPECT_NE(f.err.find("parsing config " + dir.Join("syntax.yaml") + ": yaml: line 2: "),
            std::string::npos)
      << f.err;

  // Help is output; a usage error is not.
  f = RunBinary({"--help"});
  EXPECT_EQ(f.exit_code, 0);
  EXPECT_EQ(f.out.rfind("Usage of ", 0), 0u);
  EXPECT_EQ(f.err, "");
}

TEST(Service, OnceWithoutConfigSaysSoAndSummarisesCollectors) {
  TempDir dir;
  const std::string absent = dir.Join("absent.yaml");
  Finished f = RunBinary({"-once", "-config", absent});
  // Searched for rather than compared whole: with no file the run goes on with the default
  // collectors, and what those report depends on the machine.
  EXPECT_NE(
      StripLogPrefix(f.err).find("Using the default settings: " + absent + " does not exist\n"),
      std::string::npos)
      << f.err;

  f = RunBinary({"-once", "-config", dir.Write("c.yaml", Quiet("http://127.0.0.1:1"))});
  EXPECT_EQ(f.exit_code, 0) << f.err;
  // The log prefix is not stripped here, so the pattern also shows that the summary line is
  // printed bare, starting with its two spaces. The duration varies from run to run, hence \d+.
  EXPECT_TRUE(std::regex_search(f.err, std::regex(R"(^  system     ok \(\d+ ms\)\n$)"))) << f.err;
}

TEST(Service, CheckSendsOnceAndShowsTheAnswer) {
  TempDir dir;
  {
    Api api(200, R"({"ok":true})");
    Finished f = RunBinary({"-check", "-config", dir.Write("c.yaml", Quiet(api.url("/api")))});
    EXPECT_EQ(f.exit_code, 0) << f.err;
    // The agent appends /ingest to the configured endpoint, so an endpoint ending in /api is
    // reported as /api/ingest. The body follows the status after a colon.
    EXPECT_EQ(f.out, api.url("/api") + "/ingest answered HTTP 200: {\"ok\":true}\n" +
                         "The server accepted the payload.\n");
    EXPECT_NE(f.err.find("  system     ok ("), std::string::npos) << f.err;
  }
  {
    Api api(503, "busy");
    Finished f = RunBinary({"-check", "-config", dir.Write("c.yaml", Quiet(api.url()))});
    EXPECT_EQ(f.exit_code, 1);
    EXPECT_EQ(api.count(), 1u);  // no retries
    EXPECT_EQ(f.out, api.url() + "/ingest answered HTTP 503: busy\n" +
                         "The server did not accept the payload.\n");
  }
  // Judged as the running agent judges it: another 2xx is no delivery.
  for (int status : {201, 204}) {
    // With an empty body the line has to end right after the status, for example "HTTP 204",
    // without the colon that introduces an answer.
    Api api(status, "");
    Finished f = RunBinary({"-check", "-config", dir.Write("c.yaml", Quiet(api.url()))});
    EXPECT_EQ(f.exit_code, 1) << status;
    EXPECT_EQ(f.out, api.url() + "/ingest answered HTTP " + std::to_string(status) + "\n" +
                         "The server did not accept the payload.\n");
  }
  // Strict: a misspelt key fails the check before anything is sent.
  Api api(200);
  // This server would answer 200, so exit code 1 can come only from the misspelt key, and the
  // request count of 0 shows that the check stopped before sending.
  Finished f =
      RunBinary({"-check", "-config", dir.Write("c.yaml", Quiet(api.url(), "intervall: 1m\n"))});
  EXPECT_EQ(f.exit_code, 1);
  EXPECT_NE(f.err.find("unknown key 'intervall'"), std::string::npos) << f.err;
  EXPECT_EQ(api.count(), 0u);
}

// A datagram socket standing in for systemd's notify socket.
class NotifySocket {
 public:
  // A leading @ stands for Linux's abstract namespace, where the first byte of the address is NUL
  // and no file is created. The process id keeps test processes running side by side from binding
  // the same name.
  NotifySocket() : name_("@rookvale-test-" + std::to_string(getpid())) {
    fd_ = UniqueFd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Byte 0 of sun_path stays the NUL from the zeroed struct, and the name without its @ goes in
    // from byte 1.
    std::memcpy(addr.sun_path + 1, name_.data() + 1, name_.size() - 1);
    // Abstract names are delimited by the length, not by a terminator. "@rookvale-test-42" has 17
    // characters: 16 are copied and the NUL takes the place of the @, so the length is the offset
    // of sun_path plus 17. Counting one byte more would bind a different name.
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size());
    EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), len), 0);
    // Without a receive timeout, an agent that sends nothing would hang the test. With it, Next()
    // returns "" and the expectation fails instead.
    timeval tv{20, 0};
    setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  const std::string& name() const { return name_; }
  // The next message, or "" after 20 s.
  std::string Next() {
    char buf[256];
    ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
    return n < 0 ? "" : std::string(buf, static_cast<std::size_t>(n));
  }

 private:
  std::string name_;
  UniqueFd fd_;
};

TEST(Service, TellsTheServiceManagerAndLogsDelivery) {
  Api api(200);
  TempDir dir;
  NotifySocket notify;
  // The socket is bound and both variables are set before the agent starts, because the child
  // takes its environment at launch and its first message must find a receiver.
  ScopedEnv socket("NOTIFY_SOCKET", notify.name());
  ScopedEnv watchdog("WATCHDOG_USEC", "2000000");  // pets at least every second
  RunningBinary agent({"-config", dir.Write("c.yaml", Quiet(api.url()))});
  EXPECT_EQ(notify.Next(), "READY=1");
  // Each step of the first cycle, then the wait between cycles.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(notify.Next(), "WATCHDOG=1") << i;
  agent.Signal(SIGTERM);
  std::string last;
  // Watchdog messages sent before the signal took effect may still be queued, so they are skipped.
  // The loop also ends on the "" of a timeout, which then fails the comparison with STOPPING=1.
  while ((last = notify.Next()) == "WATCHDOG=1") {
  }
  EXPECT_EQ(last, "STOPPING=1");
  Finished f = agent.Wait();
  EXPECT_EQ(f.exit_code, 0);
  EXPECT_NE(StripLogPrefix(f.err).find("Delivering to " + api.url() + ": first payload accepted\n"),
            std::string::npos)
      << f.err;
}

TEST(Service, RefusedTokenAndMissingPathAreExplained) {
  TempDir dir;
  {
    Api api(401, "bad token");
    RunningBinary agent({"-config", dir.Write("c.yaml", Quiet(api.url()))});
    // Waits for the second of the two expected lines, so that the first is already logged when the
    // agent is told to stop.
    ASSERT_TRUE(agent.WaitForLog("re-register"));
    agent.Signal(SIGTERM);
    EXPECT_NE(StripLogPrefix(agent.Wait().err)
                  .find("Failed to send metrics: API returned HTTP 401: bad token\n"
                        "the server refused the token: re-register this host\n"),
              std::string::npos);
  }
  Api api(404, "404 page not found");
  RunningBinary agent({"-config", dir.Write("c.yaml", Quiet(api.url("/api/v1/")))});
  ASSERT_TRUE(agent.WaitForLog("404"));
  agent.Signal(SIGTERM);
  // The endpoint is joined as written: its trailing slash stays, and the expected address reads
  // /api/v1//ingest. Unlike the 401 message, this one names the full address, since the path is
  // what the user has to correct.
  EXPECT_NE(StripLogPrefix(agent.Wait().err)
                .find("Failed to send metrics: API returned HTTP 404 for " + api.url("/api/v1/") +
                      "/ingest: 404 page not found\n"),
            std::string::npos);
}

// A broken file on SIGHUP is refused and the old settings stay; a good one
// is used from the next cycle on.
TEST(Service, ReloadsOnHangup) {
  // Two servers, so that where a payload arrives tells which settings were in use.
  Api first(200), second(200);
  TempDir dir;
  const std::string path = dir.Write("c.yaml", Quiet(first.url()));
  RunningBinary agent({"-config", path});
  // Once the first payload is in, the next cycle is about 10 s away, which leaves time for both
  // reloads before anything else is sent.
  ASSERT_TRUE(first.WaitForRequests(1));
  dir.Write("c.yaml", "interval: [\n");
  agent.Signal(SIGHUP);
  // The refusal must be seen before the good file is written. Otherwise the agent could read the
  // good file on the first signal, and two pending SIGHUPs can merge into one.
  ASSERT_TRUE(agent.WaitForLog("Reloading config failed, keeping the settings in use: "));
  dir.Write("c.yaml", Quiet(second.url()));
  agent.Signal(SIGHUP);
  ASSERT_TRUE(agent.WaitForLog("Reloaded config from " + path));
  ASSERT_TRUE(second.WaitForRequests(1));  // the next cycle, at most 10 s on
  EXPECT_EQ(first.count(), 1u);
  agent.Signal(SIGTERM);
  Finished f = agent.Wait();
  EXPECT_EQ(f.exit_code, 0);
  const std::string log = StripLogPrefix(f.err);
  EXPECT_NE(log.find("Delivering to " + second.url() + ": first payload accepted\n"),
            std::string::npos)
      << log;
}

// A reload that lengthens the interval keeps the cycle that was due (ten
// seconds after the first, not an hour after the reload), and a state line
// whose state did not change is not said again.
TEST(Service, ReloadKeepsTheDueCycleAndQuietState) {
  Api api(200);
  TempDir dir;
  // Docker is enabled with a socket path that does not exist, so the collector is unavailable in
  // every cycle and has a state line that could be repeated.
  const std::string docker_away = "docker: {enabled: true, socket: " + dir.Join("none.sock") +
                                  "}\ngpu: {enabled: false}\nsmart: {enabled: false}\n"
                                  "zfs: {enabled: false}\n";
  const std::string head = "api_endpoint: " + api.url() + "\ntoken: tok\nlab_id: lab1\n";
  const std::string path = dir.Write("c.yaml", head + "interval: 10s\n" + docker_away);
  RunningBinary agent({"-config", path});
  ASSERT_TRUE(api.WaitForRequests(1));
  dir.Write("c.yaml", head + "interval: 1h\n" + docker_away);
  agent.Signal(SIGHUP);
  ASSERT_TRUE(agent.WaitForLog("Reloaded config from " + path));
  // Had the reload restarted the wait with the new interval, the second request would be an hour
  // away and this would give up after 30 s.
  EXPECT_TRUE(api.WaitForRequests(2));  // due ten seconds after the first
  agent.Signal(SIGTERM);
  Finished f = agent.Wait();
  EXPECT_EQ(f.exit_code, 0);
  const std::string log = StripLogPrefix(f.err);
  const std::size_t first = log.find("Docker collector unavailable");
  ASSERT_NE(first, std::string::npos) << log;
  // Searching from one past the first hit finds a repeat. The log spans the start, the reload and
  // the second cycle, so a line repeated at any of them would show.
  EXPECT_EQ(log.find("Docker collector unavailable", first + 1), std::string::npos) << log;
}

TEST(Service, RegisterAgainKeepsTheFilesOtherSettings) {
  Api api(201, R"({"token":"newtok","lab_id":"lab-2"})");
  TempDir dir;
  const std::string mine =
      "# my host\napi_endpoint: http://old/api\ntoken: oldtok\nlab_id: lab-1\n"
      "docker:\n  enabled: false\n"
      "services:\n  - name: web\n    type: http\n    endpoint: http://localhost/\n";
  const std::string path = dir.Write("config.yaml", mine);
  // With "-secret -" the secret is read from standard input, here the last argument. Its line end
  // is not part of what is sent, as the check of the header shows.
  Finished f =
      RunBinary({"-register", "-server", api.url(), "-secret", "-", "-config", path}, "s3cret\n");
  EXPECT_EQ(f.exit_code, 0) << f.err;
  // Only the three values that registration sets are replaced, each on its own line. The comment,
  // the order of keys and the nested blocks must come back byte for byte.
  EXPECT_EQ(ReadAll(path), "# my host\napi_endpoint: " + api.url() +
                               "\ntoken: newtok\nlab_id: lab-2\n"
                               "docker:\n  enabled: false\n"
                               "services:\n  - name: web\n    type: http\n    endpoint: "
                               "http://localhost/\n");
  EXPECT_EQ(api.secret(0), "s3cret");

  // Empty input has to fail before the server is contacted: the request count below stays at the 1
  // of the first registration.
  f = RunBinary({"-register", "-server", api.url(), "-secret", "-", "-config", path}, "");
  EXPECT_EQ(f.exit_code, 1);
  EXPECT_EQ(StripLogPrefix(f.err), "Registration failed: no secret on standard input\n");
  EXPECT_EQ(api.count(), 1u);
}

// The administrator secret enrols any host: once registration succeeded it
// is on no host's disk, wherever it came from; the rest of the file stays.
TEST(Service, RegisterAgainDropsTheAdminSecret) {
  Api api(201, R"({"token":"newtok","lab_id":"lab-2"})");
  TempDir dir;
  struct Row {
    std::string secret_line;  // as the user wrote it
    std::vector<std::string> secret_args;
    std::string stdin_text;
    std::string sent;
  };
  // The rows cover the precedence: the file's secret is used when no option is given, and an
  // option or standard input wins over it. In the last row the value is a block scalar, so its
  // removal has to take the indented line along with the key.
  const Row rows[] = {
      {"admin_secret: filesecret\n", {}, "", "filesecret"},
      {"admin_secret: filesecret\n", {"-secret", "flagsecret"}, "", "flagsecret"},
      {"admin_secret: filesecret\n", {"-secret", "-"}, "typedsecret\n", "typedsecret"},
      {"admin_secret: >-\n  blocksecret\n", {}, "", "blocksecret"},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.secret_line + r.sent);
    const std::string path =
        dir.Write("config.yaml", "# my host\napi_endpoint: " + api.url() + "\n" + r.secret_line +
                                     "token: oldtok\ndocker:\n  enabled: false\n");
    // No -server is given, so the address comes from api_endpoint in the file.
    std::vector<std::string> args = {"-register", "-config", path};
    args.insert(args.end(), r.secret_args.begin(), r.secret_args.end());
    Finished f = RunBinary(args, r.stdin_text);
    // An assertion rather than an expectation: all rows share one server and row i reads request
    // i, so a row that sent nothing would shift the ones after it.
    ASSERT_EQ(f.exit_code, 0) << f.err;
    EXPECT_EQ(api.secret(i), r.sent);
    // The file had no lab_id, so the new one is appended at the end, while the token is replaced
    // where it stood.
    EXPECT_EQ(ReadAll(path), "# my host\napi_endpoint: " + api.url() +
                                 "\ntoken: newtok\ndocker:\n  enabled: false\nlab_id: lab-2\n");
  }
}

// At a terminal the secret is asked for there and typed without echo. The
// child gets a pseudo-terminal as its controlling terminal and standard input.
TEST(Service, SecretAskedAtTheTerminalWithoutEcho) {
  Api api(201, R"({"token":"t","lab_id":"l"})");
  TempDir dir;
  // O_NOCTTY keeps the pseudo-terminal from becoming the test's own controlling terminal, and
  // O_CLOEXEC keeps the master out of the child once it executes the agent.
  UniqueFd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(master.valid());
  ASSERT_EQ(grantpt(master.get()), 0);
  ASSERT_EQ(unlockpt(master.get()), 0);
  const std::string slave = ptsname(master.get());
  const std::string out = dir.Join("out"), path = dir.Join("c.yaml"), url = api.url();
  std::vector<std::string> args = {ROOKVALE_BINARY, "-register", "-server", url,
                                   "-secret",       "-",         "-config", path};
  // Built before fork(), because the fake server makes this process multi-threaded and the child
  // should do no allocation before execve(). The pointers refer into args, which must not change
  // until then.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // A new session starts without a controlling terminal, which is what lets the open() on the
    // next line acquire one.
    setsid();
    int tty = ::open(slave.c_str(), O_RDWR);  // becomes the controlling terminal
    int log = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(tty, 0);
    // Output and errors go to a file, so whatever the master side reads was written to the
    // terminal itself.
    dup2(log, 1);
    dup2(log, 2);
    execve(argv[0], argv.data(), environ);
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  std::string seen;
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (seen.find("Admin secret: ") == std::string::npos &&
         std::chrono::steady_clock::now() < end) {
    pollfd p{master.get(), POLLIN, 0};
    if (poll(&p, 1, 100) == 1) {
      char buf[256];
      ssize_t n = ::read(master.get(), buf, sizeof buf);
      if (n > 0) seen.append(buf, static_cast<std::size_t>(n));
    }
  }
  ASSERT_NE(seen.find("Admin secret: "), std::string::npos) << seen;
  termios t{};
  // On Linux, asking the master side reports the settings of the terminal the child sees. Since
  // the prompt has already appeared, this also requires echo to be off before the user is asked.
  ASSERT_EQ(tcgetattr(master.get(), &t), 0);
  EXPECT_EQ(t.c_lflag & ECHO, 0u);
  ASSERT_EQ(::write(master.get(), "typed\n", 6), 6);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << ReadAll(out);
  // What the terminal showed after the prompt: the line end, not the secret.
  pollfd p{master.get(), POLLIN, 0};
  std::string after;
  // The child has exited by now, so what is left to read is bounded: the loop ends on 100 ms of
  // silence, or on the read error Linux gives once the other side is closed.
  while (poll(&p, 1, 100) == 1) {
    char buf[256];
    ssize_t n = ::read(master.get(), buf, sizeof buf);
    if (n <= 0) break;
    after.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(after.find("typed"), std::string::npos) << after;
  ASSERT_EQ(api.count(), 1u);
  EXPECT_EQ(api.secret(0), "typed");
}

// The container's entry point: before registration it waits, saying so
// once, instead of exiting into a restart loop; other commands run at once.
TEST(Service, ContainerEntryPointWaitsForTheConfig) {
  TempDir dir;
  const std::string agent = dir.Write("agent", "#!/bin/sh\necho \"agent $*\"\n");
  chmod(agent.c_str(), 0755);
  const std::string config = dir.Join("c.yaml");
  ScopedEnv use_agent("ROOKVALE_AGENT", agent);
  ScopedEnv quick("ROOKVALE_WAIT_SECONDS", "0.05");
  const std::string script = ROOKVALE_FIXTURES "/../../packaging/docker/entrypoint.sh";
  // Starts the script under /bin/sh and returns its process id without waiting; the caller has to
  // collect it with waitpid().
  auto start = [&](std::vector<std::string> args, const std::string& out) {
    args.insert(args.begin(), {"/bin/sh", script});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The order matters: descriptor 1 is opened on the file first, then copied to 2, so both
    // streams end up in the same file. O_TRUNC lets the second start reuse the path without the
    // first run's text.
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = -1;
    posix_spawn(&pid, "/bin/sh", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
  };
  const std::string out = dir.Join("out");
  const pid_t waiting = start({"-config", config}, out);
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (ReadAll(out).empty() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(200ms);  // a few rounds of waiting
  int status = 0;
  // With WNOHANG, 0 means the child exists and has not exited, whereas its process id would mean
  // it had given up.
  EXPECT_EQ(waitpid(waiting, &status, WNOHANG), 0);  // still waiting
  dir.Write("c.yaml", "token: t\n");
  ASSERT_EQ(waitpid(waiting, &status, 0), waiting);
  // Comparing the whole output proves the notice was printed once: at 0.05 s a round, the 200 ms
  // above cover about four rounds. The agent's line follows only after the file was written.
  EXPECT_EQ(ReadAll(out), "rookvale: waiting for " + config +
                              ": register this host first (docker compose run --rm -T rookvale "
                              "-register -server URL -secret - <<< \"$ADMIN_SECRET\")\n"
                              "agent -config " +
                              config + "\n");

  // This config file never exists, yet the command must run, since registering is what creates it.
  // Waiting here would block for good.
  const pid_t registering = start({"-register", "-config", dir.Join("none.yaml")}, out);
  ASSERT_EQ(waitpid(registering, &status, 0), registering);
  EXPECT_EQ(ReadAll(out), "agent -register -config " + dir.Join("none.yaml") + "\n");
}

}  // namespace
}  // namespace rookvale::testing
