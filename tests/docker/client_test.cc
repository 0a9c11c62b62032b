/*
 * Runs the Docker client against a scripted daemon on a real Unix socket, and checks both what the
 * caller gets back and the request lines sent. A typical test starts a FakeDaemon in a temporary
 * directory, sets its routes, builds a client on its path and compares results or error texts. A
 * client's first versioned request is preceded by a ping that settles the API version, so HEAD
 * /_ping is recorded even where a test never calls Ping.
 */
#include "docker/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "docker/fake_daemon.h"
#include "support/temp_dir.h"

namespace rookvale::docker {
namespace {

using namespace std::chrono_literals;
using testing::DaemonReply;
using ::testing::ElementsAre;
using testing::FakeDaemon;
using ::testing::HasSubstr;

// Reports a failed New with EXPECT, because gtest's ASSERT macros return void and cannot be used
// in a function that yields a value.
std::unique_ptr<Client> MustClient(const std::string& path) {
  auto c = Client::New(path);
  EXPECT_TRUE(c.ok());
  return c ? std::move(*c) : nullptr;
}

TEST(DockerClientTest, NegotiatesOnceFromThePingBeforeTheFirstVersionedRequest) {
  struct Case {
    std::string stated;  // API-Version of the daemon; "" sends none
    std::string used;
  };
  // The lower of the daemon's version and 1.44 is used, compared as numbers: 1.9 stays, since 9 is
  // below 44, though as text it would sort after 1.44, while 2.0 comes down to 1.44. A missing or
  // malformed version gives 1.24, so text such as "/../x" never gets into a request path.
  const std::vector<Case> cases = {
      {"1.41", "1.41"}, {"", "1.24"},    {"1.45", "1.44"},
      {"1.9", "1.9"},   {"2.0", "1.44"}, {"1.41/../x", "1.24"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("API-Version " + c.stated);
    rookvale::testing::TempDir dir;
    FakeDaemon daemon(dir.Join("docker.sock"));
    ASSERT_TRUE(daemon.ok());
    daemon.SetApiVersion(c.stated);
    daemon.Route("GET /containers/json?all=1", DaemonReply::Json("[]"));
    auto client = MustClient(daemon.path());

    ASSERT_TRUE(client->Ping(Context()).ok());
    ASSERT_TRUE(client->ContainerList(Context()).ok());
    ASSERT_TRUE(client->ContainerList(Context()).ok());

    const std::string list = "GET /v" + c.used + "/containers/json?all=1";
    // The first HEAD is the explicit Ping; the second comes from the first ContainerList, which
    // negotiates for itself. The second ContainerList reuses that version and sends no ping.
    EXPECT_THAT(daemon.Requests(), ElementsAre("HEAD /_ping", "HEAD /_ping", list, list));
    EXPECT_EQ(client->api_version(), c.used);
    // Idle connections are kept: one socket connection served everything.
    EXPECT_EQ(daemon.Connections(), 1);
  }
}

TEST(DockerClientTest, NegotiatesAgainWhenThePingGotNoAnswer) {
  rookvale::testing::TempDir dir;
  FakeDaemon daemon(dir.Join("docker.sock"));
  ASSERT_TRUE(daemon.ok());
  daemon.SetApiVersion("1.41");
  daemon.Route("GET /_ping", DaemonReply::Close());
  daemon.Route("GET /containers/json?all=1", DaemonReply::Json("[]"));
  auto client = MustClient(daemon.path());

  // HEAD takes the GET route, so both ping attempts are cut off and the list goes out under the
  // fallback 1.24. That fallback must not be stored: the next call pings again and gets 1.41,
  // which the third call reuses.
  ASSERT_TRUE(client->ContainerList(Context()).ok());
  daemon.Route("GET /_ping", DaemonReply::Text("OK", 200));
  ASSERT_TRUE(client->ContainerList(Context()).ok());
  ASSERT_TRUE(client->ContainerList(Context()).ok());

  EXPECT_THAT(
      daemon.Requests(),
      ElementsAre("HEAD /_ping", "GET /_ping", "GET /v1.24/containers/json?all=1", "HEAD /_ping",
                  "GET /v1.41/containers/json?all=1", "GET /v1.41/containers/json?all=1"));
}

TEST(DockerClientTest, PingFallsBackToGetOnlyWhenHeadDoesNotSettleIt) {
  struct Case {
    std::string name;
    DaemonReply head;
    std::vector<std::string> requests;
    std::string error;  // "" for success
  };
  // After a 404 or a closed connection the ping is repeated as GET, which the fake's default route
  // answers with 200. A 500 counts as the daemon's answer and is reported without a second try.
  const std::vector<Case> cases = {
      {"200", DaemonReply::Text("OK", 200), {"HEAD /_ping"}, ""},
      {"404", DaemonReply::Text("", 404), {"HEAD /_ping", "GET /_ping"}, ""},
      {"no answer", DaemonReply::Close(), {"HEAD /_ping", "GET /_ping"}, ""},
      {"500",
       DaemonReply::Text("", 500),
       {"HEAD /_ping"},
       "request returned 500 Internal Server Error for API route and version "
       "http://localhost/_ping, check if the server supports the requested API version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rookvale::testing::TempDir dir;
    FakeDaemon daemon(dir.Join("docker.sock"));
    ASSERT_TRUE(daemon.ok());
    daemon.Route("HEAD /_ping", c.head);
    auto client = MustClient(daemon.path());
    Status s = client->Ping(Context());
    EXPECT_EQ(s.ok() ? "" : s.error().Message(), c.error);
    EXPECT_EQ(daemon.Requests(), c.requests);
  }
}

TEST(DockerClientTest, WordsFailuresAsTheDockerToolsDo) {
  const std::string list_url = "http://localhost/v1.44/containers/json?all=1";
  struct Case {
    std::string name;
    DaemonReply reply;
    std::string error;
  };
  // The message quotes the JSON message if there is one, otherwise the raw body, trimmed either
  // way; with an empty body the status and URL stand in. The last case arrives with status 200 and
  // fails in decoding, as Id is a number where a string is expected.
  const std::vector<Case> cases = {
      {"JSON message",
       DaemonReply::Json(R"({"message":"  client version 1.44 is too new \n"})", 400),
       "Error response from daemon: client version 1.44 is too new"},
      {"text body", DaemonReply::Text("page not found\n", 404),
       "Error response from daemon: page not found"},
      {"JSON without message", DaemonReply::Json(R"({"error":"x"})", 500),
       R"(Error response from daemon: {"error":"x"})"},
      {"empty body", DaemonReply::Text("", 404),
       "request returned 404 Not Found for API route and version " + list_url +
           ", check if the server supports the requested API version"},
      {"no answer", DaemonReply::Close(),
       "error during connect: GET \"" + list_url +
           "\": server closed the connection without answering"},
      {"undecodable list", DaemonReply::Json(R"([{"Id":7}])"),
       "json: cannot unmarshal number 7 into field Id of type string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rookvale::testing::TempDir dir;
    FakeDaemon daemon(dir.Join("docker.sock"));
    ASSERT_TRUE(daemon.ok());
    daemon.Route("GET /containers/json?all=1", c.reply);
    auto list = MustClient(daemon.path())->ContainerList(Context());
    ASSERT_FALSE(list.ok());
    EXPECT_EQ(list.error().Message(), c.error);
  }
}

TEST(DockerClientTest, CannotConnectWithoutADaemonListening) {
  rookvale::testing::TempDir dir;
  // A socket file nobody listens on refuses; a missing one is not there.
  const std::string refusing = dir.Join("refusing.sock");
  // Binding creates the socket file, and closing the descriptor does not remove it. With no listen
  // call in between, a connect to that path is refused.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, refusing.c_str(), sizeof(addr.sun_path) - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);

  for (const std::string& path : {dir.Join("missing.sock"), refusing}) {
    auto client = MustClient(path);
    Status ping = client->Ping(Context());
    auto list = client->ContainerList(Context());
    const std::string want =
        "Cannot connect to the Docker daemon at unix://" + path + ". Is the docker daemon running?";
    ASSERT_FALSE(ping.ok());
    EXPECT_EQ(ping.error().Message(), want);
    ASSERT_FALSE(list.ok());
    EXPECT_EQ(list.error().Message(), want);
  }
}

TEST(DockerClientTest, SaysWhenTheSocketIsNotAccessible) {
  rookvale::testing::TempDir dir;
  FakeDaemon daemon(dir.Join("docker.sock"));
  ASSERT_TRUE(daemon.ok());
  ASSERT_EQ(::chmod(daemon.path().c_str(), 0), 0);
  // Root may open anything, so the ping runs in a child without privileges.
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child must leave through _exit: returning would run the FakeDaemon destructor, which
  // unlinks the socket and joins a thread that fork did not copy. Its message goes through the
  // pipe, so that the parent can check it.
  if (pid == 0) {
    ::close(out[0]);
    // The group goes first, because after setuid the process may no longer change it. Exit status
    // 2 fails the parent's check below.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    auto client = Client::New(daemon.path());
    Status s = client ? (*client)->Ping(Context()) : Status(client.error());
    const std::string msg = s.ok() ? "ok" : s.error().Message();
    (void)!::write(out[1], msg.data(), msg.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string msg;
  char buf[512];
  // End of file comes once all write ends are closed, which is why the parent closed its own
  // before reading.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) msg.append(buf, n);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(msg,
            "permission denied while trying to connect to the Docker daemon socket at unix://" +
                daemon.path() + ": HEAD \"http://localhost/_ping\": connecting to unix socket \"" +
                daemon.path() + "\": permission denied");
}

TEST(DockerClientTest, TakesTheSocketPathAsGivenUpToTheAddressSize) {
  EXPECT_EQ(MustClient("")->host(), "unix:///var/run/docker.sock");
  EXPECT_EQ(MustClient("/run/user/1000/docker.sock")->host(), "unix:///run/user/1000/docker.sock");
  // On Linux sun_path holds 108 bytes. The slash and 107 letters fill it exactly, with no
  // terminating zero, and are accepted; one more letter is refused. Nothing listens at this path,
  // so New succeeds without a daemon.
  const std::string longest = "/" + std::string(107, 'd');
  EXPECT_TRUE(Client::New(longest).ok());
  auto too_long = Client::New(longest + "d");
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error().Message(), "unix socket path \"" + longest + "d\" is too long");
}

TEST(DockerClientTest, CancellingTheContextEndsAHangingStatisticsRequest) {
  rookvale::testing::TempDir dir;
  FakeDaemon daemon(dir.Join("docker.sock"));
  ASSERT_TRUE(daemon.ok());
  daemon.Route("GET /containers/abc/stats?one-shot=1&stream=0", DaemonReply::Hang());
  auto client = MustClient(daemon.path());

  Context ctx = Context::WithCancel(Context());
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    ctx.Cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  auto stats = client->ContainerStatsOneShot(ctx, "abc");
  const auto took = std::chrono::steady_clock::now() - start;
  // Joined before the assertions, because ASSERT returns early and destroying a thread that is
  // still joinable terminates the process.
  canceller.join();

  ASSERT_FALSE(stats.ok());
  EXPECT_TRUE(stats.error().IsCanceled()) << stats.error().Message();
  EXPECT_LT(took, 3s);
}

// A ping that gets no answer ends at its own limit and is not asked again
// by GET; an answer over the size cap is refused.
TEST(DockerClientTest, BoundsTheWaitAndTheAnswer) {
  rookvale::testing::TempDir dir;
  FakeDaemon daemon(dir.Join("docker.sock"));
  ASSERT_TRUE(daemon.ok());
  daemon.Route("GET /_ping", DaemonReply::Hang());
  auto client = Client::New(daemon.path(), ClientLimits{.ping = 200ms});
  ASSERT_TRUE(client.ok());
  // Far beyond the limit: a missing limit fails the test instead of hanging it.
  Context guard = Context::WithTimeout(Context(), 60s);
  Status ping = (*client)->Ping(guard);
  ASSERT_FALSE(ping.ok());
  // A guard that is still running proves that the ping's own 200 ms limit ended the call.
  EXPECT_FALSE(guard.Done());
  EXPECT_TRUE(ping.error().IsDeadlineExceeded());
  EXPECT_EQ(ping.error().Message(), "no answer from the Docker daemon at unix://" + daemon.path() +
                                        " within 200ms: HEAD \"http://localhost/_ping\": "
                                        "context deadline exceeded");
  EXPECT_THAT(daemon.Requests(), ElementsAre("HEAD /_ping"));

  // No version is settled yet, so the list pings first and needs an answer here. The fake ignores
  // further input on the connection it left hanging, so this call needs a new one.
  daemon.Route("GET /_ping", DaemonReply::Text("OK", 200));
  // Spaces between the brackets keep this a valid empty JSON array, two bytes over the cap, so
  // size is the sole ground for refusal.
  daemon.Route("GET /containers/json?all=1",
               DaemonReply::Json("[" + std::string(kMaxAnswerBytes, ' ') + "]"));
  auto list = (*client)->ContainerList(Context());
  ASSERT_FALSE(list.ok());
  EXPECT_THAT(list.error().Message(), HasSubstr("answer larger than 16777216 bytes"));
}

TEST(DockerClientTest, EscapesTheIdInRequestPaths) {
  rookvale::testing::TempDir dir;
  FakeDaemon daemon(dir.Join("docker.sock"));
  ASSERT_TRUE(daemon.ok());
  auto client = MustClient(daemon.path());
  EXPECT_FALSE(client->ContainerInspect(Context(), "../images/x?all=1").ok());
  EXPECT_FALSE(client->ContainerInspect(Context(), "..").ok());
  // Dots, slashes, "?" and "=" are percent-escaped, which keeps the ID within one path segment.
  // Both calls fail because the fake has no such route; the request lines are what counts.
  EXPECT_THAT(daemon.Requests(),
              ElementsAre("HEAD /_ping", "GET /v1.44/containers/%2E%2E%2Fimages%2Fx%3Fall%3D1/json",
                          "GET /v1.44/containers/%2E%2E/json"));
}

TEST(DockerClientTest, LogAnswerCutAtTheCapIsKeptAndMarked) {
  rookvale::testing::TempDir dir;
  FakeDaemon daemon(dir.Join("docker.sock"));
  ASSERT_TRUE(daemon.ok());
  const std::string logs = "/containers/abc/logs?stdout=1&stderr=1&timestamps=1";
  // The fake matches the whole query string, so an answer also proves that the caller's extra
  // parameters were appended unchanged.
  daemon.Route("GET " + logs + "&since=1.000000002", DaemonReply::Text("line\n", 200));
  daemon.Route("GET " + logs + "&tail=9",
               DaemonReply::Text(std::string(kMaxAnswerBytes + 10, 'x'), 200));
  daemon.Route("GET /containers/abc/json", DaemonReply::Json(R"({"Config":{"Tty":true}})"));
  auto client = MustClient(daemon.path());

  auto whole = client->ContainerLogs(Context(), "abc", "&since=1.000000002");
  ASSERT_TRUE(whole.ok()) << whole.error().Message();
  EXPECT_EQ(whole->body, "line\n");
  EXPECT_TRUE(whole->complete);
  // This body is 10 bytes over the cap. Unlike a list, which fails when too large, the log call
  // succeeds with the first kMaxAnswerBytes bytes and complete set to false.
  auto cut = client->ContainerLogs(Context(), "abc", "&tail=9");
  ASSERT_TRUE(cut.ok()) << cut.error().Message();
  EXPECT_EQ(cut->body.size(), kMaxAnswerBytes);
  EXPECT_FALSE(cut->complete);
  auto missing = client->ContainerLogs(Context(), "gone", "");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(), "Error response from daemon: page not found");

  auto details = client->ContainerInspect(Context(), "abc");
  ASSERT_TRUE(details.ok());
  EXPECT_TRUE(details->tty);
}

}  // namespace
}  // namespace rookvale::docker
